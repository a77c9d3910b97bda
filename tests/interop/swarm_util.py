"""Shared pieces of the peer interop tests and the swarm benchmark: payloads
and torrents, the `swarm` command's output read against a deadline, and the
other programs a swarm test runs (libtorrent sessions, transmission-cli,
aria2c, a loopback tracker). Everything started here is stopped by the
`Cleanup` stack, so a failing test leaves no process or file behind."""
import hashlib
import http.server
import ipaddress
import json
import os
import queue
import random
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

import libtorrent as lt

SKIP = 77  # CTest's SKIP_RETURN_CODE for these tests
HERE = os.path.dirname(os.path.abspath(__file__))
REFERENCE_CLIENT = os.path.join(HERE, "peer_reference_client.py")

# Odd sizes on purpose: a file smaller than one 16 KiB block, files that end
# inside a piece, one that spans many pieces, one exactly a piece long.
MULTI_FILE_LAYOUT = [
    ("a/tiny.txt", 1000),
    ("a/odd.bin", 70001),
    ("b/c/big.bin", 2 * 1024 * 1024 + 12345),
    ("b/piece.bin", 32768),
    ("docs/empty.txt", 0),  # no piece holds a byte of it: each client must make it itself
    ("z last.dat", 777777),
]
PIECE_EXP = 15  # 32 KiB pieces


class TestFailure(Exception):
    pass


def check(cond, msg):
    if not cond:
        raise TestFailure(msg)


def log(msg):
    print(f"[{time.strftime('%H:%M:%S')}] {msg}", flush=True)


def require_private_net():
    """Refuse to open sockets (or touch lo) outside the private namespace."""
    if os.environ.get("CORVEXIA_IN_PRIVATE_NET") != "1":
        print("not inside a private network namespace: run through scripts/in-private-net", file=sys.stderr)
        sys.exit(SKIP)


def client_command(client):
    """The client under test is an executable or a python script obeying the
    same contract (the reference client)."""
    return ["/usr/bin/python3", client] if client.endswith(".py") else [client]


# --- cleanup -----------------------------------------------------------------

class Cleanup:
    """A stack of undo actions run in reverse order, each at most once, even
    when an earlier one fails."""

    def __init__(self):
        self._actions = []

    def push(self, fn):
        self._actions.append(fn)
        return fn

    def run(self):
        while self._actions:
            fn = self._actions.pop()
            try:
                fn()
            except Exception as e:  # noqa: BLE001 - keep undoing the rest
                print(f"cleanup: {e!r}", file=sys.stderr)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.run()
        return False


def temp_dir(cleanup, prefix="cx-swarm-"):
    path = tempfile.mkdtemp(prefix=prefix, dir="/tmp")
    cleanup.push(lambda: shutil.rmtree(path, ignore_errors=True))
    return path


def spawn(cmd, **kwargs):
    """Starts a program that gets SIGKILL when this process dies, so a test
    killed by a CTest time-out leaves nothing running (setpriv sets the
    parent-death signal, which survives its exec)."""
    return subprocess.Popen(["setpriv", "--pdeathsig", "KILL", "--"] + list(cmd), stdin=subprocess.DEVNULL, **kwargs)


def exit_on_sigterm():
    """SIGTERM unwinds like an exception, so the Cleanup stacks run."""
    def handler(_sig, _frame):
        raise SystemExit(143)
    signal.signal(signal.SIGTERM, handler)


def stop_process(proc, grace=5.0):
    """SIGTERM, then SIGKILL after the grace time; returns the exit code."""
    if proc.poll() is None:
        try:
            proc.send_signal(signal.SIGTERM)
            proc.wait(timeout=grace)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait(timeout=10)
    return proc.returncode


# --- payloads and torrents ------------------------------------------------------

def write_random_file(path, size, rnd):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        left = size
        while left:
            n = min(left, 1 << 20)
            f.write(rnd.randbytes(n))
            left -= n


def make_payload(root, layout, seed=1):
    """Writes the files of `layout` ([(relative path, size)]) under root."""
    rnd = random.Random(seed)
    for rel, size in layout:
        write_random_file(os.path.join(root, rel), size, rnd)


def make_torrent(source, out, piece_exp=PIECE_EXP, announce="http://127.0.0.1:9/announce"):
    subprocess.run(["mktorrent", "-l", str(piece_exp), "-a", announce, "-o", out, source],
                   check=True, capture_output=True, timeout=600)
    return out


