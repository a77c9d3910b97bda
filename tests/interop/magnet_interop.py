#!/usr/bin/python3
"""A magnet link downloaded by `corvexia --headless` from other clients, one
case per run:

    magnet_interop.py CORVEXIA CASE

Cases:
  from_libtorrent    a libtorrent seed named by the link's x.pe; the info
                     dictionary spans two metadata pieces
  from_transmission  a transmission-cli seed found through the link's tr
                     (a loopback tracker that names it)
  from_aria2         an aria2c seed named by the link's x.pe
  bad_metadata       the link names only a raw peer that answers every
                     metadata request with bytes of the right length that
                     are not the info dictionary: it must be dropped; then
                     a libtorrent seed dials the client, which takes the
                     metadata from it and completes
  bad_hash           a link whose info-hash is not 40 hex digits is refused
                     with a message saying so, and nothing is added

The client starts with nothing but the link and --quit-when-done: it must
fetch the metadata, download every piece and exit. The copy is compared by
sha1 with the original, the .torrent it kept in its settings folder must
name the same info-hash, and resume.dat must hold the torrent."""
import os
import socket
import struct
import subprocess
import sys
import threading
import time
import urllib.parse

import libtorrent as lt

import headless_util as hu
import swarm_util as su

PROGRAM = sys.argv[1] if len(sys.argv) > 1 else ""
CASE = sys.argv[2] if len(sys.argv) > 2 else ""
STEP = 90


def payload(cleanup, layout, piece_exp):
    tmp = su.temp_dir(cleanup)
    original = os.path.join(tmp, "original")
    name = "magnet payload"
    su.make_payload(os.path.join(original, name), layout, seed=7)
    torrent = su.make_torrent(os.path.join(original, name), os.path.join(tmp, "t.torrent"), piece_exp=piece_exp)
    return tmp, original, name, torrent


def magnet(facts, name, trackers=(), peers=()):
    parts = [f"xt=urn:btih:{facts['info_hash'].hex()}", "dn=" + urllib.parse.quote(name)]
    parts += ["tr=" + urllib.parse.quote(t, safe="") for t in trackers]
    parts += [f"x.pe={ip}:{port}" for ip, port in peers]
    return "magnet:?" + "&".join(parts)


def run_client(cleanup, tmp, link):
    settings = os.path.join(tmp, "settings")
    down = os.path.join(tmp, "down")
    os.makedirs(down)
    # A port of its own: the cases run beside other clients that may hold the default.
    hu.write_settings(settings, {**hu.QUIET_SETTINGS, "bind_port": su.free_port("0.0.0.0")})
    client = hu.HeadlessClient(cleanup, PROGRAM, settings, down, [link], quit_when_done=True)
    return client, settings, down


def check_result(client, settings, down, original, name, facts, watch=()):
    client.wait_for(lambda l: "metadata received" in l, STEP, "'metadata received' log line", watch=watch)
    code = client.wait_exit(STEP)
    su.check(code == 0, f"corvexia exited with {code}; last: {client.tail()}")
    su.assert_same_files(os.path.join(original, name), os.path.join(down, name), "magnet download")
    kept = [f for f in os.listdir(settings) if f.endswith(".torrent")]
    su.check(len(kept) == 1, f"expected one kept .torrent in the settings folder, found {kept}")
    kept_facts = su.torrent_facts(os.path.join(settings, kept[0]))
    su.check(kept_facts["info_hash"] == facts["info_hash"], "the kept .torrent names another info-hash")
    resume = hu.read_resume(settings)
    su.check(any(p.endswith(kept[0]) for p in resume), f"resume.dat does not hold {kept[0]}: {list(resume)}")
    su.log(f"kept {kept[0]}; resume.dat holds it")


