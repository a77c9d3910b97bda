#!/usr/bin/python3
"""A torrent freshly made by corvexia-cli create is seeded by corvexia-cli
swarm from the source folder itself, and libtorrent downloads it completely
and byte for byte over loopback."""
import hashlib
import os
import random
import subprocess
import sys
import tempfile
import time

import libtorrent as lt

CLI = sys.argv[1]
DEADLINE = 90


def digest_tree(root):
    out = {}
    for base, _, files in os.walk(root):
        for name in files:
            path = os.path.join(base, name)
            with open(path, "rb") as f:
                out[os.path.relpath(path, root)] = hashlib.sha1(f.read()).hexdigest()
    return out


def main():
    rnd = random.Random(9)
    with tempfile.TemporaryDirectory() as tmp:
        src_parent = os.path.join(tmp, "seed")
        folder = os.path.join(src_parent, "made here \u00e9")
        for name, size in {"a.bin": 900001, "b/c.bin": 17, "b/d.bin": 300000, "e.txt": 0}.items():
            path = os.path.join(folder, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(rnd.randbytes(size))
        torrent = os.path.join(tmp, "made.torrent")
        subprocess.run([CLI, "create", folder, "-o", torrent, "--piece-size", "32768", "-t", "http://127.0.0.1:1/a"],
                       check=True, capture_output=True, timeout=60)

        seed = subprocess.Popen([CLI, "swarm", torrent, src_parent, "--seed-time", "-1", "--bind", "127.0.0.1",
                                 "--set", "net.low_cpu=0"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            line = seed.stdout.readline()
            if not line.startswith("listening "):
                raise SystemExit(f"seed did not start: {line!r} {seed.stderr.read()}")
            port = int(line.split()[1])
            if seed.stdout.readline().strip() != "complete":
                raise SystemExit("the seed did not find its data complete")

            down = os.path.join(tmp, "down")
            ses = lt.session({
                "listen_interfaces": "127.0.0.1:0", "enable_dht": False, "enable_lsd": False,
                "enable_upnp": False, "enable_natpmp": False, "allow_multiple_connections_per_ip": True,
                "enable_outgoing_utp": False, "enable_incoming_utp": False, "alert_mask": 0,
            })
            atp = lt.add_torrent_params()
            atp.ti = lt.torrent_info(torrent)
            atp.save_path = down
            h = ses.add_torrent(atp)
            h.connect_peer(("127.0.0.1", port))
            end = time.time() + DEADLINE
            while time.time() < end and not h.status().is_seeding:
                time.sleep(0.1)
            if not h.status().is_seeding:
                raise SystemExit(f"libtorrent did not finish: {h.status().progress:.3f}")
            ses.remove_torrent(h)
        finally:
            seed.terminate()
            out, _ = seed.communicate(timeout=30)
        if seed.returncode != 0:
            raise SystemExit(f"seed exit status {seed.returncode}")
        uploaded = [l for l in out.splitlines() if l.startswith("uploaded ")]
        if not uploaded or int(uploaded[0].split()[1]) < 1200018:
            raise SystemExit(f"seed reports too little uploaded: {uploaded}")
        if digest_tree(os.path.join(down, "made here \u00e9")) != digest_tree(folder):
            raise SystemExit("downloaded files differ from the source")
        print("libtorrent downloaded the created torrent from the Corvexia seed:", uploaded[0])


main()
