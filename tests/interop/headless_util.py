"""The headless client as the interop tests and the start-up benchmark drive
it: settings.dat written before a run, resume.dat read after one, and a
running `corvexia --headless` whose standard error is read line by line
against a deadline. Built on swarm_util, whose Cleanup stack stops every
process started here."""
import os
import queue
import re
import signal
import subprocess
import sys
import threading
import time

import libtorrent as lt

import swarm_util as su

LISTENING_RE = re.compile(r"^listening on port (\d+), (\d+) torrents?$")
# name, progress bar, permille, rates, peers, time left, status text (which
# may hold spaces).
# The name fills 30 terminal columns (ASCII names here); the estimate is
# "eta T" or "seeding goal in T"; the status words may be followed by what the
# trackers answered, "(tracker: ...)".
STATUS_RE = re.compile(r"^(.{30}) \[[#.]{20}\]\s+(\d+)\.(\d)% down (.*?) up (.*?) peers (\d+)"
                       r"(?: (?:eta|seeding goal in) \S+)? (.*?)(?: \(tracker: [^()]*\))?$")


def write_settings(settings_dir, values):
    """settings.dat holding `values` (setting key -> int or str); every other
    setting keeps its default. Backups of an earlier file would be read in
    its place when it is damaged, so none may linger."""
    os.makedirs(settings_dir, exist_ok=True)
    for suffix in ("", ".new", ".old"):
        try:
            os.unlink(os.path.join(settings_dir, "settings.dat" + suffix))
        except FileNotFoundError:
            pass
    encoded = {k.encode(): (v.encode() if isinstance(v, str) else v) for k, v in values.items()}
    with open(os.path.join(settings_dir, "settings.dat"), "wb") as f:
        f.write(lt.bencode(encoded))


# What every test run wants: no DHT (nothing to find on loopback), no port
# mapping, no reverse lookups of peers.
QUIET_SETTINGS = {"dht": 0, "upnp": 0, "resolve_peerips": 0, "check_update": 0,
                  # the window asks about the .torrent association at start
                  "check_assoc_on_start": 0}


def libtorrent_seed(cleanup, tracker, infos, save_path, timeout=60):
    """A libtorrent session seeding every torrent_info of `infos` from the
    data under save_path, once it has found that data whole, and given to the
    loopback tracker as its only peer. Returns the session and the handles."""
    ses = lt.session(su.lt_settings())
    cleanup.push(ses.pause)
    handles = [ses.add_torrent({"ti": ti, "save_path": save_path}) for ti in infos]
    deadline = time.monotonic() + timeout
    while any(h.status().num_pieces < ti.num_pieces() for h, ti in zip(handles, infos)):
        su.check(time.monotonic() < deadline, "the libtorrent seed did not find its data")
        time.sleep(0.05)
    tracker.peers = [("127.0.0.1", ses.listen_port())]
    return ses, handles


def ensure_loopback_addresses(cleanup, *ips):
    """swarm_util.add_loopback_addresses for the addresses lo lacks, taken
    away again at the end (this ip reports an address that is already there
    in words swarm_util does not expect, so a second add would fail)."""
    shown = subprocess.run(["ip", "-4", "-o", "addr", "show", "dev", "lo"], capture_output=True, text=True,
                           timeout=10).stdout
    present = {field.split("/")[0] for line in shown.splitlines() for field in line.split()[3:4]}
    for ip in ips:
        if ip not in present:
            su.add_loopback_addresses(ip)
            cleanup.push(lambda ip=ip: subprocess.run(["ip", "addr", "del", f"{ip}/32", "dev", "lo"],
                                                      capture_output=True, timeout=10))


def read_resume(settings_dir):
    """{.torrent path: entry} from resume.dat, or {} when there is none."""
    path = os.path.join(settings_dir, "resume.dat")
    if not os.path.exists(path):
        return {}
    with open(path, "rb") as f:
        decoded = lt.bdecode(f.read())
    su.check(isinstance(decoded, dict), f"resume.dat is not a dictionary: {decoded!r:.200}")
    return {k.decode("utf-8", "replace"): v for k, v in decoded.items()}


