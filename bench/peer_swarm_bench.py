#!/usr/bin/python3
"""Whole-program swarm benchmark on loopback, always inside a private network
namespace (it re-runs itself under scripts/in-private-net).

    bench/peer_swarm_bench.py CLIENT [--size-mib N] [--piece-kib K] [--rounds R]

One single-file torrent of N MiB (default 1024) with its data in the page
cache, and two comparisons, each against libtorrent measured in the same run:
  download  CLIENT downloads from a libtorrent seed, then libtorrent does
            the same from the same seed;
  seed      a libtorrent leecher downloads from CLIENT, then from a libtorrent
            seed.
Figures: MB/s (10^6 bytes per second, from the downloading process's
`listening` line to its `complete` line) and CPU seconds per GiB of the side being
measured (user + system; a downloader's whole run from wait4(), a seeder's
CPU over the transfer from /proc/PID/stat), and the ratio CLIENT/libtorrent.
Every copy is checked by sha1. CLIENT is corvexia-cli or any program with
the same `swarm` command line; libtorrent runs through
tests/interop/peer_reference_client.py, which has that command line too.
Temporary data lives in /tmp and is removed at the end."""
import argparse
import hashlib
import os
import random
import shutil
import sys
import time

import bench_prelude

bench_prelude.enter_private_net(__file__)

import swarm_util as su  # noqa: E402 - only once inside the namespace

REFERENCE = su.REFERENCE_CLIENT
TICK = os.sysconf("SC_CLK_TCK")
GIB = 1 << 30


def proc_cpu(pid):
    """User + system CPU seconds of a live process, all its threads."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def wait_rusage(client, timeout):
    """Waits for a SwarmClient's process and returns its CPU seconds."""
    deadline = time.monotonic() + timeout
    while True:
        pid, status, ru = os.wait4(client.proc.pid, os.WNOHANG)
        if pid:
            client.proc.returncode = os.waitstatus_to_exitcode(status)
            client.exit_code = client.proc.returncode
            client._reader.join(timeout=5)
            return ru.ru_utime + ru.ru_stime
        if time.monotonic() > deadline:
            raise su.TestFailure(f"{client.name} did not exit within {timeout} s")
        time.sleep(0.05)


def sha1_of(path):
    h = hashlib.sha1()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 22), b""):
            h.update(chunk)
    return h.hexdigest()


def fresh_dir(tmp, label):
    path = os.path.join(tmp, label)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


class Bench:
    def __init__(self, cleanup, args):
        self.cleanup = cleanup
        self.client = os.path.abspath(args.client) if os.path.exists(args.client) else args.client
        self.size = args.size_mib << 20
        self.tmp = su.temp_dir(cleanup, prefix="cx-swarm-bench-")
        self.seed_dir = os.path.join(self.tmp, "seed")
        os.makedirs(self.seed_dir)
        self.name = "payload.bin"
        path = os.path.join(self.seed_dir, self.name)
        su.log(f"writing {args.size_mib} MiB of data")
        su.write_random_file(path, self.size, random.Random(5))
        self.digest = sha1_of(path)  # also leaves the file in the page cache
        piece_exp = (args.piece_kib * 1024).bit_length() - 1
        self.torrent = su.make_torrent(path, os.path.join(self.tmp, "bench.torrent"), piece_exp=piece_exp)
        self.pieces = su.torrent_facts(self.torrent)["pieces"]
        su.log(f"torrent: {self.pieces} pieces of {args.piece_kib} KiB")
        self.timeout = args.timeout

    def check_copy(self, folder, who):
        got = sha1_of(os.path.join(folder, self.name))
        su.check(got == self.digest, f"{who}: the downloaded file differs from the original")

    def start_seed(self, program, label):
        seed = su.SwarmClient(self.cleanup, program, self.torrent, self.seed_dir, label, seed_time=-1,
                              timeout=self.timeout)
        port = seed.wait_listening(60)
        seed.wait_complete(300)
        return seed, port

    def download(self, program, label, seed_port):
        folder = fresh_dir(self.tmp, "leech")
        leech = su.SwarmClient(self.cleanup, program, self.torrent, folder, label,
                               peers=[f"127.0.0.1:{seed_port}"], seed_time=0, timeout=self.timeout)
        leech.wait_complete(self.timeout + 10)
        took = leech.complete_at - leech.listening_at
        cpu = wait_rusage(leech, 60)
        su.check(leech.exit_code == 0, f"{label}: exit status {leech.exit_code}; {leech.tail()}")
        self.check_copy(folder, label)
        shutil.rmtree(folder)
        return took, cpu

    def seed_to_reference(self, program, label):
        """program seeds; the libtorrent leecher downloads from it. The
        seeder's CPU is counted from the leecher's start to its completion."""
        seed, port = self.start_seed(program, label)
        folder = fresh_dir(self.tmp, "leech")
        cpu_before = proc_cpu(seed.proc.pid)
        leech = su.SwarmClient(self.cleanup, REFERENCE, self.torrent, folder, "libtorrent leecher",
                               peers=[f"127.0.0.1:{port}"], seed_time=0, timeout=self.timeout)
        leech.wait_complete(self.timeout + 10)
        cpu = proc_cpu(seed.proc.pid) - cpu_before
        took = leech.complete_at - leech.listening_at
        leech.wait_exit(60)
        code = seed.stop()
        su.check(code == 0, f"{label}: exit status {code} after SIGTERM; {seed.tail()}")
        # A sanity check that this seeder served the copy, not an audit of
        # its counters (which may trail the last blocks).
        su.check(seed.totals and seed.totals[0] >= self.size * 0.99,
                 f"{label}: reports {seed.totals} uploaded/downloaded, expected about {self.size} up")
        self.check_copy(folder, f"libtorrent leecher from {label}")
        shutil.rmtree(folder)
        return took, cpu


