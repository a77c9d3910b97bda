#!/usr/bin/python3
"""One libtorrent session holding many torrents, for the many-torrent
scenario of bench/swarm/run.py (the reference client holds one torrent per
process, and two hundred processes would measure Python, not libtorrent).

    lt_multi.py seed|leech SAVE_DIR LIST_FILE [--peer IP:PORT]

LIST_FILE names one .torrent per line. Prints `listening PORT`, then
`complete` once every torrent has all its pieces; a seeder keeps running
until SIGTERM, a leecher exits 0 after `complete`."""
import os
import signal
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "interop"))
import libtorrent as lt  # noqa: E402
import swarm_util as su  # noqa: E402


def main(argv):
    mode, save, listing = argv[0], argv[1], argv[2]
    peer = None
    if len(argv) == 5 and argv[3] == "--peer":
        host, port = argv[4].rsplit(":", 1)
        peer = (host, int(port))
    settings = su.lt_settings("127.0.0.1")
    # Every torrent active at once: that is what the scenario measures.
    settings.update({"active_downloads": -1, "active_seeds": -1, "active_limit": -1, "active_checking": 4,
                     "connections_limit": 1000, "alert_mask": 0})
    ses = lt.session(settings)
    with open(listing) as f:
        paths = [line.strip() for line in f if line.strip()]
    handles = []
    for p in paths:
        atp = lt.add_torrent_params()
        atp.ti = lt.torrent_info(p)
        atp.save_path = save
        if mode == "seed":
            atp.flags |= lt.torrent_flags.seed_mode
        handles.append(ses.add_torrent(atp))
    print(f"listening {ses.listen_port()}", flush=True)
    if peer:
        for h in handles:
            h.connect_peer(peer)
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    waiting = list(handles)
    while not stop:
        if waiting:
            # Only the unfinished ones are asked, so the polling costs little.
            waiting = [h for h in waiting if not h.status().is_seeding]
            if not waiting:
                print("complete", flush=True)
                if mode == "leech":
                    break
        time.sleep(0.1)
    ses.pause()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
