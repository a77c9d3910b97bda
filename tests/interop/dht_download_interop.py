#!/usr/bin/python3
"""Peers found through the DHT only, both ways, among libtorrent nodes on
loopback: corvexia-cli swarm bootstraps from a libtorrent node, finds a seed
that announced a torrent (without trackers) only on the DHT and downloads
it; then it seeds another such torrent, and a libtorrent node finds it by a
DHT lookup and downloads from it."""
import hashlib
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import libtorrent as lt  # noqa: E402
from dht_swarm import Swarm  # noqa: E402

CLI = sys.argv[1]


def make_torrent(folder, name, size):
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        f.write(os.urandom(size))
    fs = lt.file_storage()
    lt.add_files(fs, path)
    ct = lt.create_torrent(fs, 16 * 1024, flags=lt.create_torrent.v1_only)
    lt.set_piece_hashes(ct, folder)
    torrent = os.path.join(os.path.dirname(folder), name + ".torrent")
    with open(torrent, "wb") as f:
        f.write(lt.bencode(ct.generate()))
    return torrent, path


def sha1(path):
    with open(path, "rb") as f:
        return hashlib.sha1(f.read()).hexdigest()


def start_client(torrent, data_dir, swarm, extra):
    router_ip, router_port = swarm.router.split(":")
    cmd = [CLI, "swarm", torrent, data_dir, "--bind", "127.0.0.1", "--set", "net.low_cpu=0",
           "--set", f"dht.router_host={router_ip}", "--set", f"dht.router_port={router_port}"] + extra
    return subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def main():
    tmp = tempfile.mkdtemp(prefix="cx-dht-dl-")
    procs = []
    with Swarm(count=4) as swarm:
        try:
            swarm.wait_for_dht(min_nodes=1, timeout=15)
            print("dht up", time.strftime("%X"), flush=True)
            # 1. A libtorrent seed announces on the DHT only; we download.
            torrent, source = make_torrent(os.path.join(tmp, "a"), "from_dht.bin", 600_000)
            seeder = swarm.sessions[1]
            h = seeder.add_torrent({"ti": lt.torrent_info(torrent), "save_path": os.path.dirname(source)})
            end = time.time() + 20
            while time.time() < end and not h.status().is_seeding:
                time.sleep(0.1)
            h.force_dht_announce()
            down = os.path.join(tmp, "down")
            os.makedirs(down)
            client = start_client(torrent, down, swarm, ["--timeout", "80"])
            procs.append(client)
            out, err = client.communicate(timeout=100)
            if client.returncode != 0 or "complete" not in out.splitlines():
                raise SystemExit(f"download through the DHT failed ({client.returncode}):\n{out[-1500:]}\n{err[-1500:]}")
            if sha1(os.path.join(down, "from_dht.bin")) != sha1(source):
                raise SystemExit("data found through the DHT differs")
            print("downloaded from a seed found on the DHT", time.strftime("%X"), flush=True)

            # 2. We seed and announce; a libtorrent node finds us and downloads.
            torrent2, source2 = make_torrent(os.path.join(tmp, "b"), "to_dht.bin", 400_000)
            seed = start_client(torrent2, os.path.dirname(source2), swarm, ["--seed-time", "-1"])
            procs.append(seed)
            port = int(seed.stdout.readline().split()[1])
            info = lt.torrent_info(torrent2)
            found = swarm.get_peers(str(info.info_hashes().v1), index=3, timeout=60, want=("127.0.0.1", port))
            if ("127.0.0.1", port) not in found:
                raise SystemExit(f"libtorrent's DHT lookup did not find us: {sorted(found)}")
            leech_dir = os.path.join(tmp, "leech")
            h2 = swarm.sessions[3].add_torrent({"ti": info, "save_path": leech_dir})
            end = time.time() + 60
            while time.time() < end and not h2.status().is_seeding:
                time.sleep(0.2)
            if not h2.status().is_seeding:
                raise SystemExit(f"libtorrent did not finish downloading from us: {h2.status().progress:.2f}")
            if sha1(os.path.join(leech_dir, "to_dht.bin")) != sha1(source2):
                raise SystemExit("libtorrent's copy differs")
            print("libtorrent found our DHT announce and downloaded from us", time.strftime("%X"), flush=True)
        finally:
            for p in procs:
                if p.poll() is None:
                    p.terminate()
                    try:
                        p.wait(timeout=10)
                    except subprocess.TimeoutExpired:
                        p.kill()
            subprocess.run(["rm", "-rf", tmp])


main()
