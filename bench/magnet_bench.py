#!/usr/bin/python3
"""From a magnet link to the metadata and to the first byte: the headless
client against a libtorrent leecher, each fetching from its own fresh
libtorrent seed on loopback, in the same run. Always inside a private
network namespace (it re-runs itself under scripts/in-private-net).

    bench/magnet_bench.py CORVEXIA [--rounds 5] [--mib 40]

The torrent is MIB MiB in 32 KiB pieces (at 40 MiB its info dictionary is
two metadata pieces); each link names only the seed's address (x.pe), and
neither side has a tracker, DHT or local discovery. Times run from the
moment the link is in the client:
  corvexia   from its "listening on port" line (the link is added on the
             next pass) to the .torrent it writes once the metadata checked
             out, and to the seed's first uploaded byte of piece data
  libtorrent from add_torrent() of the parsed link to has_metadata, and to
             the seed's first uploaded byte of piece data
The seed's per-connection upload counters are polled every 2 ms for both
(payload bytes only). Medians over the
rounds, and corvexia / libtorrent as a ratio (below 1: corvexia faster)."""
import argparse
import os
import statistics
import time

import bench_prelude

bench_prelude.enter_private_net(__file__)

import libtorrent as lt  # noqa: E402

import headless_util as hu  # noqa: E402
import swarm_util as su  # noqa: E402

POLL = 0.002
LIMIT = 120


def seed_upload(seed):
    # The torrent's own total is summed once a second; the connections'
    # counters move as bytes leave.
    return sum(p.total_upload for p in seed.handle.get_peer_info())


def link_for(facts, name, port):
    return f"magnet:?xt=urn:btih:{facts['info_hash'].hex()}&dn={name}&x.pe=127.0.0.1:{port}"


def wait_upload(seed, at_least, since):
    while seed_upload(seed) < at_least:
        if time.monotonic() - since > LIMIT:
            raise su.TestFailure(f"the seed uploaded only {seed_upload(seed)} bytes in {LIMIT} s")
        time.sleep(POLL)
    return time.monotonic() - since


def run_corvexia(cleanup, program, tmp, torrent, original, facts, name, rnd):
    seed = su.LtPeer(cleanup, torrent, original, "seed")
    seed.wait_checked()
    settings = os.path.join(tmp, f"settings-{rnd}")
    down = os.path.join(tmp, f"down-{rnd}")
    os.makedirs(down)
    hu.write_settings(settings, hu.QUIET_SETTINGS)
    client = hu.HeadlessClient(cleanup, program, settings, down, [link_for(facts, name, seed.port)])
    client.wait_listening()
    start = client.listening_at
    # The .torrent is written the moment the metadata checked out.
    while not any(f.endswith(".torrent") for f in os.listdir(settings)):
        if time.monotonic() - start > LIMIT:
            raise su.TestFailure("corvexia: no metadata")
        time.sleep(POLL)
    meta_at = time.monotonic() - start
    first = wait_upload(seed, 1, start)
    client.terminate()
    seed.close()
    return meta_at, first


def run_libtorrent(cleanup, tmp, torrent, original, facts, name, rnd):
    seed = su.LtPeer(cleanup, torrent, original, "seed")
    seed.wait_checked()
    ses = lt.session({**su.lt_settings("127.0.0.2"), "alert_mask": 0})
    atp = lt.parse_magnet_uri(link_for(facts, name, seed.port))
    atp.save_path = os.path.join(tmp, f"lt-{rnd}")
    start = time.monotonic()
    handle = ses.add_torrent(atp)
    while not handle.status().has_metadata:
        if time.monotonic() - start > LIMIT:
            raise su.TestFailure("libtorrent: no metadata")
        time.sleep(POLL)
    meta_at = time.monotonic() - start
    first = wait_upload(seed, 1, start)
    ses.remove_torrent(handle)
    del ses
    seed.close()
    return meta_at, first


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("program")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--mib", type=int, default=40)
    args = ap.parse_args()
    with su.Cleanup() as cleanup:
        hu.ensure_loopback_addresses(cleanup, "127.0.0.2")
        tmp = su.temp_dir(cleanup, "cx-magnet-bench-")
        original = os.path.join(tmp, "original")
        name = "bench"
        su.make_payload(os.path.join(original, name), [("a.bin", args.mib << 20)], seed=3)
        torrent = su.make_torrent(os.path.join(original, name), os.path.join(tmp, "t.torrent"), piece_exp=15)
        facts = su.torrent_facts(torrent)
        results = {"corvexia": [], "libtorrent": []}
        for rnd in range(args.rounds):
            results["corvexia"].append(run_corvexia(cleanup, args.program, tmp, torrent, original, facts, name, rnd))
            results["libtorrent"].append(run_libtorrent(cleanup, tmp, torrent, original, facts, name, rnd))
            print(f"round {rnd + 1}: corvexia " + " / ".join(f"{x * 1000:.0f}" for x in results["corvexia"][-1])
                  + " ms, libtorrent " + " / ".join(f"{x * 1000:.0f}" for x in results["libtorrent"][-1]) + " ms",
                  flush=True)
        print(f"\n{args.mib} MiB, {facts['pieces']} pieces of 32 KiB, {args.rounds} rounds, medians:")
        print(f"{'':12} {'metadata':>10} {'first byte':>11}")
        med = {k: [statistics.median(r[i] for r in v) for i in range(2)] for k, v in results.items()}
        for k in ("corvexia", "libtorrent"):
            print(f"{k:12} " + " ".join(f"{x * 1000:>8.1f}ms" for x in med[k]))
        print(f"{'ratio':12} " + " ".join(f"{a / b:>9.2f}x" for a, b in zip(med["corvexia"], med["libtorrent"])))


if __name__ == "__main__":
    main()