def file_digests(root):
    """{relative path: sha1 hex} of every regular file under root."""
    digests = {}
    for dirpath, _dirs, files in os.walk(root):
        for name in files:
            full = os.path.join(dirpath, name)
            h = hashlib.sha1()
            with open(full, "rb") as f:
                for chunk in iter(lambda: f.read(1 << 20), b""):
                    h.update(chunk)
            digests[os.path.relpath(full, root)] = h.hexdigest()
    return digests


def assert_same_files(original_root, copy_root, what):
    want = file_digests(original_root)
    got = file_digests(copy_root) if os.path.isdir(copy_root) else {}
    for rel in sorted(want):
        check(rel in got, f"{what}: {rel} is missing")
        check(got[rel] == want[rel], f"{what}: {rel} differs (sha1 {got[rel]} instead of {want[rel]})")
    extra = sorted(set(got) - set(want))
    check(not extra, f"{what}: unexpected files {extra}")
    log(f"{what}: {len(want)} files identical to the original")


def torrent_facts(path):
    ti = lt.torrent_info(path)
    return {"info_hash": bytes.fromhex(str(ti.info_hash())), "pieces": ti.num_pieces(),
            "piece_length": ti.piece_length(), "total": ti.total_size(), "name": ti.name(), "ti": ti}


def copy_pieces(torrent, src_root, dst_root, keep):
    """Makes a partial copy: the files of the torrent under dst_root, holding
    the bytes of the pieces for which keep(index) is true and zeros elsewhere
    (zeros fail the piece hash, so those pieces count as missing)."""
    ti = lt.torrent_info(torrent)
    fs = ti.files()
    plen = ti.piece_length()
    for i in range(fs.num_files()):
        rel = fs.file_path(i)
        size = fs.file_size(i)
        start = fs.file_offset(i)
        os.makedirs(os.path.dirname(os.path.join(dst_root, rel)) or dst_root, exist_ok=True)
        with open(os.path.join(src_root, rel), "rb") as src, open(os.path.join(dst_root, rel), "wb") as dst:
            pos = 0
            while pos < size:
                piece = (start + pos) // plen
                piece_end = (piece + 1) * plen - start
                n = min(size, piece_end) - pos
                data = src.read(n)
                dst.write(data if keep(piece) else bytes(n))
                pos += n


# --- the client under test --------------------------------------------------------

PROGRESS_RE = re.compile(r"^progress (\d+)/(\d+) pieces down (\d+) up (\d+) peers (\d+)$")
LISTENING_RE = re.compile(r"^listening (\d+)$")
TOTALS_RE = re.compile(r"^uploaded (\d+) downloaded (\d+)$")