def case_from_libtorrent(cleanup):
    # 40 MiB in 32 KiB pieces: 1280 piece hashes, an info dictionary of two
    # metadata pieces.
    tmp, original, name, torrent = payload(cleanup, [("a.bin", 32 << 20), ("sub/b.bin", 8 << 20)], 15)
    facts = su.torrent_facts(torrent)
    seed = su.LtPeer(cleanup, torrent, original, "libtorrent seed")
    seed.wait_checked()
    client, settings, down = run_client(cleanup, tmp, magnet(facts, name, peers=[("127.0.0.1", seed.port)]))
    check_result(client, settings, down, original, name, facts)


def case_from_transmission(cleanup):
    tmp, original, name, torrent = payload(cleanup, [("a.bin", 3 << 20), ("b.bin", 1 << 20)], 15)
    facts = su.torrent_facts(torrent)
    hu.ensure_loopback_addresses(cleanup, "127.0.0.2")
    seed = su.TransmissionPeer(cleanup, torrent, original, tmp, "127.0.0.2")
    seed.wait_seeding()
    tracker = su.LoopbackTracker(cleanup, [("127.0.0.2", seed.port)])
    client, settings, down = run_client(cleanup, tmp, magnet(facts, name, trackers=[tracker.url]))
    check_result(client, settings, down, original, name, facts, watch=[seed])
    su.check(any("info_hash" in q for q in tracker.announces), "the link's tracker was never asked")


def case_from_aria2(cleanup):
    tmp, original, name, torrent = payload(cleanup, [("a.bin", 3 << 20), ("b.bin", 1 << 20)], 15)
    facts = su.torrent_facts(torrent)
    hu.ensure_loopback_addresses(cleanup, "127.0.0.3")
    port = su.free_port("127.0.0.3")
    log_path = os.path.join(tmp, "aria2c-seed.log")
    cmd = ["aria2c", "--dir", original, "--no-conf", "--enable-dht=false", "--enable-dht6=false",
           "--bt-enable-lpd=false", "--enable-peer-exchange=false", "--bt-exclude-tracker=*",
           "--listen-port", str(port), "--bt-external-ip", "127.0.0.3", "--bt-seed-unverified=false",
           "--check-integrity=true", "--seed-ratio=0.0", "--seed-time=10", "--bt-require-crypto=false",
           "--bt-min-crypto-level=plain", "--summary-interval=0", "--console-log-level=warn",
           "--log", log_path, "--log-level=info", "--interface", "127.0.0.3", torrent]
    su.log(f"aria2c seed: {' '.join(cmd)}")
    seed = Watched("aria2c seed", cmd, tmp)
    cleanup.push(seed.close)
    # Its check must be done before it answers: its log says when it seeds.
    deadline = time.monotonic() + 60
    while b"Seeder state" not in seed.log(log_path):
        su.check(time.monotonic() < deadline, "aria2c seed: not seeding after 60 s: "
                 + seed.log(log_path)[-3000:].decode("utf-8", "replace"))
        su.check_alive([seed])
        time.sleep(0.2)
    client, settings, down = run_client(cleanup, tmp, magnet(facts, name, peers=[("127.0.0.3", port)]))
    check_result(client, settings, down, original, name, facts, watch=[seed])


