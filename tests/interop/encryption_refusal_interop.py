#!/usr/bin/python3
"""aria2c with encryption required against the `swarm` command, which does
not offer encryption yet: each refusal must be named in the client's log,
once per address, whichever side dials.

    encryption_refusal_interop.py CLIENT CASE

Cases:
  incoming   aria2c leeches through a loopback tracker that names the client;
             it dials with an encrypted opener (and never falls back)
  outgoing   the client dials an aria2c seed, which hangs up on the plain
             handshake"""
import os
import sys
import time

import swarm_util as su

CLIENT = sys.argv[1] if len(sys.argv) > 1 else ""
CASE = sys.argv[2] if len(sys.argv) > 2 else ""
STEP = 60
INCOMING_LINE = "Wants an encrypted connection"
OUTGOING_LINE = "it may want an encrypted one"


def stderr_lines(client, text):
    with open(client.stderr_path, "rb") as f:
        return [l for l in f.read().decode("utf-8", "replace").splitlines() if text in l]


def wait_logged(client, text, watch):
    deadline = time.monotonic() + STEP
    while time.monotonic() < deadline:
        su.check_alive(watch)
        if stderr_lines(client, text):
            return
        time.sleep(0.2)
    raise su.TestFailure(f"{client.name}: no '{text}' line within {STEP} s; {client.tail()}")


def fixture(cleanup):
    tmp = su.temp_dir(cleanup)
    original = os.path.join(tmp, "original")
    su.make_payload(os.path.join(original, "payload"), su.MULTI_FILE_LAYOUT, seed=3)
    torrent = su.make_torrent(os.path.join(original, "payload"), os.path.join(tmp, "t.torrent"))
    return tmp, original, torrent


def case_incoming(cleanup):
    tmp, original, torrent = fixture(cleanup)
    seed_dir = os.path.join(tmp, "seed")
    su.copy_pieces(torrent, original, seed_dir, lambda _i: True)
    seed = su.SwarmClient(cleanup, CLIENT, torrent, seed_dir, "seed", seed_time=-1, timeout=STEP * 2,
                          extra=["--log"])
    port = seed.wait_listening()
    tracker = su.LoopbackTracker(cleanup, [("127.0.0.1", port)])
    leech_dir = os.path.join(tmp, "aria2-leech")
    aria = su.Aria2Leecher(cleanup, torrent, leech_dir, tracker.url, tmp, require_crypto=True)
    wait_logged(seed, INCOMING_LINE, [aria])
    # aria2c keeps dialling; the log names the address once.
    time.sleep(5)
    su.check(aria.proc.poll() is None, f"aria2c ended though it cannot download: {aria.tail()}")
    lines = stderr_lines(seed, INCOMING_LINE)
    su.check(len(lines) == 1, f"expected one line about 127.0.0.1, got {lines}")
    su.check("127.0.0.1" in lines[0], f"the line names no address: {lines[0]!r}")


def case_outgoing(cleanup):
    tmp, original, torrent = fixture(cleanup)
    seed_dir = os.path.join(tmp, "aria2-seed")
    su.copy_pieces(torrent, original, seed_dir, lambda _i: True)
    # aria2c announces to a tracker that names nobody, and seeds.
    tracker = su.LoopbackTracker(cleanup, [])
    aria = su.Aria2Leecher(cleanup, torrent, seed_dir, tracker.url, tmp, name="aria2c-seed", require_crypto=True,
                           seed_time=10)
    deadline = time.monotonic() + STEP
    while not tracker.announces:
        su.check(time.monotonic() < deadline, f"aria2c never announced: {aria.tail()}")
        su.check(aria.proc.poll() is None, f"aria2c ended: {aria.tail()}")
        time.sleep(0.2)
    leech = su.SwarmClient(cleanup, CLIENT, torrent, os.path.join(tmp, "leech"), "leech",
                           peers=[f"127.0.0.1:{aria.port}"], seed_time=0, timeout=STEP, extra=["--log"])
    leech.wait_listening()
    wait_logged(leech, OUTGOING_LINE, [aria])
    su.check(not leech.complete_at, "the download completed over a connection aria2c must refuse")


def main():
    su.require_private_net()
    cases = {"incoming": case_incoming, "outgoing": case_outgoing}
    if CASE not in cases:
        print(f"usage: {sys.argv[0]} CLIENT {{{'|'.join(cases)}}}", file=sys.stderr)
        sys.exit(2)
    cleanup = su.Cleanup()
    try:
        cases[CASE](cleanup)
    finally:
        cleanup.run()


if __name__ == "__main__":
    su.run_main(main)
