"""Tracker announce, scrape and multi-scrape against opentracker on
127.0.0.1. A libtorrent peer announces a torrent first; our announce for
the same info-hash must return that peer's address and port."""
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import http_servers as hs  # noqa: E402

PROBE = sys.argv[1]
failures = []


def check(name, cond, detail=""):
    print(("ok   " if cond else "FAIL ") + name + ("" if cond else f": {detail}"))
    if not cond:
        failures.append(name)


def probe(*args):
    r = subprocess.run([PROBE, *args], capture_output=True, text=True, timeout=40)
    return r.stdout


def main():
    tmp = hs.tmpdir("cx_tracker_interop_")
    servers = []
    peer = None
    try:
        port = hs.free_port()
        announce = f"http://127.0.0.1:{port}/announce"
        torrent, info_hash, data_dir = hs.make_torrent(tmp, announce)
        other = ["%040x" % (0x1111 * (i + 1)) for i in range(2)]
        tracker = hs.start_opentracker(tmp, [info_hash, *other], port)
        servers.append(tracker)
        peer = hs.LibtorrentPeer(torrent, data_dir)

        # libtorrent announces on its own schedule; ask until it is listed.
        want = f"peer=127.0.0.1:{peer.port}"
        out = ""
        end = time.monotonic() + 30
        while time.monotonic() < end:
            out = probe("announce", announce, info_hash, "40001")
            if want in out.splitlines():
                break
            time.sleep(0.5)
        check("announce returns the libtorrent peer", want in out.splitlines(), out)
        check("announce status working", "status=working" in out, out)
        check("interval within bounds", re.search(r"interval=(\d+)", out) is not None
              and 60 <= int(re.search(r"interval=(\d+)", out).group(1)) <= 3600, out)

        # A scrape of that torrent counts the seeding peer (and us, who
        # announced as a leecher).
        out = probe("scrape", announce, info_hash)
        m = re.search(r"tier=0 status=\S* seeds=(\d+) leechers=(\d+) scrape=(\S*)", out)
        check("scrape counts the seed", m is not None and int(m.group(1)) >= 1 and m.group(3) == "scrape", out)

        # Multi-scrape: three torrents in one request.
        for h in other:
            probe("announce", announce, h, "40002")
        out = probe("scrape", announce, info_hash, *other)
        check("multi-scrape is one request", "requests=1" in out, out)
        rows = re.findall(r"tier=(\d) status=\S* seeds=(\d+) leechers=(\d+) scrape=(\S*)", out)
        check("multi-scrape fills every torrent",
              len(rows) == 3 and int(rows[0][1]) >= 1 and all(int(r[2]) >= 1 for r in rows[1:]), out)
    finally:
        if peer is not None:
            peer.stop()
        hs.stop_all(servers)
        if failures:
            for s in servers:
                print(f"--- {s.name} log ---\n{s.log_text()[-2000:]}")
        hs.rmtree(tmp)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