def figures(took, cpu, size):
    return size / took / 1e6, cpu / (size / GIB)


def report(title, rows, size):
    (c_took, c_cpu), (r_took, r_cpu) = rows
    c_rate, c_cpg = figures(c_took, c_cpu, size)
    r_rate, r_cpg = figures(r_took, r_cpu, size)
    print(f"\n{title}")
    print(f"  {'':12} {'MB/s':>9} {'CPU s/GiB':>10} {'wall s':>8}")
    print(f"  {'client':12} {c_rate:9.1f} {c_cpg:10.2f} {c_took:8.2f}")
    print(f"  {'libtorrent':12} {r_rate:9.1f} {r_cpg:10.2f} {r_took:8.2f}")
    print(f"  {'ratio':12} {c_rate / r_rate:9.2f} {c_cpg / r_cpg if r_cpg else float('nan'):10.2f}"
          "   (throughput: higher is better; CPU: lower is better)")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("client", help="corvexia-cli, or a program with the same swarm command line")
    ap.add_argument("--size-mib", type=int, default=1024)
    ap.add_argument("--piece-kib", type=int, default=256, choices=[32, 64, 128, 256, 512, 1024, 2048, 4096])
    ap.add_argument("--rounds", type=int, default=1, help="runs of each side; the best is reported")
    ap.add_argument("--timeout", type=int, default=600, help="seconds one transfer may take")
    args = ap.parse_args()
    su.exit_on_sigterm()

    with su.Cleanup() as cleanup:
        b = Bench(cleanup, args)
        print(f"client {b.client}\nreference libtorrent (peer_reference_client.py)\n"
              f"payload {args.size_mib} MiB, {b.pieces} pieces, loopback, {os.cpu_count()} CPUs", flush=True)

        results = {}
        seed = None
        try:
            seed, seed_port = b.start_seed(REFERENCE, "libtorrent seed")
            down = {"client": [], "libtorrent": []}
            for r in range(args.rounds):
                for key, program in (("client", b.client), ("libtorrent", REFERENCE)):
                    took, cpu = b.download(program, f"{key} leecher", seed_port)
                    su.log(f"round {r + 1}: {key} downloaded in {took:.2f} s using {cpu:.2f} CPU s")
                    down[key].append((took, cpu))
            results["download"] = down
        except su.TestFailure as e:
            results["download"] = str(e)
        finally:
            if seed:
                seed.stop()

        try:
            up = {"client": [], "libtorrent": []}
            for r in range(args.rounds):
                for key, program in (("client", b.client), ("libtorrent", REFERENCE)):
                    took, cpu = b.seed_to_reference(program, f"{key} seed")
                    su.log(f"round {r + 1}: {key} seeded in {took:.2f} s using {cpu:.2f} CPU s")
                    up[key].append((took, cpu))
            results["seed"] = up
        except su.TestFailure as e:
            results["seed"] = str(e)

        failed = False
        for key, title in (("download", "download (from a libtorrent seed)"),
                           ("seed", "seed (to a libtorrent leecher)")):
            runs = results[key]
            if isinstance(runs, str):
                print(f"\n{title}\n  no figures: {runs}")
                failed = True
            else:
                # The fastest run of each side, with its own CPU figure.
                report(title, [min(runs["client"]), min(runs["libtorrent"])], b.size)
        return 1 if failed else 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except su.TestFailure as e:
        print(f"benchmark failed: {e}", file=sys.stderr)
        sys.exit(1)
