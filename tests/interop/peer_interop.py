#!/usr/bin/python3
"""The `swarm` command against real BitTorrent programs, one case per run:

    peer_interop.py CLIENT CASE

CLIENT is corvexia-cli (or any program obeying the same command line, such as
peer_reference_client.py). Cases:
  from_libtorrent     download a multi-file torrent from a libtorrent seed
  from_transmission   download it from a transmission-cli seed (on 10.99.0.x)
  to_libtorrent       seed it to a libtorrent leecher
  deep_pipeline       seed 24 MiB to a libtorrent leecher that keeps 500 requests queued
  to_transmission     seed 64 MiB to a transmission-cli leecher (on 10.99.0.x), which sizes
                      its request pipeline from its rate and caps it by our "reqq"
  to_aria2            seed it to aria2c, which learns the seed from a loopback tracker
  pair                one CLIENT seeds another
  halves              two CLIENTs each start with every other piece; both finish
  exit_status         exit 1 for bad torrents, 2 for bad usage, 3 on time-out
Every file is compared by sha1 with the original; the totals the client
prints must account for the payload it moved."""
import os
import subprocess
import sys
import time

import swarm_util as su

CLIENT = sys.argv[1] if len(sys.argv) > 1 else ""
CASE = sys.argv[2] if len(sys.argv) > 2 else ""
STEP = 90  # seconds any one transfer may take: the payload is 3 MiB on loopback


class Fixture:
    def __init__(self, cleanup):
        self.cleanup = cleanup
        self.tmp = su.temp_dir(cleanup)
        self.original = os.path.join(self.tmp, "original")
        self.name = "multi file \u00e9"
        su.make_payload(os.path.join(self.original, self.name), su.MULTI_FILE_LAYOUT, seed=7)
        self.torrent = su.make_torrent(os.path.join(self.original, self.name), os.path.join(self.tmp, "t.torrent"))
        facts = su.torrent_facts(self.torrent)
        self.total = facts["total"]
        self.pieces = facts["pieces"]
        su.log(f"torrent: {self.pieces} pieces of {facts['piece_length']} bytes, {self.total} bytes in "
               f"{len(su.MULTI_FILE_LAYOUT)} files")

    def folder(self, label):
        path = os.path.join(self.tmp, label)
        os.makedirs(path)
        return path

    def seeded_folder(self, label):
        path = self.folder(label)
        su.copy_pieces(self.torrent, self.original, path, lambda _i: True)
        return path

    def expect_copy(self, root, what):
        su.assert_same_files(os.path.join(self.original, self.name), os.path.join(root, self.name), what)


def leech_and_exit(fx, peer, bind=None, data=None, watch=()):
    """The client downloads from `peer` with no seed time: it must print
    complete, exit 0 and hold an exact copy."""
    data = data or fx.folder("leech")
    c = su.SwarmClient(fx.cleanup, CLIENT, fx.torrent, data, "client", bind=bind, peers=[peer], seed_time=0,
                       timeout=STEP)
    c.wait_listening()
    took = c.wait_complete(STEP + 5, watch)
    code = c.wait_exit(30)
    su.check(code == 0, f"client exit status {code} after complete (expected 0); {c.tail()}")
    su.check_finished_run(c, fx.pieces, expect_down=fx.total)
    su.check(c.last_progress is None or c.last_progress[1] == fx.pieces,
             f"progress counts {c.last_progress[1]} pieces, the torrent has {fx.pieces}")
    fx.expect_copy(data, "client's download")
    su.log(f"client completed in {took:.1f} s")
    return c


def seed_client(fx, label="seed"):
    data = fx.seeded_folder(label)
    c = su.SwarmClient(fx.cleanup, CLIENT, fx.torrent, data, label, seed_time=-1, timeout=STEP)
    port = c.wait_listening()
    # The data is all there, so the check ends in complete before any peer.
    c.wait_complete(60)
    return c, port


def stop_seed(fx, c):
    code = c.stop()
    su.check(code == 0, f"{c.name}: exit status {code} after SIGTERM while seeding (expected 0); {c.tail()}")
    su.check_finished_run(c, fx.pieces, expect_up_min=fx.total)


def case_from_libtorrent(fx):
    seed = su.LtPeer(fx.cleanup, fx.torrent, fx.seeded_folder("lt-seed"), "libtorrent seed")
    su.check(seed.wait_checked().num_pieces == fx.pieces, "libtorrent seed does not have every piece")
    leech_and_exit(fx, f"127.0.0.1:{seed.port}")
    up = seed.handle.status().total_payload_upload
    su.log(f"libtorrent seed uploaded {up}")
    su.check(up >= fx.total, f"libtorrent seed uploaded only {up} of {fx.total} bytes")


def case_from_transmission(fx):
    # transmission 3.00 ignores peers on 127.0.0.0/8 in some paths; two other
    # loopback addresses keep both ends on lo.
    su.add_loopback_addresses("10.99.0.1", "10.99.0.2")
    seed = su.TransmissionPeer(fx.cleanup, fx.torrent, fx.seeded_folder("tr-seed"), fx.tmp, "10.99.0.1")
    seed.wait_seeding(60)
    leech_and_exit(fx, f"10.99.0.1:{seed.port}", bind="10.99.0.2")


