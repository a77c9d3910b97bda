#!/usr/bin/python3
"""The extension protocol against libtorrent, one case per run:

    peer_extensions_interop.py CLIENT CASE

Cases:
  metadata_to_libtorrent  CLIENT seeds a torrent; a libtorrent session that
                          knows only a magnet link of it (no tracker, no DHT,
                          no local discovery) and the seed's address fetches
                          the info dictionary from the seed and then the data
  pex_from_libtorrent     libtorrent A (no data, download held to 16 KiB/s)
                          is connected to libtorrent seed B; CLIENT is told
                          of A only. It must learn of B through A's peer
                          exchange, dial it and complete
  pex_to_libtorrent       CLIENT A (half the data, download held to 16 KiB/s)
                          downloads from CLIENT seed B; a libtorrent leecher
                          told of A only must learn of B through A's peer
                          exchange (libtorrent records where it heard of a
                          peer) and complete
Every copy is compared by sha1 with the original. Each address is its own
127.0.0.x, since a client keeps one record per address."""
import os
import re
import sys
import time

import libtorrent as lt

import swarm_util as su

CLIENT = sys.argv[1] if len(sys.argv) > 1 else ""
CASE = sys.argv[2] if len(sys.argv) > 2 else ""
STEP = 90


def payload(cleanup, layout, seed, piece_exp=su.PIECE_EXP):
    tmp = su.temp_dir(cleanup)
    original = os.path.join(tmp, "original")
    name = "ext payload"
    su.make_payload(os.path.join(original, name), layout, seed=seed)
    torrent = su.make_torrent(os.path.join(original, name), os.path.join(tmp, "t.torrent"), piece_exp=piece_exp)
    return tmp, original, name, torrent


def folder(tmp, label):
    path = os.path.join(tmp, label)
    os.makedirs(path)
    return path


def info_bytes(torrent):
    """The info dictionary exactly as the file holds it."""
    with open(torrent, "rb") as f:
        data = f.read()
    start = data.index(b"4:infod") + 6
    return data[start:-1]


def case_metadata_to_libtorrent(cleanup):
    # 34 MiB in 32 KiB pieces: an info dictionary of more than one 16 KiB
    # metadata piece, so the last, shorter piece is served too.
    layout = su.MULTI_FILE_LAYOUT + [("big/all.bin", 34 << 20)]
    tmp, original, name, torrent = payload(cleanup, layout, seed=21)
    facts = su.torrent_facts(torrent)
    info = info_bytes(torrent)
    pieces = (len(info) + 16383) // 16384
    su.log(f"info dictionary {len(info)} bytes: {pieces} metadata pieces")
    su.check(pieces >= 2, "the info dictionary should span several metadata pieces")
    seed_dir = folder(tmp, "seed")
    su.copy_pieces(torrent, original, seed_dir, lambda _i: True)
    seed = su.SwarmClient(cleanup, CLIENT, torrent, seed_dir, "seed", bind="127.0.0.1", seed_time=-1,
                          timeout=STEP, extra=["--log"])
    port = seed.wait_listening()
    seed.wait_complete(60)

    ses = lt.session(su.lt_settings("127.0.0.2"))
    magnet = f"magnet:?xt=urn:btih:{facts['info_hash'].hex()}&dn=ext"
    atp = lt.parse_magnet_uri(magnet)
    leech_dir = folder(tmp, "lt-leech")
    atp.save_path = leech_dir
    handle = ses.add_torrent(atp)
    cleanup.push(lambda: ses.remove_torrent(handle))
    su.check(not handle.status().has_metadata, "libtorrent has the metadata before asking anybody")
    started = time.monotonic()
    deadline = started + STEP
    last_dial = 0.0
    while not handle.status().has_metadata:
        su.check(time.monotonic() < deadline, f"libtorrent got no metadata within {STEP} s; {seed.tail()}")
        su.check_alive([seed])
        if time.monotonic() - last_dial > 3 and handle.status().num_peers == 0:
            handle.connect_peer(("127.0.0.1", port))
            last_dial = time.monotonic()
        time.sleep(0.05)
    took = time.monotonic() - started
    ti = handle.torrent_file()
    su.check(bytes(ti.info_section()) == info, "the metadata libtorrent received differs from the torrent's info dictionary")
    su.log(f"libtorrent had the {len(info)}-byte info dictionary after {took:.2f} s")
    while handle.status().num_pieces < facts["pieces"]:
        su.check(time.monotonic() < deadline, f"libtorrent has {handle.status().num_pieces}/{facts['pieces']} pieces "
                                              f"after {STEP} s")
        su.check_alive([seed])
        if time.monotonic() - last_dial > 3 and handle.status().num_peers == 0:
            handle.connect_peer(("127.0.0.1", port))
            last_dial = time.monotonic()
        time.sleep(0.1)
    su.log(f"libtorrent complete {time.monotonic() - started:.1f} s after adding the magnet link")
    ses.pause()
    su.assert_same_files(os.path.join(original, name), os.path.join(leech_dir, name), "libtorrent's download")
    code = seed.stop()
    su.check(code == 0, f"seed: exit status {code}; {seed.tail()}")
    with open(seed.stderr_path, "rb") as f:
        served = f.read().decode("utf-8", "replace").count("Got Metadata Request:")
    su.log(f"the seed answered {served} metadata requests")
    su.check(served >= pieces, f"the seed logged {served} metadata requests, the dictionary has {pieces} pieces")


