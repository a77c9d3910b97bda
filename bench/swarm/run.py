#!/usr/bin/python3
"""Whole-client swarm benchmark: `corvexia --headless` against libtorrent
(python3-libtorrent), Transmission (transmission-cli) and aria2c on loopback,
with opentracker as the tracker, always inside a private network namespace
(it re-runs itself under scripts/in-private-net after building).

    bench/swarm/run.sh [RUNS] [--scenarios 1,2,3,4,5] [--build-dir DIR] [--no-build]
                       [--size-mib 1024] [--multi-mib 256] [--many 200]
                       [--set KEY=VALUE]... [--clients corvexia,libtorrent,aria2c,transmission]

Scenarios, each RUNS times (default 1):
  1  download of a single-file torrent (1 GiB) from one libtorrent seed:
     Corvexia, libtorrent, aria2c and Transmission leechers, one at a time;
  2  download of a multi-file torrent (256 MiB) from three seeds at once
     (libtorrent, Transmission, Corvexia): the same four leechers.
     Transmission 3.00 ignores tracker peers on 127.0.0.0/8, so it takes
     only the connections the libtorrent seed opens to it;
  3  one seed (Corvexia, then libtorrent) serving the 1 GiB torrent to three
     libtorrent leechers at once, each on its own loopback address, started
     at the same moment; timed from the first start to the last completion;
  4  re-check of the 1 GiB file: `corvexia-cli verify` against
     `openssl dgst -sha1`;
  5  200 torrents of 1 MiB each downloaded at once from one libtorrent
     session seeding them all: Corvexia against one libtorrent session;
  6  a single file (--solo-mib, 200 MiB) from one Transmission seed:
     Corvexia and libtorrent leechers, one at a time;
  7  the same file from five libtorrent seeds at once, each on its own
     loopback address: Corvexia and libtorrent leechers, one at a time.

One line per client per run: MB/s (10^6 bytes per second of payload, from
the process's start to the moment it had everything, so start-up counts),
CPU seconds (user + system, all threads) per GiB of payload moved, peak
resident memory (VmHWM, sampled every 20 ms for a process that exits by
itself),
then the ratio Corvexia / best other client (speed: higher is better).
Completion is seen by: Corvexia's "has finished downloading" log line for
its last torrent (its exit with --quit-when-done when a line is missing; CPU
and memory are counted to the exit either way), the reference
client's `complete` line (polled every 0.1 s), Transmission's `Seeding`
status (printed every 0.2 s), aria2c's exit. libtorrent runs inside Python:
its peak memory includes the interpreter (about 25 MiB).
Every client stays on TCP (no uTP, no DHT, no local discovery). Every copy
is checked against the original before its figures count."""
import argparse
import os
import random
import re
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "interop"))
sys.path.insert(0, os.path.join(ROOT, "bench"))
GIB = 1 << 30
MIB = 1 << 20