class BadMetadataPeer:
    """Accepts one connection, offers the metadata extension with the right
    size and answers each request with wrong bytes of the right length.
    Records the requests it answered and whether the client hung up."""

    def __init__(self, cleanup, ip, info_hash, size):
        self.info_hash, self.size = info_hash, size
        self.answered = 0
        self.dropped = threading.Event()
        self.server = socket.socket()
        self.server.bind((ip, 0))
        self.server.listen(1)
        self.port = self.server.getsockname()[1]
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()
        cleanup.push(self.server.close)

    @staticmethod
    def _read(conn, n):
        data = b""
        while len(data) < n:
            chunk = conn.recv(n - len(data))
            if not chunk:
                raise EOFError
            data += chunk
        return data

    def _send(self, conn, msg_id, payload):
        conn.sendall(struct.pack(">IB", len(payload) + 1, msg_id) + payload)

    def _serve(self):
        conn, _ = self.server.accept()
        conn.settimeout(120)
        try:
            self._read(conn, 68)
            reserved = bytearray(8)
            reserved[5] = 0x10
            conn.sendall(b"\x13BitTorrent protocol" + bytes(reserved) + self.info_hash + b"-XX0001-badmetadata!")
            self._send(conn, 20, b"\x00" + lt.bencode({b"m": {b"ut_metadata": 3}, b"metadata_size": self.size}))
            their_id = 0
            while True:
                length = struct.unpack(">I", self._read(conn, 4))[0]
                if length == 0:
                    continue
                body = self._read(conn, length)
                if body[0] != 20:
                    continue
                if body[1] == 0:
                    their_id = lt.bdecode(body[2:]).get(b"m", {}).get(b"ut_metadata", 0)
                elif body[1] == 3 and their_id:
                    piece = lt.bdecode(body[2:])[b"piece"]
                    n = min(16384, self.size - piece * 16384)
                    head = lt.bencode({b"msg_type": 1, b"piece": piece, b"total_size": self.size})
                    self._send(conn, 20, bytes([their_id]) + head + b"\xAA" * n)
                    self.answered += 1
        except (EOFError, OSError):
            self.dropped.set()
        finally:
            conn.close()


def case_bad_metadata(cleanup):
    # One metadata piece: the wrong one is the whole dictionary.
    tmp, original, name, torrent = payload(cleanup, [("a.bin", 3 << 20), ("b.bin", 1 << 20)], 15)
    facts = su.torrent_facts(torrent)
    with open(torrent, "rb") as f:
        data = f.read()
    info_size = len(data) - (data.index(b"4:infod") + 6) - 1
    hu.ensure_loopback_addresses(cleanup, "127.0.0.2")
    bad = BadMetadataPeer(cleanup, "127.0.0.2", facts["info_hash"], info_size)
    seed = su.LtPeer(cleanup, torrent, original, "libtorrent seed")
    seed.wait_checked()
    client, settings, down = run_client(cleanup, tmp, magnet(facts, name, peers=[("127.0.0.2", bad.port)]))
    port = client.wait_listening()
    su.check(bad.dropped.wait(60), "the peer that sent a wrong info dictionary was not dropped")
    su.check(bad.answered >= 1, "the raw peer was never asked for metadata")
    su.log(f"the raw peer answered {bad.answered} request(s) with wrong bytes and was dropped")
    seed.connect("127.0.0.1", port)
    check_result(client, settings, down, original, name, facts)


class Watched:
    """A program the test started, as swarm_util.check_alive watches it."""

    def __init__(self, name, cmd, workdir):
        self.name = name
        self._out = open(os.path.join(workdir, name.replace(" ", "-") + ".out"), "wb")
        self.proc = su.spawn(cmd, stdout=self._out, stderr=subprocess.STDOUT, cwd=workdir)

    @staticmethod
    def log(path):
        try:
            with open(path, "rb") as f:
                return f.read()
        except OSError:
            return b""

    def close(self):
        su.stop_process(self.proc)
        self._out.close()


def case_bad_hash(cleanup):
    tmp = su.temp_dir(cleanup)
    link = "magnet:?xt=urn:btih:" + "ab" * 19 + "zz&dn=broken"
    client, settings, _down = run_client(cleanup, tmp, link)
    client.wait_for(lambda l: "Unable to add the magnet link" in l and "info-hash" in l, 30, "refusal of the link")
    code = client.wait_exit(30)
    su.check(code != 0, "corvexia exited with 0 although its only link was refused")
    su.check(not [f for f in os.listdir(settings) if f.endswith(".torrent")], "a .torrent was kept")


CASES = {"from_libtorrent": case_from_libtorrent, "from_transmission": case_from_transmission,
         "from_aria2": case_from_aria2, "bad_metadata": case_bad_metadata, "bad_hash": case_bad_hash}

if __name__ == "__main__":
    if CASE not in CASES:
        print(f"usage: {sys.argv[0]} CORVEXIA {{{'|'.join(CASES)}}}", file=sys.stderr)
        sys.exit(2)
    hu.script_main(sys.argv[0], PROGRAM, CASES[CASE])
