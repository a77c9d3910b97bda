#!/usr/bin/python3
"""A seeding CLIENT faced with misbehaving peers: raw sockets that complete
the handshake and then break the protocol. The seed must drop the peers that
send what cannot be parsed, must not write what a peer pushes at it, and must
keep serving a rate-limited libtorrent leecher that is downloading the whole
time and finishes with an exact copy. Prints what the client did each time.

    peer_bad_peer.py CLIENT"""
import os
import socket
import struct
import sys
import threading
import time

import swarm_util as su

CLIENT = sys.argv[1] if len(sys.argv) > 1 else ""
BLOCK = 16384
MAX_MESSAGE = 64 * 1024 + 9  # the largest message a peer may send us
DROP_WAIT = 8.0    # how long a protocol breach may stay connected
KEEP_WAIT = 4.0    # how long a connection we expect to survive is watched
UNCHOKE_WAIT = 25.0  # a choker round is 10 s; allow two and some


class RawPeer:
    """One handshaken connection. A reader thread parses what the seed sends
    and notes when it closes the connection."""

    def __init__(self, port, info_hash, pieces, label, source_ip):
        self.label = label
        self.pieces = pieces
        # A seed may keep one connection per address: each raw peer comes
        # from its own loopback address, as the good leecher does.
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10, source_address=(source_ip, 0))
        self.sock.settimeout(None)
        peer_id = b"-XX0001-" + os.urandom(12)
        self.sock.sendall(b"\x13BitTorrent protocol" + bytes(8) + info_hash + peer_id)
        reply = self._recv_exact(68, 10)
        su.check(reply is not None, f"{label}: the seed closed the connection during the handshake")
        su.check(reply[:20] == b"\x13BitTorrent protocol", f"{label}: bad handshake reply {reply[:20]!r}")
        su.check(reply[28:48] == info_hash, f"{label}: the seed answered for another torrent")
        self.messages = []
        self.closed_at = None
        self.cond = threading.Condition()
        self.sent_at = None
        threading.Thread(target=self._read, daemon=True).start()

    def _recv_exact(self, n, timeout):
        self.sock.settimeout(timeout)
        buf = b""
        try:
            while len(buf) < n:
                chunk = self.sock.recv(n - len(buf))
                if not chunk:
                    return None
                buf += chunk
        finally:
            self.sock.settimeout(None)
        return buf

    def _read(self):
        buf = b""
        try:
            while True:
                chunk = self.sock.recv(1 << 16)
                if not chunk:
                    break
                buf += chunk
                while len(buf) >= 4:
                    (length,) = struct.unpack(">I", buf[:4])
                    if len(buf) < 4 + length:
                        break
                    body, buf = buf[4:4 + length], buf[4 + length:]
                    with self.cond:
                        self.messages.append(body)
                        self.cond.notify_all()
        except OSError:
            pass
        with self.cond:
            self.closed_at = time.monotonic()
            self.cond.notify_all()

    def send(self, data):
        self.sent_at = time.monotonic()
        try:
            self.sock.sendall(data)
        except OSError:
            pass  # the seed may close while we are still writing

    def message(self, msg_id, payload=b""):
        self.send(struct.pack(">IB", len(payload) + 1, msg_id) + payload)

    def wait(self, predicate, timeout):
        deadline = time.monotonic() + timeout
        with self.cond:
            while not predicate():
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self.cond.wait(left)
            return True

    def closed(self, timeout):
        return self.wait(lambda: self.closed_at is not None, timeout)

    def has(self, msg_id):
        return any(m and m[0] == msg_id for m in self.messages)

    def wait_unchoke(self):
        return self.wait(lambda: self.has(1) or self.closed_at is not None, UNCHOKE_WAIT) and self.has(1)

    def pieces_received(self):
        return [m for m in self.messages if m and m[0] == 7]

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


def block_of(parent, ti, piece, offset, length):
    """Bytes [offset, offset+length) of a piece, read from the original files
    (parent is the folder that holds the torrent's folder)."""
    fs = ti.files()
    out = b""
    for slice_ in ti.map_block(piece, offset, length):
        with open(os.path.join(parent, fs.file_path(slice_.file_index)), "rb") as f:
            f.seek(slice_.offset)
            out += f.read(slice_.size)
    return out


