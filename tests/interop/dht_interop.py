"""Corvexia's DHT against a small DHT of libtorrent nodes on loopback.

1. Five libtorrent sessions on 127.0.0.2-6 form a DHT; session 1 seeds a
   torrent that is announced only through the DHT.
2. dht_probe (our node) bootstraps from session 0 and announces the same
   info-hash: its get_peers must find the seed's address.
3. A libtorrent session's get_peers must then return our address and the
   port we announced: our announce_peer reached libtorrent nodes.
4. A restarted probe keeps its ID and starts from the nodes in dht.dat.

Runs inside a private network namespace (ctest is started through
scripts/in-private-net); every process is stopped before the end.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dht_swarm  # noqa: E402

PROBE_PORT = 7881
ANNOUNCED_PORT = 45678


def run_probe(probe, args, timeout):
    p = subprocess.Popen([probe] + args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        out, _ = p.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        p.kill()
        out, _ = p.communicate()
        return 124, out
    return p.returncode, out


def main():
    probe = sys.argv[1]
    work = tempfile.mkdtemp(prefix="cx_dht_interop_")
    failures = []
    state = os.path.join(work, "dht.dat")
    try:
        with dht_swarm.Swarm(count=5) as swarm:
            counts = swarm.wait_for_dht(min_nodes=1, timeout=15)
            print("libtorrent DHT node counts:", counts)
            info_hash, seed_addr = swarm.seed(index=1)
            print("seeding", info_hash, "at", seed_addr)
            # Let the seed's announce settle in the libtorrent DHT.
            found = swarm.get_peers(info_hash, index=3, timeout=20, want=seed_addr)
            print("libtorrent sees", sorted(found))

            rc, out = run_probe(probe, ["--port", str(PROBE_PORT), "--router", swarm.router, "--state", state,
                                        "--announce", f"{info_hash}:{ANNOUNCED_PORT}", "--seconds", "45",
                                        "--until-found"], timeout=60)
            print(out)
            if rc != 0:
                failures.append(f"probe ended with {rc}")
            if f"peer {info_hash} {seed_addr[0]}:{seed_addr[1]}" not in out:
                failures.append("our get_peers did not find the seed")
            if "status DHT: Waiting to log in" not in out or "(Login)" not in out:
                failures.append("status texts of the bootstrap missing")
            own_id = next((l.split()[1] for l in out.splitlines() if l.startswith("own_id ")), None)

            # Our announce reached libtorrent: its get_peers returns our address.
            ours = ("127.0.0.1", ANNOUNCED_PORT)
            found = swarm.get_peers(info_hash, index=4, timeout=20, want=ours)
            print("libtorrent get_peers after our announce:", sorted(found))
            if ours not in found:
                failures.append("libtorrent did not find our announce")

            # Restart: same ID, nodes from dht.dat, no router given at all.
            rc, out2 = run_probe(probe, ["--port", str(PROBE_PORT), "--router", "0.0.0.0:0", "--state", state,
                                         "--announce", f"{info_hash}:{ANNOUNCED_PORT}", "--seconds", "40",
                                         "--until-found"], timeout=55)
            print(out2)
            loaded = next((l for l in out2.splitlines() if l.startswith("loaded ")), "")
            parts = loaded.split()
            if len(parts) < 6 or parts[1] != "1" or parts[3] != own_id or int(parts[5]) < 1:
                failures.append(f"restart did not keep id and nodes: {loaded!r} (before: {own_id})")
            if rc != 0 or f"peer {info_hash} {seed_addr[0]}:{seed_addr[1]}" not in out2:
                failures.append("restarted probe did not find the seed from its saved nodes")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print("FAILED:", "; ".join(failures))
        return 1
    print("OK")
    return 0


if __name__ == "__main__":
    sys.exit(main())
