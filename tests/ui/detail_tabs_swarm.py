#!/usr/bin/python3
"""A live loopback download for looking at the detail tabs: opentracker,
four rate-limited libtorrent seeds of a multi-file torrent, and the
corvexia window downloading it on the display given in $DISPLAY (the
built-in tracker on, so its page shows too). Runs for DURATION seconds, then
stops everything it started. Run it inside scripts/in-private-net; drive the
window with xdotool and take screenshots with `import` from outside.

usage: detail_tabs_swarm.py CORVEXIA DURATION READY_FILE"""
import os
import shutil
import signal
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "interop"))
import http_servers as hs  # noqa: E402
import headless_util as hu  # noqa: E402
import libtorrent as lt  # noqa: E402

CLIENT, DURATION, READY = sys.argv[1], float(sys.argv[2]), sys.argv[3]
SEEDS = 4
SEED_RATE = 90_000  # bytes per second each: the download stays in progress for minutes


def make_multi_file_torrent(tmp, url):
    data = os.path.join(tmp, "seed")
    root = os.path.join(data, "Loopback Album")
    os.makedirs(os.path.join(root, "extras"))
    for name, size in [("01 - Opening.flac", 14_000_000), ("02 - Middle.flac", 18_000_000),
                       ("extras/cover.png", 700_000), ("extras/notes.txt", 5_000), ("install.sh", 2_000)]:
        with open(os.path.join(root, name), "wb") as f:
            f.write(os.urandom(size))
    fs = lt.file_storage()
    lt.add_files(fs, root)
    t = lt.create_torrent(fs, 262144, flags=lt.create_torrent.v1_only)
    t.add_tracker(url)
    t.set_comment("Detail tabs on loopback")
    lt.set_piece_hashes(t, data)
    path = os.path.join(tmp, "album.torrent")
    with open(path, "wb") as f:
        f.write(lt.bencode(t.generate()))
    return path, str(lt.torrent_info(path).info_hash()), data


class Seed:
    def __init__(self, torrent, save, ip):
        # One address each: the client keeps one peer record per address.
        self.port = hs.free_port()
        self.session = lt.session({
            "listen_interfaces": f"{ip}:{self.port}", "outgoing_interfaces": ip, "enable_dht": False, "enable_lsd": False,
            "enable_upnp": False, "enable_natpmp": False, "allow_multiple_connections_per_ip": True,
            "upload_rate_limit": SEED_RATE, "user_agent": "loopback seed",
        })
        self.handle = self.session.add_torrent({"ti": lt.torrent_info(torrent), "save_path": save})

    def stop(self):
        self.session.pause()


def main():
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    tmp = hs.tmpdir("cx-tabs-")
    servers = []
    client = None
    try:
        port = hs.free_port()
        url = f"http://127.0.0.1:{port}/announce"
        torrent, info_hash, seed_dir = make_multi_file_torrent(tmp, url)
        os.makedirs(os.path.join(tmp, "ot"))
        servers.append(hs.start_opentracker(os.path.join(tmp, "ot"), [info_hash], port))
        for i in range(SEEDS):
            servers.append(Seed(torrent, seed_dir, f"127.0.0.{11 + i}"))
        cfg = os.path.join(tmp, "cfg")
        # Local peers are not limited by libtorrent; our own download limit keeps
        # the transfer going for minutes (kB/s).
        hu.write_settings(cfg, dict(hu.QUIET_SETTINGS, **{"bt.enable_tracker": 1, "max_dl_rate": 160}))
        down = os.path.join(tmp, "down")
        os.makedirs(down)
        client = subprocess.Popen([CLIENT, "--settings-dir", cfg, "--save-dir", down, "--port", "0", torrent],
                                  stdout=subprocess.DEVNULL, stderr=open(os.path.join(tmp, "client.log"), "w"))
        with open(READY, "w") as f:
            f.write(f"{client.pid}\n{tmp}\n")
        end = time.monotonic() + DURATION
        while time.monotonic() < end and client.poll() is None:
            time.sleep(0.5)
    finally:
        if client and client.poll() is None:
            client.terminate()
            try:
                client.wait(20)
            except subprocess.TimeoutExpired:
                client.kill()
        hs.stop_all(servers)
        shutil.rmtree(tmp, ignore_errors=True)


main()