def active_lt_peer(cleanup, torrent, save_path, name, bind):
    """A libtorrent session whose torrent runs at once: an auto-managed one
    turns away incoming peers until the queue starts it."""
    p = su.LtPeer(cleanup, torrent, save_path, name, bind=bind)
    p.handle.unset_flags(lt.torrent_flags.auto_managed)
    p.handle.resume()
    p.wait_checked()
    return p


def case_pex_from_libtorrent(cleanup):
    tmp, original, name, torrent = payload(cleanup, su.MULTI_FILE_LAYOUT, seed=22)
    facts = su.torrent_facts(torrent)
    b_dir = folder(tmp, "b")
    su.copy_pieces(torrent, original, b_dir, lambda _i: True)
    b = active_lt_peer(cleanup, torrent, b_dir, "libtorrent seed B", "127.0.0.2")
    su.check(b.handle.status().num_pieces == facts["pieces"], "seed B does not have every piece")
    a = active_lt_peer(cleanup, torrent, folder(tmp, "a"), "libtorrent A", "127.0.0.1")
    # A fetches from B at 16 KiB/s, so it stays a downloader connected to B
    # for the whole test and has little to pass on: within the time the
    # client can only finish by dialling B, which nobody but A names to it.
    a.handle.set_download_limit(16 << 10)
    leech_dir = folder(tmp, "leech")
    c = su.SwarmClient(cleanup, CLIENT, torrent, leech_dir, "client", bind="127.0.0.3",
                       peers=[f"127.0.0.1:{a.port}"], seed_time=0, timeout=STEP, extra=["--log"])
    c.wait_listening()
    started = time.monotonic()
    deadline = started + STEP
    while a.handle.status().num_peers == 0:
        su.check(time.monotonic() < deadline, f"the client never connected to A; {c.tail()}")
        time.sleep(0.05)
    a.connect("127.0.0.2", b.port)
    while c.complete_at is None:
        su.check(time.monotonic() < deadline, f"client not complete after {STEP} s; {c.tail()}")
        su.check_alive([c])
        time.sleep(0.1)
    su.log(f"client complete after {c.complete_at - started:.1f} s")
    code = c.wait_exit(30)
    su.check(code == 0, f"client exit status {code}; {c.tail()}")
    with open(c.stderr_path, "rb") as f:
        peer_log = f.read().decode("utf-8", "replace")
    su.check("Got Peer Exchange:" in peer_log, "the client logged no peer-exchange message")
    su.check(re.search(r"^127\.0\.0\.2 +: .*Handshake completed", peer_log, re.M),
             "the client never completed a handshake with B")
    up_a = a.handle.status().total_payload_upload
    up_b = b.handle.status().total_payload_upload
    su.log(f"uploaded: A {up_a} bytes, B {up_b} bytes (the torrent has {facts['total']})")
    su.check(up_b > facts["total"] // 2, f"B uploaded only {up_b} bytes")
    su.assert_same_files(os.path.join(original, name), os.path.join(leech_dir, name), "client's download")


def case_pex_to_libtorrent(cleanup):
    tmp, original, name, torrent = payload(cleanup, su.MULTI_FILE_LAYOUT, seed=23)
    facts = su.torrent_facts(torrent)
    b_dir = folder(tmp, "b")
    su.copy_pieces(torrent, original, b_dir, lambda _i: True)
    b = su.SwarmClient(cleanup, CLIENT, torrent, b_dir, "client B", bind="127.0.0.2", seed_time=-1, timeout=STEP)
    b_port = b.wait_listening()
    b.wait_complete(60)
    a_dir = folder(tmp, "a")
    su.copy_pieces(torrent, original, a_dir, lambda i: i % 2 == 0)
    a = su.SwarmClient(cleanup, CLIENT, torrent, a_dir, "client A", bind="127.0.0.1",
                       peers=[f"127.0.0.2:{b_port}"], seed_time=-1, timeout=STEP,
                       extra=["--log", "--set", "max_dl_rate=16"])
    a_port = a.wait_listening()
    leech_dir = folder(tmp, "lt-leech")
    leech = su.LtPeer(cleanup, torrent, leech_dir, "libtorrent leecher", bind="127.0.0.4")
    leech.wait_checked()
    leech.connect("127.0.0.1", a_port)
    started = time.monotonic()
    deadline = started + STEP
    learned = None
    while leech.handle.status().num_pieces < facts["pieces"]:
        su.check(time.monotonic() < deadline, f"libtorrent has {leech.handle.status().num_pieces}/{facts['pieces']} "
                                              f"pieces after {STEP} s; pex source seen: {learned}")
        su.check_alive([a, b])
        for p in leech.handle.get_peer_info():
            if p.ip == ("127.0.0.2", b_port) and learned is None:
                learned = p.source
        if leech.handle.status().num_peers == 0:
            leech.connect("127.0.0.1", a_port)
        time.sleep(0.1)
    took = time.monotonic() - started
    su.log(f"libtorrent complete after {took:.1f} s; B's peer source flags {learned}")
    su.check(learned is not None, "libtorrent never connected to B")
    su.check(learned & lt.peer_info.pex, f"libtorrent knows B from source {learned}, not from peer exchange")
    leech.close()
    su.assert_same_files(os.path.join(original, name), os.path.join(leech_dir, name), "libtorrent's download")
    with open(a.stderr_path, "rb") as f:
        sent = f.read().decode("utf-8", "replace").count("Send Peer Exchange:")
    su.log(f"client A sent {sent} peer-exchange messages")
    for c in (a, b):
        code = c.stop()
        su.check(code == 0, f"{c.name}: exit status {code}; {c.tail()}")


CASES = {
    "metadata_to_libtorrent": case_metadata_to_libtorrent,
    "pex_from_libtorrent": case_pex_from_libtorrent,
    "pex_to_libtorrent": case_pex_to_libtorrent,
}


def main():
    su.require_private_net()
    if CASE not in CASES or not CLIENT:
        print(f"usage: {sys.argv[0]} CLIENT {{{'|'.join(CASES)}}}", file=sys.stderr)
        sys.exit(2)
    with su.Cleanup() as cleanup:
        CASES[CASE](cleanup)


if __name__ == "__main__":
    su.run_main(main)