class SwarmClient:
    """One `swarm` run of the client under test. Every stdout line is checked
    against the output format as it arrives; malformed lines fail the test."""

    def __init__(self, cleanup, client, torrent, data_dir, name, port=0, bind=None, peers=(), seed_time=-1,
                 timeout=100, extra=()):
        self.name = name
        cmd = client_command(client) + ["swarm", torrent, data_dir, "--port", str(port)]
        if bind:
            cmd += ["--bind", bind]
        for p in peers:
            cmd += ["--peer", p]
        cmd += ["--seed-time", str(seed_time), "--timeout", str(timeout)] + list(extra)
        fd, self.stderr_path = tempfile.mkstemp(prefix=f"cx-{name.replace(' ', '-')}-stderr-", dir="/tmp")
        self._stderr = os.fdopen(fd, "wb")
        log(f"{name}: {' '.join(cmd)}")
        self.started = time.monotonic()
        self.proc = spawn(cmd, stdout=subprocess.PIPE, stderr=self._stderr)
        self.lines = queue.Queue()
        self.history = []
        self.bad_lines = []
        self.port = None
        self.listening_at = None
        self.complete_at = None
        self.totals = None
        self.last_progress = None
        self.exit_code = None
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        cleanup.push(self.close)

    def _read(self):
        for raw in self.proc.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            now = time.monotonic()
            self.history.append((now, line))
            self._classify(line, now)
            self.lines.put((now, line))
        self.lines.put((time.monotonic(), None))

    def _classify(self, line, now):
        if m := LISTENING_RE.match(line):
            if self.port is not None:
                self.bad_lines.append("second 'listening'")
            self.port = int(m.group(1))
            self.listening_at = now
        elif m := PROGRESS_RE.match(line):
            self.last_progress = tuple(int(x) for x in m.groups())
            if self.last_progress[0] > self.last_progress[1]:
                self.bad_lines.append(line)
        elif line == "complete":
            if self.complete_at is None:
                self.complete_at = now
            else:
                self.bad_lines.append("second 'complete'")
        elif m := TOTALS_RE.match(line):
            self.totals = (int(m.group(1)), int(m.group(2)))
        else:
            self.bad_lines.append(line)

    def wait_for(self, predicate, timeout, what, watch=()):
        """Waits until predicate(line) holds for a line; fails on exit or
        time-out, or at once when a process in `watch` ends. Lines already
        seen are not looked at again."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TestFailure(f"{self.name}: no {what} within {timeout:.0f} s; last: {self.tail()}")
            check_alive(watch)
            try:
                _when, line = self.lines.get(timeout=min(left, 0.5))
            except queue.Empty:
                continue
            if line is None:
                self.lines.put((time.monotonic(), None))
                try:
                    code = self.proc.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    code = "still running, output closed"
                raise TestFailure(f"{self.name}: exited ({code}) before {what}; last: {self.tail()}")
            if predicate(line):
                return line

    def wait_listening(self, timeout=20):
        self.wait_for(lambda l: LISTENING_RE.match(l), timeout, "'listening PORT' line")
        check(0 < self.port < 65536, f"{self.name}: listening on port {self.port}")
        return self.port

    def wait_complete(self, timeout, watch=()):
        self.wait_for(lambda l: l == "complete", timeout, "'complete' line", watch)
        return self.complete_at - self.started

    def wait_exit(self, timeout):
        try:
            self.exit_code = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise TestFailure(f"{self.name}: still running after {timeout:.0f} s") from None
        self._reader.join(timeout=5)
        return self.exit_code

    def stop(self):
        """SIGTERM (a seed run ends with status 0), then wait for its totals."""
        self.exit_code = stop_process(self.proc, grace=10)
        self._reader.join(timeout=5)
        return self.exit_code

    def tail(self, n=4):
        lines = [l for _t, l in self.history[-n:]]
        try:
            with open(self.stderr_path, "rb") as f:
                err = f.read()[-600:].decode("utf-8", "replace").strip()
        except OSError:
            err = ""
        return f"stdout {lines} stderr {err!r}"

    def check_output(self):
        check(not self.bad_lines, f"{self.name}: lines outside the output format: {self.bad_lines[:5]}")

    def close(self):
        stop_process(self.proc, grace=5)
        self._stderr.close()
        try:
            os.unlink(self.stderr_path)
        except OSError:
            pass


def check_alive(watch):
    """Fails at once when one of the programs a wait depends on has exited
    (a crashed seed would otherwise show up only as a time-out)."""
    for other in watch:
        code = other.proc.poll()
        if code is not None:
            raise TestFailure(f"{other.name} exited with status {code} meanwhile; {other.tail()}")


def check_finished_run(client, pieces, expect_down=None, expect_up_min=None):
    """After a run ended: the format held, the last progress line counts every
    piece, and the totals agree with what was moved."""
    client.check_output()
    check(client.totals is not None, f"{client.name}: no 'uploaded N downloaded N' line at exit")
    check(client.last_progress is not None, f"{client.name}: no progress line")
    up, down = client.totals
    log(f"{client.name}: exit {client.exit_code}, uploaded {up} downloaded {down}, last {client.last_progress}")
    if expect_down is not None:
        check(down >= expect_down, f"{client.name}: reports {down} bytes downloaded, expected at least {expect_down}")
        # Some waste (end-game duplicates) is fine; several times the payload is not.
        check(down <= 2 * expect_down + (1 << 20), f"{client.name}: reports {down} bytes downloaded for {expect_down}")
    if expect_up_min is not None:
        check(up >= expect_up_min, f"{client.name}: reports {up} bytes uploaded, expected at least {expect_up_min}")


# --- libtorrent ------------------------------------------------------------------

def lt_settings(bind="127.0.0.1", port=0):
    return {
        "listen_interfaces": f"{bind}:{port}",
        # Outgoing connections leave from the same address: a client that
        # keeps one connection per address tells peers apart by it.
        "outgoing_interfaces": bind,
        "enable_dht": False, "enable_lsd": False, "enable_upnp": False, "enable_natpmp": False,
        "enable_outgoing_utp": False, "enable_incoming_utp": False,
        "allow_multiple_connections_per_ip": True,
        "out_enc_policy": 2,  # plain handshake on outgoing connections
        "alert_mask": (lt.alert.category_t.error_notification | lt.alert.category_t.peer_notification
                       | lt.alert.category_t.connect_notification),
        "user_agent": "interop-libtorrent",
    }


class LtPeer:
    """A libtorrent session in this process holding one torrent."""

    def __init__(self, cleanup, torrent, save_path, name, bind="127.0.0.1", settings=None):
        self.name = name
        self.ses = lt.session({**lt_settings(bind), **(settings or {})})
        atp = lt.add_torrent_params()
        atp.ti = lt.torrent_info(torrent)
        atp.save_path = save_path
        self.total = atp.ti.num_pieces()
        self.handle = self.ses.add_torrent(atp)
        self.alerts = []
        cleanup.push(self.close)
        self._closed = False

    @property
    def port(self):
        return self.ses.listen_port()

    def wait_checked(self, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            st = self.handle.status()
            if st.state not in (lt.torrent_status.checking_files, lt.torrent_status.checking_resume_data):
                return st
            time.sleep(0.05)
        raise TestFailure(f"{self.name}: still checking after {timeout} s")

    def connect(self, ip, port):
        self.handle.connect_peer((ip, port))

    def pieces_have(self):
        return self.handle.status().num_pieces

    def drain_alerts(self):
        for a in self.ses.pop_alerts():
            self.alerts.append(a.message())
        return self.alerts

    def wait_seeding(self, timeout, redial=None, watch=()):
        """Waits for every piece; redial (ip, port) now and then, since the
        other side may have been slow to listen or may have dropped us."""
        deadline = time.monotonic() + timeout
        last_dial = 0.0
        while time.monotonic() < deadline:
            check_alive(watch)
            st = self.handle.status()
            if st.num_pieces == self.total and st.state not in (lt.torrent_status.checking_files,):
                return st
            if redial and time.monotonic() - last_dial > 3 and st.num_peers == 0:
                self.connect(*redial)
                last_dial = time.monotonic()
            self.drain_alerts()
            time.sleep(0.1)
        st = self.handle.status()
        # The tracker in the torrent is a dead loopback port: its complaints are noise.
        peer_alerts = [a for a in self.drain_alerts() if "/announce)" not in a]
        raise TestFailure(f"{self.name}: {st.num_pieces}/{self.total} pieces after {timeout} s, "
                          f"{st.num_peers} peers; alerts {peer_alerts[-6:]}")

    def close(self):
        if not self._closed:
            self._closed = True
            self.ses.pause()
            self.ses.remove_torrent(self.handle)
            del self.ses


# --- the loopback tracker ----------------------------------------------------------

class LoopbackTracker:
    """Answers every announce with a compact peer list naming `peers`
    ([(ip, port)]). Records the announces it saw."""

    def __init__(self, cleanup, peers, bind="127.0.0.1"):
        self.peers = list(peers)
        self.announces = []
        tracker = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):  # noqa: N802 - the stdlib's name
                query = urllib.parse.urlparse(self.path).query
                tracker.announces.append(urllib.parse.parse_qs(query))
                compact = b"".join(socket.inet_aton(ip) + struct.pack(">H", port) for ip, port in tracker.peers)
                body = b"d8:intervali30e12:min intervali5e5:peers%d:%se" % (len(compact), compact)
                self.send_response(200)
                self.send_header("Content-Type", "text/plain")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *_args):
                pass

        self.server = http.server.ThreadingHTTPServer((bind, 0), Handler)
        self.url = f"http://{bind}:{self.server.server_address[1]}/announce"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()
        cleanup.push(self.close)

    def close(self):
        self.server.shutdown()
        self.server.server_close()


# --- transmission-cli ----------------------------------------------------------------

def add_loopback_addresses(*ips):
    """Adds addresses to lo. Only ever inside the private namespace: the
    address stays until the namespace goes (another test may share it)."""
    require_private_net()
    for ip in ips:
        ipaddress.IPv4Address(ip)
        r = subprocess.run(["ip", "addr", "add", f"{ip}/32", "dev", "lo"], capture_output=True, timeout=10)
        # Already there (left by an earlier test in this namespace): fine.
        if r.returncode != 0 and b"File exists" not in r.stderr and b"already assigned" not in r.stderr:
            raise TestFailure(f"cannot add {ip} to lo: {r.stderr.decode().strip()}")


def free_port(ip):
    with socket.socket() as s:
        s.bind((ip, 0))
        return s.getsockname()[1]


class TransmissionPeer:
    """transmission-cli with its own settings folder; it seeds once its data
    checks out and keeps running until stopped."""

    def __init__(self, cleanup, torrent, data_dir, workdir, bind_ip, name="transmission"):
        self.name = name
        self.port = free_port(bind_ip)
        config = os.path.join(workdir, "transmission-config")
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "settings.json"), "w") as f:
            json.dump({
                "bind-address-ipv4": bind_ip, "bind-address-ipv6": "::1",
                "peer-port": self.port, "peer-port-random-on-start": False,
                "dht-enabled": False, "lpd-enabled": False, "pex-enabled": False, "utp-enabled": False,
                "port-forwarding-enabled": False, "encryption": 0, "blocklist-enabled": False,
                "message-level": 2, "rpc-enabled": False, "start-added-torrents": True,
            }, f)
        self.log_path = os.path.join(workdir, "transmission.log")
        self._log = open(self.log_path, "wb")
        cmd = ["transmission-cli", "-g", config, "-w", data_dir, "-p", str(self.port), "-et", "-M", "-D", "-U", torrent]
        log(f"{name}: {' '.join(cmd)}")
        self.proc = spawn(cmd, stdout=self._log, stderr=subprocess.STDOUT, cwd=workdir)
        cleanup.push(self.close)

    def wait_seeding(self, timeout=60):
        """transmission-cli prints 'Seeding' in its status line once the
        check found every piece."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            check(self.proc.poll() is None, f"{self.name} exited: {self.tail()}")
            with open(self.log_path, "rb") as f:
                if b"Seeding" in f.read():
                    return
            time.sleep(0.2)
        raise TestFailure(f"{self.name}: not seeding after {timeout} s: {self.tail()}")

    def tail(self):
        with open(self.log_path, "rb") as f:
            data = f.read()
        return data[-800:].decode("utf-8", "replace").replace("\r", "\n")

    def close(self):
        stop_process(self.proc)
        self._log.close()


