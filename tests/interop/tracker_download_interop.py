#!/usr/bin/python3
"""corvexia-cli swarm finds a libtorrent seed through opentracker alone (no
peer given) and downloads the torrent completely, byte for byte."""
import hashlib
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import http_servers as hs  # noqa: E402

CLI = sys.argv[1]


def sha1_file(path):
    with open(path, "rb") as f:
        return hashlib.sha1(f.read()).hexdigest()


def main():
    tmp = hs.tmpdir("cx-tracker-dl-")
    servers = []
    client = None
    try:
        port = hs.free_port()
        url = f"http://127.0.0.1:{port}/announce"
        torrent, info_hash, seed_dir = hs.make_torrent(tmp, url, size=2_000_000)
        # A hybrid torrent: libtorrent names it by its truncated v2 hash and
        # announces both; a v1 client announces the v1 hash.
        import libtorrent as lt
        v1 = str(lt.torrent_info(torrent).info_hashes().v1)
        os.makedirs(os.path.join(tmp, "ot"))
        servers.append(hs.start_opentracker(os.path.join(tmp, "ot"), [info_hash, v1], port))
        seed = hs.LibtorrentPeer(torrent, seed_dir)
        servers.append(seed)
        if not seed.wait_announced():
            raise SystemExit("the libtorrent seed never announced")
        down = os.path.join(tmp, "down")
        os.makedirs(down)
        client = subprocess.Popen([CLI, "swarm", torrent, down, "--timeout", "60", "--set", "dht=0",
                                   "--set", "net.low_cpu=0"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  text=True)
        out, err = client.communicate(timeout=90)
        if client.returncode != 0 or "complete" not in out.splitlines():
            raise SystemExit(f"download failed: status {client.returncode}\n{out[-2000:]}\n{err[-2000:]}")
        got = sha1_file(os.path.join(down, "payload.bin"))
        want = sha1_file(os.path.join(seed_dir, "payload.bin"))
        if got != want:
            raise SystemExit("downloaded data differs")
        print("downloaded through opentracker:", [l for l in out.splitlines() if l.startswith("uploaded")][0])
    finally:
        if client and client.poll() is None:
            client.kill()
        hs.stop_all(servers)
        hs.rmtree(tmp)


main()