def case_to_libtorrent(fx):
    c, port = seed_client(fx)
    leech_dir = fx.folder("lt-leech")
    leech = su.LtPeer(fx.cleanup, fx.torrent, leech_dir, "libtorrent leecher")
    leech.wait_checked()
    leech.connect("127.0.0.1", port)
    leech.wait_seeding(STEP, redial=("127.0.0.1", port), watch=[c])
    leech.close()
    fx.expect_copy(leech_dir, "libtorrent's download")
    stop_seed(fx, c)


def case_deep_pipeline(fx):
    """libtorrent keeps up to 500 requests outstanding on a fast link (its
    pipeline follows rate x request_queue_time). Here it queues that deep at
    once; the seed may decline what it will not queue, but the leecher must
    not be stranded: it finishes with an exact copy."""
    big = os.path.join(fx.tmp, "big")
    su.make_payload(big, [("deep.bin", 24 << 20)], seed=11)
    torrent = su.make_torrent(os.path.join(big, "deep.bin"), os.path.join(fx.tmp, "deep.torrent"), piece_exp=18)
    seed_dir = fx.folder("deep-seed")
    su.copy_pieces(torrent, big, seed_dir, lambda _i: True)
    c = su.SwarmClient(fx.cleanup, CLIENT, torrent, seed_dir, "seed", seed_time=-1, timeout=STEP)
    port = c.wait_listening()
    c.wait_complete(60)
    leech_dir = fx.folder("deep-leech")
    leech = su.LtPeer(fx.cleanup, torrent, leech_dir, "libtorrent leecher",
                      settings={"max_out_request_queue": 500, "request_queue_time": 60})
    leech.wait_checked()
    leech.connect("127.0.0.1", port)
    leech.wait_seeding(60, redial=("127.0.0.1", port), watch=[c])
    leech.close()
    su.assert_same_files(big, leech_dir, "libtorrent's download")
    code = c.stop()
    su.check(code == 0, f"seed: exit status {code} after SIGTERM; {c.tail()}")


def case_to_transmission(fx):
    """Transmission asks for about ten seconds of data at its current rate,
    capped only by the "reqq" a peer advertises; at a few MB/s that is more
    requests than the seed queues per peer. It must be served to the end
    without being dropped for a bad packet and dialled again."""
    su.add_loopback_addresses("10.99.0.1", "10.99.0.2")
    big = os.path.join(fx.tmp, "big")
    size = 64 << 20
    su.make_payload(big, [("fast.bin", size)], seed=13)
    torrent = su.make_torrent(os.path.join(big, "fast.bin"), os.path.join(fx.tmp, "fast.torrent"), piece_exp=18)
    seed_dir = fx.folder("tr-fast-seed")
    su.copy_pieces(torrent, big, seed_dir, lambda _i: True)
    leech_dir = fx.folder("tr-fast-leech")
    leech = su.TransmissionPeer(fx.cleanup, torrent, leech_dir, fx.tmp, "10.99.0.1", name="transmission leecher")
    # Transmission takes no tracker peers on 127.0.0.0/8 and this torrent
    # names no tracker anyway: the seed dials it, and "--log" shows why any
    # connection ended.
    c = su.SwarmClient(fx.cleanup, CLIENT, torrent, seed_dir, "seed", bind="10.99.0.2",
                       peers=[f"10.99.0.1:{leech.port}"], seed_time=-1, timeout=STEP, extra=["--log"])
    c.wait_listening()
    c.wait_complete(60)
    started = time.monotonic()
    leech.wait_seeding(STEP)
    took = time.monotonic() - started
    su.log(f"transmission downloaded {size >> 20} MiB from the seed in {took:.1f} s "
           f"({size / took / (1 << 20):.1f} MiB/s)")
    code = c.stop()
    su.check(code == 0, f"seed: exit status {code} after SIGTERM; {c.tail()}")
    with open(c.stderr_path, "rb") as f:
        peer_log = f.read().decode("utf-8", "replace")
    dropped = peer_log.count("Disconnect: Bad packet")
    su.check(dropped == 0, f"seed dropped transmission {dropped} times for a bad packet")
    su.assert_same_files(big, leech_dir, "transmission's download")


def case_to_aria2(fx):
    c, port = seed_client(fx)
    tracker = su.LoopbackTracker(fx.cleanup, [("127.0.0.1", port)])
    leech_dir = fx.folder("aria2-leech")
    aria = su.Aria2Leecher(fx.cleanup, fx.torrent, leech_dir, tracker.url, fx.tmp)
    code = aria.wait(STEP, watch=[c])
    su.check(code == 0, f"aria2c exit status {code}: {aria.tail()}")
    su.check(tracker.announces, "aria2c never asked the tracker")
    fx.expect_copy(leech_dir, "aria2c's download")
    stop_seed(fx, c)