# --- aria2c --------------------------------------------------------------------------

class Aria2Leecher:
    """aria2c downloading through a tracker (it takes peers from nowhere
    else); it exits 0 once every piece checked out."""

    def __init__(self, cleanup, torrent, data_dir, tracker_url, workdir, bind_ip="127.0.0.1", name="aria2c",
                 require_crypto=False, seed_time=0):
        self.name = name
        self.log_path = os.path.join(workdir, f"{name}.log")
        self.port = free_port(bind_ip)
        crypto = ["--bt-require-crypto=true"] if require_crypto else ["--bt-require-crypto=false",
                                                                      "--bt-min-crypto-level=plain"]
        cmd = ["aria2c", "--dir", data_dir, "--no-conf", "--enable-dht=false", "--enable-dht6=false",
               "--bt-enable-lpd=false", "--enable-peer-exchange=false", "--bt-tracker", tracker_url,
               "--bt-exclude-tracker=*", "--listen-port", str(self.port), "--bt-external-ip", bind_ip,
               f"--seed-time={seed_time}"] + crypto + [
               "--file-allocation=none", "--summary-interval=0", "--console-log-level=warn",
               "--log", self.log_path, "--log-level=info", "--bt-tracker-interval=5",
               "--bt-stop-timeout=100", "--check-integrity=true", torrent]
        log(f"{name}: {' '.join(cmd)}")
        self.out_path = os.path.join(workdir, f"{name}.out")
        self._out = open(self.out_path, "wb")
        self.proc = spawn(cmd, stdout=self._out, stderr=subprocess.STDOUT, cwd=workdir)
        cleanup.push(self.close)

    def wait(self, timeout, watch=()):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            code = self.proc.poll()
            if code is not None:
                return code
            check_alive(watch)
            time.sleep(0.2)
        raise TestFailure(f"{self.name}: not finished after {timeout} s: {self.tail()}")

    def tail(self):
        parts = []
        for p in (self.out_path, self.log_path):
            try:
                with open(p, "rb") as f:
                    parts.append(f.read()[-1000:].decode("utf-8", "replace"))
            except OSError:
                pass
        return "\n".join(parts)

    def close(self):
        stop_process(self.proc)
        self._out.close()


# --- running a test -----------------------------------------------------------------

def run_main(fn):
    """Runs fn(); prints PASS/FAIL with the reason; exit status 0/1."""
    exit_on_sigterm()
    started = time.monotonic()
    try:
        fn()
    except TestFailure as e:
        print(f"FAIL after {time.monotonic() - started:.1f} s: {e}", flush=True)
        sys.exit(1)
    print(f"PASS in {time.monotonic() - started:.1f} s", flush=True)
    sys.exit(0)
