"""HTTP client figures against real servers on loopback (run it inside the
private network namespace):

1. Downloads of a 20 MB and a 200 MB file from a local nginx straight to a
   file: MB/s and peak resident memory, against curl doing the same in the
   same run. Memory must not grow with the file.
2. Requests needed to scrape 1,000 torrents on one opentracker
   (multi-scrape), each torrent announced first so every entry has counts.

Usage: http_bench.py PROBE [WORK_DIR]
"""
import os
import re
import subprocess
import sys
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "interop"))
import http_servers as hs  # noqa: E402

PROBE = sys.argv[1]


def timed(argv):
    """(elapsed seconds, peak RSS KiB) of a command, by /usr/bin/time."""
    tfile = "/tmp/cx_http_bench_time"
    start = time.monotonic()
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", tfile, *argv], check=True, stdout=subprocess.DEVNULL)
    elapsed = time.monotonic() - start
    return elapsed, int(open(tfile).read().strip().splitlines()[-1])


def downloads(tmp):
    root = os.path.join(tmp, "www")
    os.makedirs(root)
    sizes = {"20MB": 20_000_000, "200MB": 200_000_000}
    for name, size in sizes.items():
        with open(os.path.join(root, name), "wb") as f:
            left = size
            while left:
                n = min(left, 1 << 24)
                f.write(os.urandom(n))
                left -= n
    nginx = hs.start_nginx(tmp, root)
    rows = []
    try:
        for name, size in sizes.items():
            url = f"http://127.0.0.1:{nginx.port}/plain/{name}"
            out = os.path.join(tmp, "out.bin")
            subprocess.run(["cat", os.path.join(root, name)], stdout=subprocess.DEVNULL)  # page cache
            best = {}
            for tool, argv in (("corvexia", [PROBE, "get", url, "--out", out]),
                               ("curl", ["curl", "-s", "-o", out, url])):
                runs = [timed(argv) for _ in range(3)]
                if os.path.getsize(out) != size:
                    raise RuntimeError(f"{tool} wrote {os.path.getsize(out)} bytes of {size}")
                os.remove(out)
                t = min(r[0] for r in runs)
                best[tool] = (size / t / 1e6, max(r[1] for r in runs))
            rows.append((name, best))
    finally:
        nginx.stop()
    return rows


def multiscrape(tmp):
    count = 1000
    hashes = ["%040x" % (0xC0DE0000 + i) for i in range(count)]
    port = hs.free_port()
    tracker = hs.start_opentracker(tmp, hashes, port)
    try:
        announce = f"http://127.0.0.1:{port}/announce"
        for h in hashes:
            q = "".join("%" + h[i:i + 2] for i in range(0, 40, 2))
            urllib.request.urlopen(f"{announce}?info_hash={q}&peer_id=-XX0000-000000000000&port=1000"
                                   f"&uploaded=0&downloaded=0&left=0&compact=1&event=started", timeout=5).read()
        r = subprocess.run([PROBE, "scrape", announce, *hashes], capture_output=True, text=True, timeout=120)
        requests = int(re.search(r"requests=(\d+)", r.stdout).group(1))
        filled = len(re.findall(r"seeds=1 ", r.stdout))
        return count, requests, filled
    finally:
        tracker.stop()


def main():
    tmp = hs.tmpdir("cx_http_bench_")
    try:
        rows = downloads(tmp)
        print("download to file from nginx on loopback (best of 3; peak RSS of the process):")
        for name, best in rows:
            c, r = best["corvexia"], best["curl"]
            print(f"  {name:>6}: corvexia {c[0]:7.1f} MB/s, {c[1] / 1024:5.1f} MiB peak | "
                  f"curl {r[0]:7.1f} MB/s, {r[1] / 1024:5.1f} MiB peak | speed ratio {c[0] / r[0]:.2f}")
        count, requests, filled = multiscrape(tmp)
        print(f"multi-scrape: {count} torrents on one tracker in {requests} requests; {filled} got their counts")
    finally:
        hs.rmtree(tmp)


if __name__ == "__main__":
    main()
