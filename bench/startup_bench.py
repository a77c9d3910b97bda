#!/usr/bin/python3
"""Start-up of the headless client with many torrents, always inside a
private network namespace (it re-runs itself under scripts/in-private-net).

    bench/startup_bench.py CORVEXIA [--counts 1000,10000] [--rounds 3]
        [--mode queued|forced|both] [--settle 5] [--keep DIR]

For each count, a settings folder is prepared once: that many single-piece
torrents (1,000 bytes of data each, present on disk, no trackers) with their
stored copies and a resume.dat naming them, in the format the client itself
writes at a clean exit (valid data, so nothing is re-checked). `queued`
entries are started as the client starts its torrents (managed: the queue
lets 8 run and queues the rest as seeds); `forced` ones are all running.
DHT, UPnP and peer lookups are off.

Each run measures, from exec: the time until the "listening on port" line
(printed once resume.dat is loaded and every torrent is registered), peak
RSS (VmHWM) at that moment, and VmRSS/VmHWM after `--settle` idle seconds;
then SIGTERM and the time to exit. The per-torrent figure is the difference
of the settled VmRSS between the largest and smallest count divided by the
difference in torrents. Medians over the rounds are printed; the figures
are compared with the target of 10,000 torrents up in under 2 s and under
20 KiB per idle torrent."""
import argparse
import hashlib
import os
import random
import shutil
import statistics
import time

import bench_prelude

bench_prelude.enter_private_net(__file__)

import libtorrent as lt  # noqa: E402 - only once inside the namespace

import headless_util as hu  # noqa: E402
import swarm_util as su  # noqa: E402

PIECE = 16384
DATA = 1000
TARGET_SECONDS = 2.0
TARGET_KIB_PER_TORRENT = 20.0


def proc_status(pid):
    """VmRSS and VmHWM in KiB."""
    values = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                values[key] = int(rest.split()[0])
    return values


def prepare(folder, count, started):
    """A settings folder and a data folder for `count` torrents."""
    settings_dir = os.path.join(folder, "settings")
    data_dir = os.path.join(folder, "data")
    os.makedirs(settings_dir)
    os.makedirs(data_dir)
    rnd = random.Random(count)
    now = int(time.time())
    resume = {}
    for i in range(count):
        name = f"idle {i:05d}.bin"
        data = rnd.randbytes(DATA)
        with open(os.path.join(data_dir, name), "wb") as f:
            f.write(data)
        info = {b"name": name.encode(), b"length": DATA, b"piece length": PIECE,
                b"pieces": hashlib.sha1(data).digest()}
        encoded = lt.bencode({b"info": info, b"created by": b"startup_bench", b"creation date": now})
        stored = os.path.join(settings_dir, f"idle {i:05d}.torrent")
        with open(stored, "wb") as f:
            f.write(encoded)
        resume[stored.encode()] = {
            b"info": hashlib.sha1(lt.bencode(info)).digest(), b"path": os.path.join(data_dir, name).encode(),
            b"have": b"\x01", b"valid": 1, b"started": started, b"blocks": [], b"blocksize": PIECE,
            b"prio": b"\x08", b"prio2": 1, b"order": -1, b"dht": 1, b"added_on": now - count + i, b"time": now,
            b"uploaded": 0, b"downloaded": 0, b"upspeed": 0, b"downspeed": 0, b"runtime": 0, b"seedtime": 0,
            b"moved": 0, b"superseed": 0, b"trackermode": 0, b"trackers": [], b"peers": b"", b"ulslots": 0,
            b"override_seedsettings": 0, b"wanted_ratio": 1500, b"wanted_seedtime": 0,
        }
    with open(os.path.join(settings_dir, "resume.dat"), "wb") as f:
        f.write(lt.bencode(resume))
    return settings_dir, data_dir


