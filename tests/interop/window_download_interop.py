#!/usr/bin/python3
"""The desktop client end to end, under Xvfb:

    window_download_interop.py [--magnet] CORVEXIA CORVEXIA-CLI [SCREENSHOT.png]

A three-file torrent is seeded by libtorrent on loopback and announced by a
small loopback tracker. corvexia opens its window with the .torrent on its
command line and no folder given, so the "Add new torrent" dialog asks where
the data go; the test answers it with the Enter key (the folder offered is
the newest of the history). The client must then download the torrent from
libtorrent, show it complete and seeding, hold exact copies, and exit 0 on
`corvexia-cli remote exit`. With a third argument (NAME.png) the screen is
photographed once the torrent is complete, and NAME-add-dialog.png shows the
dialog as it opened.

With --magnet the client is given a magnet link instead (the info-hash, the
name and the seed's address) and a folder for active downloads, so nothing
asks: the window must fetch the metadata from the seed, then the data."""
import os
import shutil
import subprocess
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import headless_util as hu  # noqa: E402
import swarm_util as su  # noqa: E402

MAGNET = "--magnet" in sys.argv[1:]
ARGS = [a for a in sys.argv[1:] if a != "--magnet"]
CORVEXIA, CLI = ARGS[0], ARGS[1]
SHOT = ARGS[2] if len(ARGS) > 2 else os.environ.get("CORVEXIA_SHOT", "")
LAYOUT = [("album/01 first.bin", 700_000), ("album/02 second.bin", 900_001), ("album/cover.jpg", 40_000)]
TIMEOUT = 60


def xdotool(display, *args, timeout=10):
    return subprocess.run(["xdotool", *args], env={**os.environ, "DISPLAY": display}, capture_output=True,
                          text=True, timeout=timeout)


def status_lines(settings):
    r = subprocess.run([CLI, "remote", "--settings-dir", settings, "status"], capture_output=True, text=True,
                       timeout=10)
    return r.stdout.splitlines() if r.returncode == 0 else []


def run():
    su.require_private_net()
    for tool in ("Xvfb", "xdotool", "import"):
        su.check(shutil.which(tool) is not None, f"{tool} missing (scripts/install-deps installs it)")
    with su.Cleanup() as cleanup:
        tmp = su.temp_dir(cleanup, "cx-window-")
        display = f":{200 + os.getpid() % 500}"
        xvfb = su.spawn(["Xvfb", display, "-screen", "0", "1000x640x24", "-nolisten", "tcp"],
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        cleanup.push(lambda: su.stop_process(xvfb))
        # Ready once a client can talk to it (the socket alone comes first).
        for _ in range(100):
            if xdotool(display, "getdisplaygeometry").returncode == 0:
                break
            su.check(xvfb.poll() is None, f"Xvfb on {display} exited ({xvfb.returncode})")
            time.sleep(0.1)

        seed_root = os.path.join(tmp, "seed")
        su.make_payload(seed_root, LAYOUT)
        tracker = su.LoopbackTracker(cleanup, [])
        torrent = su.make_torrent(os.path.join(seed_root, "album"), os.path.join(tmp, "album.torrent"),
                                  announce=tracker.url)
        seed = su.LtPeer(cleanup, torrent, seed_root, "libtorrent seed")
        seed.wait_checked()
        tracker.peers = [("127.0.0.1", seed.port)]

        settings = os.path.join(tmp, "cfg")
        downloads = os.path.join(tmp, "downloads")
        os.makedirs(downloads)
        values = {**hu.QUIET_SETTINGS, "show_add_dialog": 1, "confirm_exit": 0,
                  "add_dialog_hist": [downloads.encode()]}
        source = torrent
        if MAGNET:
            values.update({"dir_active_download_flag": 1, "dir_active_download": downloads})
            info_hash = su.torrent_facts(torrent)["info_hash"].hex()
            source = f"magnet:?xt=urn:btih:{info_hash}&dn={urllib.parse.quote('album')}&x.pe=127.0.0.1:{seed.port}"
        hu.write_settings(settings, values)
        log = open(os.path.join(tmp, "client.log"), "wb")
        cleanup.push(log.close)

        def log_tail():
            log.flush()
            with open(os.path.join(tmp, "client.log"), errors="replace") as f:
                return f.read()[-3000:]
        # Under the leak checker, what system libraries keep for the
        # process's life is not ours to report (as in tests/main/window_test.sh).
        supp = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "main", "lsan-system.supp")
        lsan = ":".join(filter(None, [os.environ.get("LSAN_OPTIONS", ""), f"suppressions={supp}"]))
        client = su.spawn([CORVEXIA, "--settings-dir", settings, "--port", "0", source],
                          env={**os.environ, "DISPLAY": display, "LSAN_OPTIONS": lsan}, stdout=log,
                          stderr=subprocess.STDOUT)
        cleanup.push(lambda: su.stop_process(client))

        # The dialog: focused, then Enter (its OK button is the default).
        deadline = time.monotonic() + TIMEOUT
        dialog = "none asked" if MAGNET else ""
        while not dialog and time.monotonic() < deadline:
            su.check(client.poll() is None, f"the client exited ({client.returncode}) before its add dialog: {log_tail()}")
            dialog = xdotool(display, "search", "--onlyvisible", "--name", "^Add new torrent$").stdout.split()
            dialog = dialog[0] if dialog else ""
            time.sleep(0.2)
        su.check(dialog, "no \"Add new torrent\" dialog appeared")
        if SHOT and not MAGNET:
            time.sleep(0.5)
            dialog_shot = SHOT[:-4] + "-add-dialog.png" if SHOT.endswith(".png") else SHOT + "-add-dialog.png"
            subprocess.run(["import", "-window", "root", dialog_shot], env={**os.environ, "DISPLAY": display},
                           check=True, timeout=30)
        if not MAGNET:
            su.log("the add dialog is open; pressing Enter")
            xdotool(display, "windowfocus", dialog)
            time.sleep(0.3)
            xdotool(display, "key", "Return")

        line = ""
        while time.monotonic() < deadline:
            su.check(client.poll() is None, f"the client exited ({client.returncode}): {log_tail()}")
            lines = status_lines(settings)
            line = lines[0] if lines else ""
            if "|1000|" in line and "|album" in line:
                break
            time.sleep(0.2)
        su.check("|1000|" in line, f"not complete within {TIMEOUT} s: {line!r}; the client said: {log_tail()}")
        su.log(f"complete: {line}")
        su.assert_same_files(os.path.join(seed_root, "album"), os.path.join(downloads, "album"), "the window's download")
        if SHOT:
            # The torrent selected, so that the detail tabs show it.
            xdotool(display, "mousemove", "100", "86", "click", "1")
            time.sleep(1.5)  # the next update paints the final rates
            subprocess.run(["import", "-window", "root", SHOT], env={**os.environ, "DISPLAY": display},
                           check=True, timeout=30)
            su.log(f"screenshot: {SHOT}")

        subprocess.run([CLI, "remote", "--settings-dir", settings, "exit"], check=True, timeout=10)
        try:
            code = client.wait(timeout=20)
        except subprocess.TimeoutExpired:
            raise su.TestFailure("the client did not exit within 20 s")
        su.check(code == 0, f"exit status {code}; the client said: {log_tail()}")
        su.check(os.path.getsize(os.path.join(settings, "resume.dat")) > 0, "no resume.dat")


if __name__ == "__main__":
    su.run_main(run)
