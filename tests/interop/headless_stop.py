#!/usr/bin/python3
"""corvexia --headless stopped the way its service manager stops it:

    headless_stop.py CORVEXIA UNIT_FILE...

A torrent whose data is all on disk is added on the command line, named
by a file:// URI as a desktop hands files to the packaged entry; its
tracker accepts connections and never answers, so the "stopped" announce of
the shutdown can only end by the client's own bound. Once the client reports
the torrent complete (well before the periodic save of resume.dat), it gets
SIGTERM. It must exit with status 0 within the shortest TimeoutStopSec of the
systemd units given, must have written resume.dat on the way out with every
piece in it, and, its standard error being a pipe as under the journal, must
have written plain lines without terminal escapes."""
import os
import re
import socket
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import headless_util as hu  # noqa: E402
import swarm_util as su  # noqa: E402

import libtorrent as lt  # noqa: E402

CORVEXIA = sys.argv[1] if len(sys.argv) > 1 else ""
UNITS = sys.argv[2:]
NAME = "stop-payload"
LAYOUT = [("a.bin", 700_000), ("b.bin", 300_000)]
SYSTEMD_DEFAULT_STOP_SECONDS = 90


def stop_timeout(unit):
    """The unit's TimeoutStopSec in seconds (plain seconds or with "s")."""
    with open(unit, encoding="utf-8") as f:
        for line in f:
            m = re.fullmatch(r"TimeoutStopSec=(\d+)s?", line.strip())
            if m:
                return int(m.group(1))
    return SYSTEMD_DEFAULT_STOP_SECONDS


def silent_tracker(cleanup):
    """An announce URL whose server completes the TCP handshake (the kernel
    does, from the backlog) and never says a word."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.bind(("127.0.0.1", 0))
    sock.listen(64)
    cleanup.push(sock.close)
    return f"http://127.0.0.1:{sock.getsockname()[1]}/announce"


def run(cleanup):
    su.check(UNITS, "no unit files given")
    limit = min(stop_timeout(u) for u in UNITS)
    tmp = su.temp_dir(cleanup, prefix="cx-headless-stop-")
    save_dir = os.path.join(tmp, "data")
    su.make_payload(os.path.join(save_dir, NAME), LAYOUT, seed=11)
    torrent = su.make_torrent(os.path.join(save_dir, NAME), os.path.join(tmp, "stop #1.torrent"),
                              announce=silent_tracker(cleanup))
    pieces = lt.torrent_info(torrent).num_pieces()
    settings_dir = os.path.join(tmp, "settings")
    hu.write_settings(settings_dir, {**hu.QUIET_SETTINGS, "bind_port": su.free_port("0.0.0.0")})

    uri = "file://" + urllib.parse.quote(torrent)
    client = hu.HeadlessClient(cleanup, CORVEXIA, settings_dir, save_dir, [uri])
    client.wait_listening()
    su.check(client.torrent_count == 1, f"{client.torrent_count} torrents added from {uri}; last: {client.tail()}")
    client.wait_for(lambda l: (m := hu.STATUS_RE.match(l)) is not None and m.group(2) == "100", 40,
                    "status line at 100%")
    resume = os.path.join(settings_dir, "resume.dat")
    before = os.stat(resume).st_mtime_ns if os.path.exists(resume) else None

    started = time.monotonic()
    code = client.terminate(grace=limit + 10)
    took = time.monotonic() - started
    su.log(f"exit status {code} {took:.1f} s after SIGTERM (the units allow {limit} s)")
    su.check(code == 0, f"exit status {code} after SIGTERM; last: {client.tail()}")
    su.check(took < limit, f"the client took {took:.1f} s to stop; the units kill it after {limit} s")

    su.check(os.path.exists(resume), "no resume.dat after SIGTERM")
    su.check(os.stat(resume).st_mtime_ns != before, "resume.dat was not written on SIGTERM")
    entries = hu.read_resume(settings_dir)
    su.check(len(entries) == 1, f"resume.dat holds {len(entries)} torrents: {list(entries)}")
    entry = next(iter(entries.values()))
    have = hu.have_pieces(entry, pieces)
    su.check(len(have) == pieces, f"resume.dat after SIGTERM holds {len(have)}/{pieces} pieces")

    escaped = [l for _t, l in client.history if "\x1b" in l]
    su.check(not escaped, f"terminal escapes written to a pipe: {escaped[:3]!r}")


if __name__ == "__main__":
    hu.script_main("headless_stop.py", CORVEXIA, run)