def have_pieces(entry, piece_count):
    """Indices set in an entry's `have` bits (least significant bit first)."""
    bits = entry.get(b"have", b"")
    return [i for i in range(piece_count) if i // 8 < len(bits) and (bits[i // 8] >> (i % 8)) & 1]


class HeadlessClient:
    """One run of `corvexia --headless`. Standard error is a pipe, so the
    client prints a status line per torrent every 10 s."""

    def __init__(self, cleanup, program, settings_dir, save_dir, torrents=(), name="corvexia",
                 quit_when_done=False):
        self.name = name
        cmd = [program, "--headless", "--settings-dir", settings_dir, "--save-dir", save_dir]
        if quit_when_done:
            cmd.append("--quit-when-done")
        cmd += list(torrents)
        su.log(f"{name}: {' '.join(cmd[:8])}{' ...' if len(cmd) > 8 else ''}")
        self.started = time.monotonic()
        self.proc = su.spawn(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.history = []
        self.lines = queue.Queue()
        self.port = None
        self.torrent_count = None
        self.listening_at = None
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        cleanup.push(self.close)

    def _read(self):
        for raw in self.proc.stderr:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            now = time.monotonic()
            if self.port is None and (m := LISTENING_RE.match(line)):
                self.port, self.torrent_count = int(m.group(1)), int(m.group(2))
                self.listening_at = now
            self.history.append((now, line))
            self.lines.put((now, line))
        self.lines.put((time.monotonic(), None))

    def wait_for(self, predicate, timeout, what, watch=()):
        """Waits for a line satisfying predicate; fails on time-out, on exit,
        or when a process in `watch` ends. Lines are looked at once."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise su.TestFailure(f"{self.name}: no {what} within {timeout:.0f} s; last: {self.tail()}")
            su.check_alive(watch)
            try:
                _when, line = self.lines.get(timeout=min(left, 0.5))
            except queue.Empty:
                continue
            if line is None:
                self.lines.put((time.monotonic(), None))
                raise su.TestFailure(f"{self.name}: exited ({self.proc.poll()}) before {what}; last: {self.tail()}")
            if predicate(line):
                return line

    def wait_listening(self, timeout=30):
        self.wait_for(lambda l: LISTENING_RE.match(l), timeout, "'listening on port' line")
        return self.port

    def status_batches(self):
        """Status lines grouped by the second they were printed in: one
        batch per 10-second report, [(time, [match, ...])]."""
        batches = []
        for when, line in self.history:
            m = STATUS_RE.match(line)
            if not m:
                continue
            if batches and when - batches[-1][0] < 2.0:
                batches[-1][1].append(m)
            else:
                batches.append((when, [m]))
        return batches

    def wait_exit(self, timeout):
        try:
            code = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise su.TestFailure(f"{self.name}: still running after {timeout:.0f} s; last: {self.tail()}") from None
        self._reader.join(timeout=5)
        return code

    def kill(self):
        self.proc.send_signal(signal.SIGKILL)
        self.proc.wait(timeout=10)
        self._reader.join(timeout=5)

    def terminate(self, grace=30):
        """SIGTERM: the client saves and exits; its status."""
        code = su.stop_process(self.proc, grace=grace)
        self._reader.join(timeout=5)
        return code

    def tail(self, n=6):
        return [l for _t, l in self.history[-n:]]

    def close(self):
        su.stop_process(self.proc, grace=10)


def script_main(script, program, run):
    """The entry of a headless test script: `run(cleanup)` inside the private
    namespace, PASS or FAIL printed, exit status 0, 1 or 2 (usage)."""
    if not program:
        print(f"usage: {script} CORVEXIA", file=sys.stderr)
        sys.exit(2)
    su.require_private_net()

    def body():
        with su.Cleanup() as cleanup:
            run(cleanup)

    su.run_main(body)
