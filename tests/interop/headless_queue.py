#!/usr/bin/python3
"""corvexia --headless keeps to max_active_downloads:

    headless_queue.py CORVEXIA

Five torrents are given on the command line with the download limit at 2
(settings.dat) and a global download rate limit, so that each download
lasts seconds. One libtorrent session seeds all five, found through a
loopback tracker. Watching that seed's peer lists ten times a second, no
more than two torrents may ever have the client connected and still
downloading; two must at some point (the limit is used, not undercut); the
status lines must show torrents waiting as "Queued"; and the client must
finish all five (it exits by itself with --quit-when-done) with exact
copies."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import headless_util as hu  # noqa: E402
import swarm_util as su  # noqa: E402

import libtorrent as lt  # noqa: E402

CORVEXIA = sys.argv[1] if len(sys.argv) > 1 else ""
COUNT = 5
LIMIT = 2
SIZE = 300_000  # per torrent; 10 pieces of 32 KiB
RATE_KIB = 64   # about 4.5 s per pair of downloads


def downloading(handles, totals):
    """Indices of the torrents whose seed has the client connected while it
    still lacks pieces (a finished one stays connected as a seed)."""
    busy = []
    for i, h in enumerate(handles):
        for p in h.get_peer_info():
            if sum(1 for bit in p.pieces if bit) < totals[i]:
                busy.append(i)
                break
    return busy


def run(cleanup):
    tmp = su.temp_dir(cleanup, prefix="cx-headless-queue-")
    original = os.path.join(tmp, "original")
    tracker = su.LoopbackTracker(cleanup, [])
    torrents, infos = [], []
    for i in range(COUNT):
        su.make_payload(original, [(f"queued {i}.bin", SIZE)], seed=100 + i)
        t = su.make_torrent(os.path.join(original, f"queued {i}.bin"), os.path.join(tmp, f"q{i}.torrent"),
                            announce=tracker.url)
        torrents.append(t)
        infos.append(lt.torrent_info(t))

    _ses, handles = hu.libtorrent_seed(cleanup, tracker, infos, original)
    totals = [ti.num_pieces() for ti in infos]

    settings_dir = os.path.join(tmp, "settings")
    save_dir = os.path.join(tmp, "down")
    os.makedirs(save_dir)
    hu.write_settings(settings_dir, {**hu.QUIET_SETTINGS, "bind_port": su.free_port("0.0.0.0"),
                                     "max_active_downloads": LIMIT, "max_dl_rate": RATE_KIB})
    client = hu.HeadlessClient(cleanup, CORVEXIA, settings_dir, save_dir, torrents, quit_when_done=True)
    client.wait_listening()
    su.check(client.torrent_count == COUNT, f"{client.torrent_count} torrents added, {COUNT} given")

    most, ever = 0, set()
    deadline = time.monotonic() + 150
    while client.proc.poll() is None:
        su.check(time.monotonic() < deadline, f"not all done after 150 s; last: {client.tail(COUNT)}")
        busy = downloading(handles, totals)
        ever.update(busy)
        if len(busy) > most:
            most = len(busy)
            su.log(f"{most} downloading at once: torrents {busy}")
        su.check(len(busy) <= LIMIT, f"torrents {busy} download at once with max_active_downloads={LIMIT}; "
                                      f"status {client.tail(COUNT)}")
        time.sleep(0.1)
    code = client.wait_exit(10)
    su.check(code == 0, f"exit status {code}; last: {client.tail(COUNT)}")
    su.check(most == LIMIT, f"at most {most} torrents downloaded at once: the queue held back more than it had to")
    su.check(ever == set(range(COUNT)), f"the seed only ever served torrents {sorted(ever)}")
    statuses = [m.group(7) for _t, batch in client.status_batches() for m in batch]
    su.check("Queued" in statuses, f"no status line showed a torrent waiting as Queued: {sorted(set(statuses))}")
    su.assert_same_files(original, save_dir, "client's downloads")
    su.log(f"five downloads in {time.monotonic() - client.started:.1f} s, statuses seen {sorted(set(statuses))}")


if __name__ == "__main__":
    hu.script_main("headless_queue.py", CORVEXIA, run)
