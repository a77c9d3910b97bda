#!/usr/bin/python3
"""The whole client with its window against the headless client, on the same
settings folder of many torrents (prepared as bench/startup_bench.py does),
inside a private network namespace and, for the window, on an Xvfb display:

    bench/window_startup_bench.py CORVEXIA CORVEXIA-CLI [--count 10000] [--rounds 3] [--settle 5]

Per run, from exec: the headless client's time to its "listening" line; the
window client's time until its main window is mapped and the automation
channel lists every torrent (the window takes its rows from the same
updates, so they are in its model by then); then, after `--settle` idle
seconds, VmRSS and VmHWM of each. Medians over the rounds."""
import argparse
import os
import shutil
import statistics
import subprocess
import time

import bench_prelude

bench_prelude.enter_private_net(__file__)

import headless_util as hu  # noqa: E402
import startup_bench as sb  # noqa: E402
import swarm_util as su  # noqa: E402


def start_xvfb(cleanup):
    display = f":{300 + os.getpid() % 400}"
    xvfb = su.spawn(["Xvfb", display, "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    cleanup.push(lambda: su.stop_process(xvfb))
    env = {**os.environ, "DISPLAY": display}
    for _ in range(100):
        if subprocess.run(["xdotool", "getdisplaygeometry"], env=env, capture_output=True).returncode == 0:
            return env
        time.sleep(0.1)
    raise su.TestFailure("Xvfb did not start")


def headless_run(cleanup, program, settings_dir, data_dir, count, settle):
    r = sb.one_run(cleanup, program, settings_dir, data_dir, count, settle)
    return {"up": r["up"], "rss": r["rss"], "hwm": r["hwm"]}


def window_run(cleanup, program, cli, env, settings_dir, data_dir, count, settle):
    hu.write_settings(settings_dir, {**hu.QUIET_SETTINGS, "bind_port": su.free_port("0.0.0.0"), "confirm_exit": 0})
    started = time.monotonic()
    proc = su.spawn([program, "--settings-dir", settings_dir, "--save-dir", data_dir], env=env,
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    cleanup.push(lambda: su.stop_process(proc))
    deadline = started + 600
    shown = listed = None
    while time.monotonic() < deadline and (shown is None or listed is None):
        su.check(proc.poll() is None, f"the window client exited ({proc.returncode})")
        if shown is None and subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Corvexia "], env=env,
                                            capture_output=True).returncode == 0:
            shown = time.monotonic()
        if listed is None:
            out = subprocess.run([cli, "remote", "--settings-dir", settings_dir, "status"], capture_output=True,
                                 text=True, timeout=60)
            if out.returncode == 0 and len(out.stdout.splitlines()) >= count:
                listed = time.monotonic()
        time.sleep(0.05)
    su.check(shown is not None and listed is not None, "the window client did not show its torrents in 600 s")
    up = max(shown, listed) - started
    time.sleep(settle)
    settled = sb.proc_status(proc.pid)
    subprocess.run([cli, "remote", "--settings-dir", settings_dir, "exit"], timeout=30)
    proc.wait(timeout=120)
    return {"up": up, "rss": settled["VmRSS"], "hwm": settled["VmHWM"]}


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("client")
    ap.add_argument("cli")
    ap.add_argument("--count", type=int, default=10000)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--settle", type=float, default=5.0)
    args = ap.parse_args()
    program, cli = os.path.abspath(args.client), os.path.abspath(args.cli)

    def body():
        with su.Cleanup() as cleanup:
            tmp = su.temp_dir(cleanup, prefix="cx-window-bench-")
            su.log(f"preparing {args.count} torrents")
            settings_dir, data_dir = sb.prepare(os.path.join(tmp, "f"), args.count, 2)
            env = start_xvfb(cleanup)
            runs = {"headless": [], "window": []}
            for _ in range(args.rounds):
                runs["headless"].append(headless_run(cleanup, program, settings_dir, data_dir, args.count, args.settle))
                runs["window"].append(window_run(cleanup, program, cli, env, settings_dir, data_dir, args.count,
                                                 args.settle))
                su.log(f"headless {runs['headless'][-1]}, window {runs['window'][-1]}")
            with open("/proc/loadavg") as f:
                load = " ".join(f.read().split()[:3])
            print(f"\n{args.count} torrents, medians of {args.rounds} runs; load average {load}")
            print(f"{'client':9} {'up (s)':>8} {'VmRSS KiB':>10} {'VmHWM KiB':>10}")
            for name, rs in runs.items():
                m = {k: statistics.median(r[k] for r in rs) for k in rs[0]}
                print(f"{name:9} {m['up']:>8.3f} {m['rss']:>10.0f} {m['hwm']:>10.0f}")
            shutil.rmtree(os.path.join(tmp, "f"), ignore_errors=True)

    su.run_main(body)


if __name__ == "__main__":
    main()