def one_run(cleanup, program, settings_dir, data_dir, count, settle):
    hu.write_settings(settings_dir, {**hu.QUIET_SETTINGS, "bind_port": su.free_port("0.0.0.0")})
    # The previous run's clean exit rewrote resume.dat; so would this one.
    client = hu.HeadlessClient(cleanup, program, settings_dir, data_dir, name=f"{count} torrents")
    client.wait_listening(timeout=600)
    up = client.listening_at - client.started
    at_listen = proc_status(client.proc.pid)
    su.check(client.torrent_count == count, f"the client reports {client.torrent_count} torrents, not {count}")
    time.sleep(settle)
    settled = proc_status(client.proc.pid)
    stop_started = time.monotonic()
    code = client.terminate(grace=120)
    down = time.monotonic() - stop_started
    su.check(code == 0, f"exit status {code} after SIGTERM; last: {client.tail()}")
    return {"up": up, "hwm_listen": at_listen["VmHWM"], "rss": settled["VmRSS"], "hwm": settled["VmHWM"],
            "down": down}


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("client")
    ap.add_argument("--counts", default="1000,10000")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--mode", choices=("queued", "forced", "both"), default="both")
    ap.add_argument("--settle", type=float, default=5.0)
    args = ap.parse_args()
    counts = sorted(int(c) for c in args.counts.split(","))
    modes = ("queued", "forced") if args.mode == "both" else (args.mode,)
    program = os.path.abspath(args.client)

    def body():
        with su.Cleanup() as cleanup:
            tmp = su.temp_dir(cleanup, prefix="cx-startup-bench-")
            results = {}
            for mode in modes:
                for count in counts:
                    folder = os.path.join(tmp, f"{mode}-{count}")
                    os.makedirs(folder)
                    su.log(f"preparing {count} torrents ({mode})")
                    settings_dir, data_dir = prepare(folder, count, 2 if mode == "queued" else 1)
                    runs = []
                    for r in range(args.rounds):
                        runs.append(one_run(cleanup, program, settings_dir, data_dir, count, args.settle))
                        su.log(f"{mode} {count}: up {runs[-1]['up']:.3f} s, VmHWM at listening "
                               f"{runs[-1]['hwm_listen']} KiB, settled VmRSS {runs[-1]['rss']} KiB, "
                               f"exit {runs[-1]['down']:.2f} s")
                    results[(mode, count)] = {k: statistics.median(r[k] for r in runs) for k in runs[0]}
                    shutil.rmtree(folder, ignore_errors=True)
            with open("/proc/loadavg") as f:
                load = " ".join(f.read().split()[:3])
            print(f"\nmedians of {args.rounds} runs; load average {load}")
            print(f"{'mode':8} {'torrents':>9} {'up (s)':>8} {'VmHWM@up KiB':>13} {'VmRSS KiB':>10} "
                  f"{'VmHWM KiB':>10} {'exit (s)':>9}")
            for (mode, count), m in results.items():
                print(f"{mode:8} {count:>9} {m['up']:>8.3f} {m['hwm_listen']:>13.0f} {m['rss']:>10.0f} "
                      f"{m['hwm']:>10.0f} {m['down']:>9.2f}")
            lo, hi = counts[0], counts[-1]
            for mode in modes:
                if lo == hi:
                    break
                a, b = results[(mode, lo)], results[(mode, hi)]
                per = (b["rss"] - a["rss"]) / (hi - lo)
                per_hwm = (b["hwm"] - a["hwm"]) / (hi - lo)
                print(f"{mode}: {per:.1f} KiB settled RSS per idle torrent ({per_hwm:.1f} KiB peak), target "
                      f"{TARGET_KIB_PER_TORRENT:.0f}; {hi} torrents up in {b['up']:.3f} s, "
                      f"target {TARGET_SECONDS:.0f} s ({b['up'] / TARGET_SECONDS:.2f}x the target time)")

    su.run_main(body)


if __name__ == "__main__":
    main()