def check_served(peer, original, ti, asked):
    """Every piece message must answer a request we made and carry the right bytes."""
    for m in peer.pieces_received():
        piece, offset = struct.unpack(">II", m[1:9])
        data = m[9:]
        su.check((piece, offset, len(data)) in asked, f"{peer.label}: sent a block nobody asked for: {piece}:{offset}")
        su.check(data == block_of(original, ti, piece, offset, len(data)),
                 f"{peer.label}: block {piece}:{offset} does not match the original data")


def all_blocks(ti):
    blocks = []
    for p in range(ti.num_pieces()):
        size = ti.piece_size(p)
        for off in range(0, size, BLOCK):
            blocks.append((p, off, min(BLOCK, size - off)))
    return blocks


def case_well_behaved(peer, ctx):
    """A good raw peer: the seed's bitfield is right and requests are served
    with the right bytes (including the short last block)."""
    ti = ctx["ti"]
    su.check(peer.wait(lambda: peer.messages or peer.closed_at, 10) and peer.messages,
             f"{peer.label}: nothing after the handshake")
    first = peer.messages[0]
    n = ti.num_pieces()
    if first[0] == 5:
        bits = first[1:]
        su.check(len(bits) == (n + 7) // 8, f"{peer.label}: bitfield of {len(bits)} bytes for {n} pieces")
        want = bytearray(b"\xff" * (n // 8) + (bytes([(0xff << (8 - n % 8)) & 0xff]) if n % 8 else b""))
        su.check(bits == bytes(want), f"{peer.label}: a seed's bitfield should be all ones, spare bits clear: "
                                      f"{bits.hex()}")
    else:
        su.check(False, f"{peer.label}: first message has id {first[0]}, expected the bitfield")
    peer.message(2)
    su.check(peer.wait_unchoke(), f"{peer.label}: not unchoked within {UNCHOKE_WAIT:.0f} s")
    asked = {(0, 0, BLOCK), (n // 2, BLOCK, BLOCK), all_blocks(ti)[-1]}
    for p, off, ln in sorted(asked):
        peer.message(6, struct.pack(">III", p, off, ln))
    got = peer.wait(lambda: len(peer.pieces_received()) >= len(asked) or peer.closed_at, 20)
    su.check(got and peer.closed_at is None, f"{peer.label}: {len(peer.pieces_received())} of {len(asked)} "
                                             f"blocks served, connection {'closed' if peer.closed_at else 'open'}")
    check_served(peer, ctx["parent"], ti, asked)
    return f"served {len(asked)} requested blocks, bytes correct"


def breach(payload_fn):
    def run(peer, ctx):
        peer.send(payload_fn(ctx))
        return None
    return run


def case_piece_unrequested(peer, ctx):
    peer.message(7, struct.pack(">II", 0, 0) + b"\xa5" * BLOCK)
    return None


def case_request_flood(peer, ctx):
    """Far more requests than any upload queue should hold, sent at once
    without reading. The seed may drop us or serve a bounded number; what it
    serves must be what we asked, with the right bytes."""
    peer.message(2)
    if not peer.wait_unchoke():
        return "never unchoked us (requests would be ignored while choked)"
    # 1000 distinct requests: 1 KiB slices, so that even this small torrent
    # holds enough of them.
    ti = ctx["ti"]
    asked = set()
    burst = b""
    for i in range(1000):
        p = i % ti.num_pieces()
        off = (i // ti.num_pieces()) * 1024
        if off + 1024 > ti.piece_size(p):
            continue
        asked.add((p, off, 1024))
        burst += struct.pack(">IBIII", 13, 6, p, off, 1024)
    peer.send(burst)
    peer.wait(lambda: peer.closed_at is not None, KEEP_WAIT * 2)
    check_served(peer, ctx["parent"], ctx["ti"], asked)
    served = len(peer.pieces_received())
    state = "then dropped us" if peer.closed_at else "connection still open"
    return f"served {served} of {len(asked)} distinct requests, {state}"


def bitfield(ctx, nbytes):
    return struct.pack(">IB", nbytes + 1, 5) + b"\xff" * nbytes


# name, action, must the seed drop the peer?
CASES = [
    ("well-behaved peer", case_well_behaved, False),
    ("message longer than 64 KiB + 9",
     breach(lambda ctx: struct.pack(">IB", MAX_MESSAGE + 1, 7) + bytes(MAX_MESSAGE)), True),
    ("bitfield one byte short", breach(lambda ctx: bitfield(ctx, (ctx["pieces"] + 7) // 8 - 1)), True),
    ("bitfield one byte long", breach(lambda ctx: bitfield(ctx, (ctx["pieces"] + 7) // 8 + 1)), True),
    ("have for the piece count", breach(lambda ctx: struct.pack(">IBI", 5, 4, ctx["pieces"])), True),
    ("have far past the piece count", breach(lambda ctx: struct.pack(">IBI", 5, 4, 0xFFFFFFF0)), True),
    ("request running past the end of the last piece",
     breach(lambda ctx: struct.pack(">IBIII", 13, 6, ctx["pieces"] - 1, ctx["ti"].piece_size(ctx["pieces"] - 1) - 100,
                                    1024)), None),
    ("request of 32 KiB", breach(lambda ctx: struct.pack(">IBIII", 13, 6, 0, 0, 2 * BLOCK)), None),
    ("unknown message id 99", breach(lambda ctx: struct.pack(">IB", 1, 99)), None),
    ("piece never requested", case_piece_unrequested, None),
    ("flood of ~1000 requests", case_request_flood, None),
]


def main():
    if not CLIENT:
        print("usage: peer_bad_peer.py CLIENT", file=sys.stderr)
        sys.exit(2)
    su.require_private_net()

    def run():
        with su.Cleanup() as cleanup:
            tmp = su.temp_dir(cleanup)
            original = os.path.join(tmp, "original")
            name = "bad peer payload"
            su.make_payload(os.path.join(original, name), su.MULTI_FILE_LAYOUT, seed=3)
            torrent = su.make_torrent(os.path.join(original, name), os.path.join(tmp, "t.torrent"))
            facts = su.torrent_facts(torrent)
            seed_dir = os.path.join(tmp, "seed")
            su.copy_pieces(torrent, original, seed_dir, lambda _i: True)
            seed = su.SwarmClient(cleanup, CLIENT, torrent, seed_dir, "seed", seed_time=-1, timeout=100)
            port = seed.wait_listening()
            seed.wait_complete(60)

            # The good leecher is slowed so that it downloads all through the abuse.
            leech_dir = os.path.join(tmp, "leech")
            os.makedirs(leech_dir)
            good = su.LtPeer(cleanup, torrent, leech_dir, "libtorrent leecher", bind="127.0.0.2")
            good.handle.set_download_limit(facts["total"] // 25)
            good.wait_checked()
            good.connect("127.0.0.1", port)

            ctx = {"ti": facts["ti"], "pieces": facts["pieces"], "original": os.path.join(original, name),
                   "parent": original}
            for n, (label, action, must_drop) in enumerate(CASES):
                try:
                    peer = RawPeer(port, facts["info_hash"], facts["pieces"], label, f"127.0.0.{10 + n}")
                    cleanup.push(peer.close)
                    note = action(peer, ctx)
                except (su.TestFailure, OSError) as e:
                    su.check_alive([seed])
                    raise su.TestFailure(f"{label}: {e}") from e
                if must_drop is True:
                    dropped = peer.closed(DROP_WAIT)
                    su.check(dropped, f"{label}: the seed kept the connection for {DROP_WAIT:.0f} s")
                elif must_drop is False:
                    dropped = peer.closed_at is not None
                    su.check(not dropped, f"{label}: the seed dropped the connection")
                else:
                    # Either answer is sound; watch a little and say which.
                    dropped = peer.closed(0 if note else KEEP_WAIT)
                if note is None:
                    note = (f"dropped us {peer.closed_at - peer.sent_at:.2f} s after the message" if dropped
                            else f"kept the connection for {KEEP_WAIT:.0f} s")
                su.log(f"{label}: {note}")
                peer.close()
                su.check(seed.proc.poll() is None, f"the seed exited after '{label}': {seed.tail()}")

            su.log(f"libtorrent leecher had {good.pieces_have()}/{facts['pieces']} pieces when the abuse ended")
            st = good.wait_seeding(60, redial=("127.0.0.1", port), watch=[seed])
            su.log(f"libtorrent leecher finished with {st.num_pieces}/{facts['pieces']} pieces")
            good.close()
            su.assert_same_files(ctx["original"], os.path.join(leech_dir, name), "libtorrent's download")
            # Nothing a peer sent may have reached the seed's files.
            su.assert_same_files(ctx["original"], os.path.join(seed_dir, name), "seed's data after the abuse")
            code = seed.stop()
            su.check(code == 0, f"seed exit status {code} after SIGTERM; {seed.tail()}")
            seed.check_output()

    su.run_main(run)


if __name__ == "__main__":
    main()
