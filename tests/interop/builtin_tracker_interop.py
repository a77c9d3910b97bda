#!/usr/bin/python3
"""Real clients meet through the built-in tracker:

    builtin_tracker_interop.py CORVEXIA

corvexia --headless runs with bt.enable_tracker on and no torrents, so its
listening port is only a tracker here. A transmission-cli seed
(127.0.0.4), a libtorrent leecher (127.0.0.2) and aria2c (127.0.0.3)
announce to http://127.0.0.1:PORT/announce and find each other nowhere else
(no DHT, no local discovery, no exchange of peers); both leechers must end
with exact copies. Announces of our own must then name both seeds, and a
scrape must get the 401 reply."""
import os
import secrets
import socket
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import headless_util as hu  # noqa: E402
import swarm_util as su  # noqa: E402

import libtorrent as lt  # noqa: E402

CORVEXIA = sys.argv[1] if len(sys.argv) > 1 else ""
LT_IP, ARIA_IP, TR_IP = "127.0.0.2", "127.0.0.3", "127.0.0.4"


def http_get(port, path, timeout=10):
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(f"GET {path} HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n".encode())
        data = b""
        while chunk := s.recv(65536):
            data += chunk
    return data


PROBE_ID = secrets.token_bytes(20)


def announce(port, info_hash, event=""):
    """Our own announce as a leecher (port 1, never dialled for long)."""
    query = urllib.parse.urlencode({"info_hash": info_hash, "peer_id": PROBE_ID, "port": 1,
                                    "uploaded": 0, "downloaded": 0, "left": 1, "event": event})
    reply = http_get(port, "/announce?" + query)
    head, _, body = reply.partition(b"\r\n\r\n")
    su.check(head.startswith(b"HTTP/1.1 200 OK"), f"announce reply: {reply[:200]!r}")
    decoded = lt.bdecode(body)
    su.check(isinstance(decoded, dict) and b"peers" in decoded, f"announce body: {body[:300]!r}")
    return decoded


def run(cleanup):
    hu.ensure_loopback_addresses(cleanup, LT_IP, ARIA_IP, TR_IP)
    tmp = su.temp_dir(cleanup, prefix="cx-builtin-tracker-")
    settings_dir = os.path.join(tmp, "settings")
    port = su.free_port("127.0.0.1")
    hu.write_settings(settings_dir, {**hu.QUIET_SETTINGS, "bt.enable_tracker": 1, "bind_port": port})
    client = hu.HeadlessClient(cleanup, CORVEXIA, settings_dir, os.path.join(tmp, "save"))
    su.check(client.wait_listening() == port, f"listening on {client.port}, not {port}")

    url = f"http://127.0.0.1:{port}/announce"
    original = os.path.join(tmp, "original")
    su.make_payload(original, [("tracked/a.bin", 1_500_000), ("tracked/b.bin", 700_001)], seed=7)
    torrent = su.make_torrent(os.path.join(original, "tracked"), os.path.join(tmp, "t.torrent"), announce=url)
    info_hash = lt.torrent_info(torrent).info_hashes().v1.to_bytes()

    # transmission-cli seeds: it does not dial loopback addresses a tracker
    # names, but it announces and is dialled like any peer.
    tr_work = os.path.join(tmp, "tr-work")
    os.makedirs(tr_work)
    transmission = su.TransmissionPeer(cleanup, torrent, original, tr_work, TR_IP)
    transmission.wait_seeding(timeout=60)
    # The interval is 600 s: a leecher that announced before the seed would
    # hear of it only then. Start them once the tracker lists the seed, and
    # take our probe out of the lists again ("stopped" peers are not handed
    # out).
    deadline = time.monotonic() + 30
    while transmission.port not in {p[b"port"] for p in announce(port, info_hash)[b"peers"]}:
        su.check(time.monotonic() < deadline, f"transmission never reached the tracker: {transmission.tail()}")
        time.sleep(0.5)
    announce(port, info_hash, "stopped")

    lt_dir, aria_dir, aria_work = (os.path.join(tmp, d) for d in ("libtorrent", "aria2c", "aria-work"))
    for d in (lt_dir, aria_dir, aria_work):
        os.makedirs(d)
    watch = [client]
    leecher = su.LtPeer(cleanup, torrent, lt_dir, "libtorrent", bind=LT_IP)
    aria = su.Aria2Leecher(cleanup, torrent, aria_dir, url, aria_work, bind_ip=ARIA_IP)
    leecher.wait_seeding(120, watch=watch)
    code = aria.wait(120, watch=watch)
    su.check(code == 0, f"aria2c exited {code}: {aria.tail()}")
    su.assert_same_files(os.path.join(original, "tracked"), os.path.join(aria_dir, "tracked"), "aria2c copy")
    su.assert_same_files(os.path.join(original, "tracked"), os.path.join(lt_dir, "tracked"), "libtorrent copy")

    # The store kept who announced: both seeds now (aria2c left with
    # "stopped", which keeps it listed until it expires but not handed out).
    leecher.handle.force_reannounce()
    deadline = time.monotonic() + 30
    while True:
        peers = announce(port, info_hash)[b"peers"]
        ports = {p[b"port"] for p in peers}
        if {leecher.port, transmission.port} <= ports:
            break
        su.check(time.monotonic() < deadline, f"the tracker names {sorted(ports)}, not libtorrent "
                 f"{leecher.port} and transmission {transmission.port}")
        time.sleep(0.5)
    for p in peers:
        su.check(len(p[b"peer id"]) == 20 and p[b"ip"].startswith(b"127."), f"bad peer entry {p!r}")
    su.check(http_get(port, "/scrape?info_hash=x").startswith(b"HTTP/1.1 401 Unauthorized\r\n"),
             "a scrape did not get the 401 reply")
    su.check(client.proc.poll() is None, "the client exited")
    su.log(f"tracker at port {port} named ports {sorted(ports)}")


hu.script_main(__file__, CORVEXIA, run)