def case_pair(fx):
    seed, port = seed_client(fx)
    leech_and_exit(fx, f"127.0.0.1:{port}", watch=[seed])
    stop_seed(fx, seed)


def case_halves(fx):
    even_dir, odd_dir = fx.folder("even"), fx.folder("odd")
    su.copy_pieces(fx.torrent, fx.original, even_dir, lambda i: i % 2 == 0)
    su.copy_pieces(fx.torrent, fx.original, odd_dir, lambda i: i % 2 == 1)
    even = su.SwarmClient(fx.cleanup, CLIENT, fx.torrent, even_dir, "even", seed_time=-1, timeout=STEP)
    even_port = even.wait_listening()
    odd = su.SwarmClient(fx.cleanup, CLIENT, fx.torrent, odd_dir, "odd", peers=[f"127.0.0.1:{even_port}"],
                         seed_time=-1, timeout=STEP)
    odd.wait_listening()
    even.wait_complete(STEP, watch=[odd])
    odd.wait_complete(STEP, watch=[even])
    # Each had half: it must have kept its own pieces, fetched only the
    # others, and served them to the other side.
    for c in (even, odd):
        code = c.stop()
        su.check(code == 0, f"{c.name}: exit status {code} after SIGTERM (expected 0); {c.tail()}")
        su.check_finished_run(c, fx.pieces)
        up, down = c.totals
        su.check(fx.total // 3 <= down <= fx.total * 3 // 4,
                 f"{c.name}: downloaded {down} bytes; about half of {fx.total} expected (did it recheck its data?)")
        su.check(up >= fx.total // 3, f"{c.name}: uploaded {up} bytes; about half of {fx.total} expected")
    fx.expect_copy(even_dir, "even side")
    fx.expect_copy(odd_dir, "odd side")


def case_exit_status(fx):
    """The exit statuses scripts rely on: 1 for a torrent that cannot be
    loaded, 2 for bad usage (as every command of corvexia-cli), 3 when the
    time-out passes before completion (with the totals still printed)."""
    garbage = os.path.join(fx.tmp, "garbage.torrent")
    with open(garbage, "wb") as f:
        f.write(b"d4:infod6:lengthi-5eee")
    base = su.client_command(CLIENT) + ["swarm"]
    for label, args, want in (
        ("unreadable torrent", [garbage, fx.tmp], 1),
        ("missing torrent", [os.path.join(fx.tmp, "none.torrent"), fx.tmp], 1),
        ("peer without a port", [fx.torrent, fx.tmp, "--peer", "127.0.0.1"], 2),
        ("peer that is no address", [fx.torrent, fx.tmp, "--peer", "x.y:80"], 2),
        ("port out of range", [fx.torrent, fx.tmp, "--port", "70000"], 2),
        ("unknown option", [fx.torrent, fx.tmp, "--frobnicate", "1"], 2),
        ("value a setting does not take", [fx.torrent, fx.tmp, "--set", "dht=5"], 2),
    ):
        r = subprocess.run(base + args, capture_output=True, timeout=30, stdin=subprocess.DEVNULL)
        su.log(f"{label}: exit {r.returncode}, stderr {r.stderr.decode(errors='replace').strip()[:120]!r}")
        su.check(r.returncode == want, f"{label}: exit status {r.returncode}, expected {want}")
        su.check(b"complete" not in r.stdout, f"{label}: printed complete")

    # Nobody listens on the peer's port: no data can come, the time-out ends it.
    c = su.SwarmClient(fx.cleanup, CLIENT, fx.torrent, fx.folder("starved"), "starved",
                       peers=["127.0.0.1:9"], seed_time=0, timeout=3)
    c.wait_listening()
    code = c.wait_exit(20)
    su.check(code == 3, f"starved: exit status {code}, expected 3; {c.tail()}")
    su.check(c.complete_at is None, "starved: printed complete without data")
    su.check(c.totals == (0, 0), f"starved: totals {c.totals}, expected uploaded 0 downloaded 0")
    c.check_output()
    took = time.monotonic() - c.started
    su.check(took < 15, f"starved: took {took:.1f} s to give up after a 3 s time-out")
    su.log(f"starved: exit 3 after {took:.1f} s")


CASES = {
    "from_libtorrent": case_from_libtorrent,
    "from_transmission": case_from_transmission,
    "to_libtorrent": case_to_libtorrent,
    "deep_pipeline": case_deep_pipeline,
    "to_transmission": case_to_transmission,
    "to_aria2": case_to_aria2,
    "pair": case_pair,
    "halves": case_halves,
    "exit_status": case_exit_status,
}


def main():
    if CASE not in CASES or not CLIENT:
        print(f"usage: peer_interop.py CLIENT {{{','.join(CASES)}}}", file=sys.stderr)
        sys.exit(2)
    su.require_private_net()

    def run():
        with su.Cleanup() as cleanup:
            CASES[CASE](Fixture(cleanup))

    su.run_main(run)


if __name__ == "__main__":
    main()
