#!/usr/bin/python3
"""The built-in tracker under load, against opentracker in the same run
(run it inside the private network namespace, e.g. scripts/in-private-net):

    tracker_bench.py CORVEXIA [--torrents 10000] [--peers-per-torrent 10] [--workers 2]

Each tracker gets the same announces: PEERS x TORRENTS distinct peers, each
one a new HTTP/1.0 connection (both trackers close after the reply), sent
by WORKERS processes from 64 loopback source addresses (the built-in
tracker bounds the peers one address may hold). Printed: announces per
second while filling, then a second round of re-announces by the same
peers, and the resident memory of the tracker process before and after
(VmRSS). The load generator is Python, so both figures are bounded by it
as much as by the trackers; the ratio between the two trackers is the
figure to read. Benchmarks never fail a build."""
import argparse
import multiprocessing
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "interop"))
import headless_util as hu  # noqa: E402
import http_servers as hs  # noqa: E402
import swarm_util as su  # noqa: E402

SOURCES = [f"127.0.1.{i}" for i in range(1, 65)]


def info_hash(t):
    return t.to_bytes(4, "big") * 5


def peer_id(t, k):
    return b"-BN0001-" + t.to_bytes(4, "big") + k.to_bytes(4, "big") + b"\0\0\0\0"


def pct(b):
    return "".join(f"%{c:02X}" for c in b)


def worker(args):
    port, jobs, left = args
    done = 0
    for t, k in jobs:
        src = SOURCES[(t * 7 + k) % len(SOURCES)]
        path = (f"/announce?info_hash={pct(info_hash(t))}&peer_id={pct(peer_id(t, k))}&port={6000 + k}"
                f"&uploaded=0&downloaded=0&left={left}&compact=1")
        with socket.socket() as s:
            s.bind((src, 0))
            s.connect(("127.0.0.1", port))
            s.sendall(f"GET {path} HTTP/1.0\r\n\r\n".encode())
            data = b""
            while chunk := s.recv(65536):
                data += chunk
        if data.startswith(b"HTTP/1.") and b" 200 " in data[:16] and b"failure" not in data:
            done += 1
    return done


def load(port, torrents, per_torrent, workers, left):
    jobs = [(t, k) for t in range(torrents) for k in range(per_torrent)]
    slices = [(port, jobs[i::workers], left) for i in range(workers)]
    begun = time.monotonic()
    with multiprocessing.Pool(workers) as pool:
        ok = sum(pool.map(worker, slices))
    took = time.monotonic() - begun
    return ok, len(jobs) / took


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def measure(name, pid, port, args):
    before = rss_kib(pid)
    ok1, rate1 = load(port, args.torrents, args.peers_per_torrent, args.workers, 1000)
    ok2, rate2 = load(port, args.torrents, args.peers_per_torrent, args.workers, 0)
    after = rss_kib(pid)
    total = args.torrents * args.peers_per_torrent
    print(f"{name:12} fill {rate1:8.0f}/s ({ok1}/{total} ok)  re-announce {rate2:8.0f}/s ({ok2}/{total} ok)  "
          f"RSS {before / 1024:6.1f} -> {after / 1024:6.1f} MiB", flush=True)
    return rate1, rate2, after - before


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("corvexia")
    ap.add_argument("--torrents", type=int, default=10_000)
    ap.add_argument("--peers-per-torrent", type=int, default=10)
    ap.add_argument("--workers", type=int, default=2)
    args = ap.parse_args()
    su.require_private_net()
    subprocess.run(["ip", "link", "set", "lo", "up"], check=False)
    su.add_loopback_addresses(*SOURCES)
    tmp = tempfile.mkdtemp(prefix="cx-tracker-bench-")
    try:
        with su.Cleanup() as cleanup:
            settings = os.path.join(tmp, "settings")
            port = su.free_port("127.0.0.1")
            hu.write_settings(settings, {**hu.QUIET_SETTINGS, "bt.enable_tracker": 1, "bind_port": port})
            client = hu.HeadlessClient(cleanup, args.corvexia, settings, os.path.join(tmp, "save"))
            client.wait_listening()
            ours = measure("corvexia", client.proc.pid, port, args)

            ot_dir = os.path.join(tmp, "ot")
            os.makedirs(ot_dir)
            ot = hs.start_opentracker(ot_dir, [info_hash(t).hex() for t in range(args.torrents)])
            cleanup.push(lambda: hs.stop_all([ot]))
            theirs = measure("opentracker", ot.proc.pid, ot.port, args)
            print(f"ratio corvexia/opentracker: fill {ours[0] / theirs[0]:.2f}, re-announce "
                  f"{ours[1] / theirs[1]:.2f}, memory growth {ours[2] / max(theirs[2], 1):.1f}x", flush=True)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
