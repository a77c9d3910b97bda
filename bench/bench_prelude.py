"""What every whole-program benchmark does before anything else: the interop
helpers (tests/interop) on the import path, and the script run again inside
a private network namespace (scripts/in-private-net) unless it is in one
already, so that nothing it starts can reach past loopback.

    import bench_prelude
    bench_prelude.enter_private_net(__file__)
    # imports that may open sockets (libtorrent, the interop helpers) follow
"""
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "interop"))


def enter_private_net(script):
    """Replaces this process with `script` (same arguments) inside the
    private namespace; returns at once when already inside."""
    if os.environ.get("CORVEXIA_IN_PRIVATE_NET") != "1":
        net = os.path.join(ROOT, "scripts", "in-private-net")
        os.execv(net, [net, "/usr/bin/python3", os.path.abspath(script)] + sys.argv[1:])