def build(build_dir):
    subprocess.run(["cmake", "-S", ROOT, "-B", build_dir, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["ninja", "-C", build_dir, "-j2", "corvexia", "corvexia-cli"], check=True,
                   stdout=subprocess.DEVNULL)


def parse_args():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("runs", nargs="?", type=int, default=1)
    ap.add_argument("--scenarios", default="1,2,3,4,5")
    ap.add_argument("--build-dir", default=os.path.join(ROOT, "build-perf-rel"))
    ap.add_argument("--no-build", action="store_true")
    ap.add_argument("--size-mib", type=int, default=1024)
    ap.add_argument("--multi-mib", type=int, default=256)
    ap.add_argument("--many", type=int, default=200)
    ap.add_argument("--solo-mib", type=int, default=200, help="the payload of scenarios 6 and 7")
    ap.add_argument("--set", action="append", default=[], metavar="KEY=VALUE",
                    help="a Corvexia setting for every Corvexia run (integer or text)")
    ap.add_argument("--clients", default="corvexia,libtorrent,aria2c,transmission",
                    help="the leechers of scenarios 1 and 2")
    ap.add_argument("--seeds", default="corvexia,libtorrent", help="the seeds of scenario 3")
    ap.add_argument("--leechers", type=int, default=3, help="how many leechers scenario 3 starts (at most 3)")
    ap.add_argument("--timeout", type=int, default=300, help="seconds one transfer may take")
    return ap.parse_args()


ARGS = parse_args()
if os.environ.get("CORVEXIA_IN_PRIVATE_NET") != "1":
    if not ARGS.no_build:
        build(ARGS.build_dir)
    net = os.path.join(ROOT, "scripts", "in-private-net")
    os.execv(net, [net, "/usr/bin/python3", os.path.abspath(__file__), "--no-build"] + sys.argv[1:])

import headless_util as hu  # noqa: E402 - only once inside the namespace
import http_servers  # noqa: E402
import peer_swarm_bench as psb  # noqa: E402
import swarm_util as su  # noqa: E402

CORVEXIA = os.path.join(ARGS.build_dir, "src", "main", "corvexia")
CLI = os.path.join(ARGS.build_dir, "src", "main", "corvexia-cli")
LT_MULTI = os.path.join(HERE, "lt_multi.py")
FINISHED_RE = re.compile(r"^Download Complete: .* has finished downloading\.$")
SEED_IPS = ("127.0.0.11", "127.0.0.12", "127.0.0.13")  # libtorrent, Transmission, Corvexia
LEECH_IPS = ("127.0.0.21", "127.0.0.22", "127.0.0.23")
FIVE_SEED_IPS = ("127.0.0.31", "127.0.0.32", "127.0.0.33", "127.0.0.34", "127.0.0.35")


# --- what a process cost ----------------------------------------------------------

def peak_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def live_cost(proc):
    """CPU seconds and peak KiB of a process that is still running."""
    return psb.proc_cpu(proc.pid), peak_kib(proc.pid)


def reap(proc, timeout):
    """Waits for a process to exit by itself: (end time, CPU s, peak KiB, exit
    code). The peak is sampled from /proc while it runs: ru_maxrss would carry
    the forking Python's size over the exec."""
    deadline = time.monotonic() + timeout
    kib = 0
    while True:
        try:
            kib = max(kib, peak_kib(proc.pid))
        except (OSError, ValueError):
            pass
        pid, status, ru = os.wait4(proc.pid, os.WNOHANG)
        if pid:
            end = time.monotonic()
            proc.returncode = os.waitstatus_to_exitcode(status)
            return end, ru.ru_utime + ru.ru_stime, kib, proc.returncode
        if time.monotonic() > deadline:
            raise su.TestFailure(f"pid {proc.pid} did not finish within {timeout} s")
        time.sleep(0.02)


class Row:
    def __init__(self, client, seconds, payload, cpu, kib):
        self.client, self.seconds, self.payload, self.cpu, self.kib = client, seconds, payload, cpu, kib

    @property
    def rate(self):
        return self.payload / self.seconds / 1e6

    def text(self):
        return (f"{self.client} {self.rate:.1f} MB/s {self.cpu / (self.payload / GIB):.2f} CPU-s/GiB "
                f"{self.kib / 1024:.1f} MiB")


def report(scenario, run, rows, failures):
    parts = [r.text() for r in rows] + [f"{name} FAILED ({why})" for name, why in failures]
    ours = [r for r in rows if r.client.startswith("corvexia")]
    others = [r for r in rows if not r.client.startswith("corvexia")]
    ratio = ""
    if ours and others:
        best = max(others, key=lambda r: r.rate)
        ratio = f" | ratio corvexia/{best.client} {ours[0].rate / best.rate:.2f}"
    print(f"scenario {scenario} run {run}: " + " | ".join(parts) + ratio, flush=True)


# --- payloads --------------------------------------------------------------------

class Payloads:
    def __init__(self, cleanup, tmp, tracker_port):
        self.tmp = tmp
        self.announce = f"http://127.0.0.1:{tracker_port}/announce"
        self.cleanup = cleanup

    def single(self):
        folder = os.path.join(self.tmp, "single")
        self.single_name = "payload.bin"
        path = os.path.join(folder, self.single_name)
        su.log(f"writing {ARGS.size_mib} MiB single file")
        su.write_random_file(path, ARGS.size_mib * MIB, random.Random(5))
        self.single_dir = folder
        self.single_digest = psb.sha1_of(path)
        self.single_torrent = su.make_torrent(path, os.path.join(self.tmp, "single.torrent"), piece_exp=18,
                                              announce=self.announce)
        # Scenario 3: the leechers must learn of nobody but the seed.
        self.single_untracked = su.make_torrent(path, os.path.join(self.tmp, "single-untracked.torrent"),
                                                piece_exp=18)
        return [self.single_torrent]

    def multi(self):
        # The seeds sit on addresses of their own (Corvexia keeps one
        # connection per address) and opentracker would hand out the address
        # each announce came from, which is 127.0.0.1 for some of them: this
        # tracker names each seed at its own address instead.
        self.multi_tracker = su.LoopbackTracker(self.cleanup, [])
        root = os.path.join(self.tmp, "multi-seed", "multi")
        total = ARGS.multi_mib * MIB
        # A few big files, odd sizes, small ones in between, a subfolder.
        sizes = [total // 2 + 12345, total // 4 - 777, 1000, 70001, total // 8, 32768]
        sizes.append(total - sum(sizes))
        layout = [(f"{'sub/' if i % 2 else ''}f{i}.bin", s) for i, s in enumerate(sizes)]
        su.log(f"writing {ARGS.multi_mib} MiB in {len(layout)} files")
        su.make_payload(root, layout, seed=7)
        self.multi_root = root
        self.multi_size = total
        self.multi_torrent = su.make_torrent(root, os.path.join(self.tmp, "multi.torrent"), piece_exp=18,
                                             announce=self.multi_tracker.url)
        return []

    def solo(self):
        """Scenarios 6 and 7: a loopback tracker names exactly the seeds
        started for the scenario."""
        self.solo_tracker = su.LoopbackTracker(self.cleanup, [])
        folder = os.path.join(self.tmp, "solo")
        self.solo_name = "solo.bin"
        path = os.path.join(folder, self.solo_name)
        su.log(f"writing {ARGS.solo_mib} MiB single file")
        su.write_random_file(path, ARGS.solo_mib * MIB, random.Random(11))
        self.solo_dir = folder
        self.solo_digest = psb.sha1_of(path)
        self.solo_torrent = su.make_torrent(path, os.path.join(self.tmp, "solo.torrent"), piece_exp=18,
                                            announce=self.solo_tracker.url)
        return []

    def many(self):
        folder = os.path.join(self.tmp, "many-seed")
        os.makedirs(folder)
        tdir = os.path.join(self.tmp, "many-torrents")
        os.makedirs(tdir)
        su.log(f"writing {ARGS.many} files of 1 MiB and their torrents")
        rnd = random.Random(9)
        self.many_torrents = []
        for i in range(ARGS.many):
            path = os.path.join(folder, f"m{i:04d}.bin")
            su.write_random_file(path, MIB, rnd)
            self.many_torrents.append(su.make_torrent(path, os.path.join(tdir, f"m{i:04d}.torrent"), piece_exp=16,
                                                      announce=self.announce))
        self.many_dir = folder
        self.many_list = os.path.join(self.tmp, "many.list")
        with open(self.many_list, "w") as f:
            f.write("".join(t + "\n" for t in self.many_torrents))
        return self.many_torrents


def info_hash_hex(torrent):
    return su.torrent_facts(torrent)["info_hash"].hex()


# --- clients ---------------------------------------------------------------------

def corvexia_settings(folder, extra=None):
    values = dict(hu.QUIET_SETTINGS)
    values.update({"bind_port": su.free_port("127.0.0.1"), "update_gui_every": 0})
    for item in ARGS.set:
        key, _, value = item.partition("=")
        values[key] = int(value) if value.lstrip("-").isdigit() else value
    values.update(extra or {})
    hu.write_settings(folder, values)


class Bench:
    def __init__(self, cleanup, tmp, payloads):
        self.cleanup, self.tmp, self.p = cleanup, tmp, payloads
        self.serial = 0

    def fresh(self, label):
        self.serial += 1
        return psb.fresh_dir(self.tmp, f"{label}-{self.serial}")

    # Leechers: each returns a Row for one download into an empty folder.

    def leech_corvexia(self, torrents, payload, extra=None):
        settings = self.fresh("cx-settings")
        save = self.fresh("cx-save")
        corvexia_settings(settings, extra)
        c = hu.HeadlessClient(self.cleanup, CORVEXIA, settings, save, torrents, name="corvexia leecher",
                              quit_when_done=True)
        try:
            end, cpu, kib, code = reap(c.proc, ARGS.timeout)
        except su.TestFailure as e:
            raise su.TestFailure(f"{e}; last: {c.tail(4)}") from None
        c._reader.join(timeout=5)
        su.check(code == 0, f"corvexia exit {code}; {c.tail()}")
        finished = [when for when, line in c.history if FINISHED_RE.match(line)]
        if len(finished) >= len(torrents):
            end = max(finished)
        return Row("corvexia", end - c.started, payload, cpu, kib), save

    def leech_libtorrent(self, torrent, payload):
        save = self.fresh("lt-save")
        c = su.SwarmClient(self.cleanup, su.REFERENCE_CLIENT, torrent, save, "libtorrent leecher", seed_time=0,
                           timeout=ARGS.timeout)
        c.wait_complete(ARGS.timeout + 10)
        cpu, kib = live_cost(c.proc)
        took = c.complete_at - c.started
        c.wait_exit(60)
        return Row("libtorrent", took, payload, cpu, kib), save

    def leech_aria2(self, torrent, payload, tracker_url):
        save = self.fresh("aria2-save")
        work = self.fresh("aria2-work")
        a = su.Aria2Leecher(self.cleanup, torrent, save, tracker_url, work)
        start = time.monotonic()
        end, cpu, kib, code = reap(a.proc, ARGS.timeout)
        su.check(code == 0, f"aria2c exit {code}: {a.tail()}")
        return Row("aria2c", end - start, payload, cpu, kib), save

    def leech_transmission(self, torrent, payload, dialers):
        """Transmission drops tracker peers on 127.0.0.0/8, so only seeds
        that dial it (the in-process libtorrent ones) reach it."""
        save = self.fresh("tr-save")
        work = self.fresh("tr-work")
        t = su.TransmissionPeer(self.cleanup, torrent, save, work, "127.0.0.1", name="transmission leecher")
        start = time.monotonic()
        deadline = start + ARGS.timeout
        while True:
            # The seeds may hold connections to each other, so their peer
            # count says nothing about this leecher; dialing an endpoint
            # already connected is a no-op for libtorrent.
            for d in dialers:
                d.connect("127.0.0.1", t.port)
            try:
                t.wait_seeding(1)
                break
            except su.TestFailure:
                if time.monotonic() > deadline or t.proc.poll() is not None:
                    raise
        took = time.monotonic() - start
        cpu, kib = live_cost(t.proc)
        t.close()
        return Row("transmission", took, payload, cpu, kib), save

    def leech_all(self, torrent, payload, check, dialers, tracker_url):
        rows, failures = [], []
        runs = (("corvexia", lambda: self.leech_corvexia([torrent], payload)),
                ("libtorrent", lambda: self.leech_libtorrent(torrent, payload)),
                ("aria2c", lambda: self.leech_aria2(torrent, payload, tracker_url)),
                ("transmission", lambda: self.leech_transmission(torrent, payload, dialers)))
        for name, fn in runs:
            if name not in ARGS.clients.split(","):
                continue
            try:
                row, save = fn()
                check(save, name)
                rows.append(row)
                shutil.rmtree(save, ignore_errors=True)
            except su.TestFailure as e:
                failures.append((name, str(e)[:600]))
        return rows, failures

    # Seeds.

    def seed_in_process(self, torrent, data_dir, bind="127.0.0.1"):
        """A libtorrent seed that this script can tell to dial a peer."""
        seed = su.LtPeer(self.cleanup, torrent, data_dir, "libtorrent seed", bind=bind)
        seed.wait_checked(300)
        su.check(seed.pieces_have() == seed.total, "the libtorrent seed does not have every piece")
        return seed

    def seed_libtorrent(self, torrent, data_dir, label="libtorrent seed"):
        s = su.SwarmClient(self.cleanup, su.REFERENCE_CLIENT, torrent, data_dir, label, seed_time=-1,
                           timeout=ARGS.timeout * 4)
        port = s.wait_listening(60)
        s.wait_complete(300)
        return s, port

    def seed_corvexia(self, torrent, data_dir, extra=None):
        settings = self.fresh("cx-seed-settings")
        corvexia_settings(settings, extra)
        c = hu.HeadlessClient(self.cleanup, CORVEXIA, settings, data_dir, [torrent], name="corvexia seed")
        port = c.wait_listening(60)

        def seeding(line):
            m = hu.STATUS_RE.match(line)
            # Seeding, not checking and not waiting in the queue.
            return bool(m) and m.group(2) == "100" and m.group(7).startswith("Seeding")
        c.wait_for(seeding, 300, "a status line at 100 %")
        return c, port


# --- scenarios --------------------------------------------------------------------

def scenario_single(b, p, run):
    seed = b.seed_in_process(p.single_torrent, p.single_dir)
    try:
        def check(save, who):
            got = psb.sha1_of(os.path.join(save, p.single_name))
            su.check(got == p.single_digest, f"{who}: the copy differs")
        rows, failures = b.leech_all(p.single_torrent, ARGS.size_mib * MIB, check, [seed], p.announce)
    finally:
        seed.close()
    report(1, run, rows, failures)


def scenario_multi(b, p, run):
    parent = os.path.dirname(p.multi_root)
    lt_seed = b.seed_in_process(p.multi_torrent, parent, bind=SEED_IPS[0])
    tr = su.TransmissionPeer(b.cleanup, p.multi_torrent, parent, b.fresh("tr-seed"), SEED_IPS[1],
                             name="transmission seed")
    tr.wait_seeding(300)
    cx_seed, cx_port = b.seed_corvexia(p.multi_torrent, parent, {"net.bind_ip": SEED_IPS[2]})
    p.multi_tracker.peers = list(zip(SEED_IPS, (lt_seed.port, tr.port, cx_port)))
    try:
        def check(save, who):
            su.assert_same_files(p.multi_root, os.path.join(save, "multi"), who)
        rows, failures = b.leech_all(p.multi_torrent, p.multi_size, check, [lt_seed], p.multi_tracker.url)
    finally:
        cx_seed.terminate()
        tr.close()
        lt_seed.close()
    report(2, run, rows, failures)


def scenario_seed(b, p, run):
    """Three libtorrent leechers at once, told of the seed only; the seed's
    CPU from their start until the last one completes."""
    size = ARGS.size_mib * MIB
    rows, failures = [], []
    for who in ARGS.seeds.split(","):
        seed = None
        try:
            if who == "corvexia":
                seed, port = b.seed_corvexia(p.single_untracked, p.single_dir)
            else:
                seed, port = b.seed_libtorrent(p.single_untracked, p.single_dir)
            cpu0 = psb.proc_cpu(seed.proc.pid)
            start = time.monotonic()
            leechers = []
            for i in range(ARGS.leechers):
                save = b.fresh("seed-leech")
                leechers.append((su.SwarmClient(b.cleanup, su.REFERENCE_CLIENT, p.single_untracked, save,
                                                f"leecher {i + 1}", peers=[f"127.0.0.1:{port}"], seed_time=-1,
                                                timeout=ARGS.timeout, bind=LEECH_IPS[i]), save))
            for leecher, _save in leechers:
                leecher.wait_complete(ARGS.timeout + 10, watch=[seed])
            took = max(l.complete_at for l, _ in leechers) - start
            cpu, kib = live_cost(seed.proc)
            for leecher, save in leechers:
                leecher.stop()
                su.check(psb.sha1_of(os.path.join(save, p.single_name)) == p.single_digest, "a copy differs")
                shutil.rmtree(save, ignore_errors=True)
            if who == "corvexia":
                seed.terminate()
            else:
                seed.stop()
            rows.append(Row(who, took, ARGS.leechers * size, cpu - cpu0, kib))
        except su.TestFailure as e:
            seen = f"; seed: {seed.tail(3)}" if seed is not None and who == "corvexia" else ""
            failures.append((who, str(e)[:400] + seen))
    report(3, run, rows, failures)


def scenario_recheck(b, p, run):
    size = ARGS.size_mib * MIB
    rows, failures = [], []
    start = time.monotonic()
    proc = subprocess.Popen([CLI, "verify", p.single_untracked, p.single_dir], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT)
    end, cpu, kib, code = reap(proc, ARGS.timeout)
    out = proc.stdout.read().decode(errors="replace")
    if code == 0 and f"pieces present: {size // (1 << 18)} / {size // (1 << 18)}" in out:
        rows.append(Row("corvexia", end - start, size, cpu, kib))
    else:
        failures.append(("corvexia", f"exit {code}: {out[-200:]}"))
    start = time.monotonic()
    proc = subprocess.Popen(["openssl", "dgst", "-sha1", os.path.join(p.single_dir, p.single_name)],
                            stdout=subprocess.PIPE)
    end, cpu, kib, code = reap(proc, ARGS.timeout)
    out = proc.stdout.read().decode()
    if code == 0 and p.single_digest in out:
        rows.append(Row("openssl", end - start, size, cpu, kib))
    else:
        failures.append(("openssl", f"exit {code}"))
    report(4, run, rows, failures)


def scenario_many(b, p, run):
    seed = su.spawn(["/usr/bin/python3", LT_MULTI, "seed", p.many_dir, p.many_list], stdout=subprocess.PIPE)
    b.cleanup.push(lambda: su.stop_process(seed))
    line = seed.stdout.readline().decode()
    su.check(line.startswith("listening "), f"multi-torrent seed said {line!r}")
    port = int(line.split()[1])
    su.check(seed.stdout.readline().decode().strip() == "complete", "multi-torrent seed never ready")
    payload = ARGS.many * MIB
    rows, failures = [], []

    def check(folder, who):
        for i in range(ARGS.many):
            name = f"m{i:04d}.bin"
            with open(os.path.join(folder, name), "rb") as got, open(os.path.join(p.many_dir, name), "rb") as want:
                su.check(got.read() == want.read(), f"{who}: {name} differs")

    try:
        many = ARGS.many + 50
        row, save = b.leech_corvexia(p.many_torrents, payload,
                                     {"max_active_torrent": many, "max_active_downloads": many,
                                      "conns_globally": 4 * many})
        check(save, "corvexia")
        rows.append(row)
    except su.TestFailure as e:
        failures.append(("corvexia", str(e)[:300]))
    try:
        save = b.fresh("lt-many")
        start = time.monotonic()
        leech = su.spawn(["/usr/bin/python3", LT_MULTI, "leech", save, p.many_list, "--peer", f"127.0.0.1:{port}"],
                         stdout=subprocess.DEVNULL)
        end, cpu, kib, code = reap(leech, ARGS.timeout)
        su.check(code == 0, f"libtorrent session exit {code}")
        check(save, "libtorrent")
        rows.append(Row("libtorrent", end - start, payload, cpu, kib))
    except su.TestFailure as e:
        failures.append(("libtorrent", str(e)[:300]))
    su.stop_process(seed)
    report(5, run, rows, failures)


def leech_solo(b, p, scenario, run):
    def check(save, who):
        got = psb.sha1_of(os.path.join(save, p.solo_name))
        su.check(got == p.solo_digest, f"{who}: the copy differs")
    rows, failures = b.leech_all(p.solo_torrent, ARGS.solo_mib * MIB, check, [], p.solo_tracker.url)
    report(scenario, run, rows, failures)


def scenario_transmission_seed(b, p, run):
    tr = su.TransmissionPeer(b.cleanup, p.solo_torrent, p.solo_dir, b.fresh("tr-solo-seed"), SEED_IPS[1],
                             name="transmission seed")
    try:
        tr.wait_seeding(300)
        p.solo_tracker.peers = [(SEED_IPS[1], tr.port)]
        leech_solo(b, p, 6, run)
    finally:
        tr.close()


def scenario_five_seeds(b, p, run):
    seeds = []
    try:
        for ip in FIVE_SEED_IPS:
            seeds.append(b.seed_in_process(p.solo_torrent, p.solo_dir, bind=ip))
        p.solo_tracker.peers = [(ip, s.port) for ip, s in zip(FIVE_SEED_IPS, seeds)]
        leech_solo(b, p, 7, run)
    finally:
        for s in seeds:
            s.close()


def main():
    su.exit_on_sigterm()
    wanted = [int(s) for s in ARGS.scenarios.split(",") if s]
    for program in (CORVEXIA, CLI):
        su.check(os.access(program, os.X_OK), f"{program} is missing; build first")
    with su.Cleanup() as cleanup:
        tmp = su.temp_dir(cleanup, prefix="cx-swarm-run-")
        su.add_loopback_addresses(*SEED_IPS, *LEECH_IPS, *FIVE_SEED_IPS)
        tracker_dir = os.path.join(tmp, "tracker")
        os.makedirs(tracker_dir)
        tracker_port = http_servers.free_port()
        p = Payloads(cleanup, tmp, tracker_port)
        torrents = []
        if {1, 3, 4} & set(wanted):
            torrents += p.single()
        if 2 in wanted:
            torrents += p.multi()
        if 5 in wanted:
            torrents += p.many()
        if {6, 7} & set(wanted):
            torrents += p.solo()
        tracker = http_servers.start_opentracker(tracker_dir, [info_hash_hex(t) for t in torrents], tracker_port)
        cleanup.push(tracker.stop)
        print(f"corvexia {CORVEXIA}; {os.cpu_count()} CPUs; load {open('/proc/loadavg').read().split()[:3]}",
              flush=True)
        b = Bench(cleanup, tmp, p)
        scenarios = {1: scenario_single, 2: scenario_multi, 3: scenario_seed, 4: scenario_recheck, 5: scenario_many,
                     6: scenario_transmission_seed, 7: scenario_five_seeds}
        for n in wanted:
            for run in range(1, ARGS.runs + 1):
                try:
                    scenarios[n](b, p, run)
                except su.TestFailure as e:
                    print(f"scenario {n} run {run}: FAILED {e}", flush=True)
        print(f"load after: {open('/proc/loadavg').read().split()[:3]}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
