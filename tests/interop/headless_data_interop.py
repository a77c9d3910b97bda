#!/usr/bin/python3
"""corvexia --headless names files in progress and moves finished data:

    headless_data_interop.py CORVEXIA

A three-file torrent is seeded by libtorrent through a loopback tracker and
downloaded by the client with append_incomplete on, a download limit that
stretches the download over seconds, and a folder for completed downloads
(moved there from the active-downloads folder only: move_if_defdir).
While it downloads, files in progress must carry the ".!cx" suffix; when it
has finished, the data must sit in the completed-downloads folder under the
torrent's name, every file whole and under its plain name, with nothing
left in the save folder.

Then two more runs on fresh settings: one pointed at the parent of the
finished data adopts it (complete without a peer, not nested in itself),
and one with the middle file skipped before the start downloads the other
two and never creates the skipped one."""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import headless_util as hu  # noqa: E402
import swarm_util as su  # noqa: E402

import libtorrent as lt  # noqa: E402

CORVEXIA = sys.argv[1] if len(sys.argv) > 1 else ""
CLI = os.path.join(os.path.dirname(CORVEXIA), "corvexia-cli")
NAME = "album"
LAYOUT = [("one.bin", 200_000), ("two/middle.bin", 150_000), ("three.bin", 250_000)]
RATE_KIB = 64  # about 9 s for the 600 kB


def names_under(root):
    """Relative paths of the regular files under root."""
    out = set()
    for dirpath, _dirs, files in os.walk(root):
        for f in files:
            out.add(os.path.relpath(os.path.join(dirpath, f), root))
    return out


def run(cleanup):
    tmp = su.temp_dir(cleanup, prefix="cx-headless-data-")
    original = os.path.join(tmp, "original")
    su.make_payload(os.path.join(original, NAME), LAYOUT, seed=7)
    tracker = su.LoopbackTracker(cleanup, [])
    torrent = su.make_torrent(os.path.join(original, NAME), os.path.join(tmp, "album.torrent"), announce=tracker.url)
    info = lt.torrent_info(torrent)

    ses, _handles = hu.libtorrent_seed(cleanup, tracker, [info], original)

    settings_dir = os.path.join(tmp, "settings")
    save_dir = os.path.join(tmp, "down")
    done_dir = os.path.join(tmp, "done")
    os.makedirs(save_dir)
    hu.write_settings(settings_dir, {**hu.QUIET_SETTINGS, "bind_port": su.free_port("0.0.0.0"),
                                     "max_dl_rate": RATE_KIB, "append_incomplete": 1,
                                     # Blocks reach the disk as they come, not after the queue's 31 s.
                                     "diskio.write_queue_size": 32,
                                     "dir_active_download_flag": 1, "dir_active_download": save_dir,
                                     "move_if_defdir": 1,
                                     "dir_completed_download_flag": 1, "dir_completed_download": done_dir})
    client = hu.HeadlessClient(cleanup, CORVEXIA, settings_dir, save_dir, [torrent])
    client.wait_listening()

    seen_suffixed = set()
    final = os.path.join(done_dir, NAME)
    expected = {rel for rel, _size in LAYOUT}
    deadline = time.monotonic() + 120
    while names_under(final) != expected or os.path.exists(os.path.join(save_dir, NAME)):
        su.check(client.proc.poll() is None, f"the client exited: {client.tail()}")
        su.check(time.monotonic() < deadline, f"not finished and moved after 120 s; last: {client.tail()}; "
                                              f"save folder {sorted(names_under(save_dir))}, "
                                              f"done folder {sorted(names_under(done_dir))}")
        for rel in names_under(os.path.join(save_dir, NAME)):
            if rel.endswith(".!cx"):
                seen_suffixed.add(rel)
        time.sleep(0.05)
    su.log(f"files seen in progress: {sorted(seen_suffixed)}")
    su.check(seen_suffixed, "no file carried the .!cx suffix while downloading")
    su.check(all(rel[:-len(".!cx")] in expected for rel in seen_suffixed), f"odd names {seen_suffixed}")
    su.assert_same_files(os.path.join(original, NAME), final, "the moved download")
    # The move's record beside the old place goes once resume.dat names the
    # new one, at the client's next save (within a few ticks).
    settle = time.monotonic() + 10
    while names_under(save_dir) and time.monotonic() < settle:
        time.sleep(0.05)
    leftovers = names_under(save_dir)
    su.check(not leftovers, f"left in the save folder: {sorted(leftovers)}")
    code = client.terminate()
    su.check(code == 0, f"exit status {code}; last: {client.tail()}")
    su.check(names_under(final) == expected, f"after exit the done folder holds {sorted(names_under(final))}")

    # Nobody to download from now: what completes, completes from the disk.
    tracker.peers = []
    adopt_existing(cleanup, tmp, torrent, done_dir, final, expected)
    tracker.peers = [("127.0.0.1", ses.listen_port())]
    # The torrent lists its files in its own order (not LAYOUT's).
    order = [info.files().file_path(i).split(os.sep, 1)[1] for i in range(info.num_files())]
    skip_middle(cleanup, tmp, torrent, str(info.info_hash()), original, order)


def remote(settings_dir, *words):
    r = subprocess.run([CLI, "remote", "--settings-dir", settings_dir, *words], capture_output=True, text=True,
                       timeout=20)
    su.check(r.returncode == 0, f"corvexia-cli remote {' '.join(words)}: {r.returncode} {r.stdout} {r.stderr}")
    return r.stdout


def adopt_existing(cleanup, tmp, torrent, parent, final, expected):
    settings_dir = os.path.join(tmp, "settings-adopt")
    hu.write_settings(settings_dir, {**hu.QUIET_SETTINGS, "bind_port": su.free_port("0.0.0.0")})
    client = hu.HeadlessClient(cleanup, CORVEXIA, settings_dir, parent, [torrent], name="adopting",
                               quit_when_done=True)
    code = client.wait_exit(60)
    su.check(code == 0, f"the adopting run: exit status {code}; last: {client.tail()}")
    su.check(names_under(final) == expected, f"after adoption the folder holds {sorted(names_under(final))}")
    su.check(not os.path.exists(os.path.join(final, NAME)), "the data was nested inside itself")
    entries = list(hu.read_resume(settings_dir).values())
    su.check(len(entries) == 1, f"resume.dat of the adopting run: {len(entries)} entries")
    su.check(entries[0].get(b"downloaded", 0) == 0, f"the adopting run downloaded {entries[0].get(b'downloaded')}")
    su.log("a second run pointed at the parent adopted the data without downloading")


def skip_middle(cleanup, tmp, torrent, info_hash, original, order):
    settings_dir = os.path.join(tmp, "settings-skip")
    save_dir = os.path.join(tmp, "down-skip")
    os.makedirs(save_dir)
    hu.write_settings(settings_dir, {**hu.QUIET_SETTINGS, "bind_port": su.free_port("0.0.0.0"),
                                     "torrents_start_stopped": 1, "diskio.use_partfile": 1,
                                     "diskio.write_queue_size": 32})
    client = hu.HeadlessClient(cleanup, CORVEXIA, settings_dir, save_dir, [torrent], name="skipping")
    client.wait_listening()
    priorities = ",".join("0" if rel == "two/middle.bin" else "8" for rel in order)
    remote(settings_dir, "files", info_hash, priorities)
    remote(settings_dir, "start", info_hash)
    folder = os.path.join(save_dir, NAME)
    deadline = time.monotonic() + 60
    while True:
        su.check(client.proc.poll() is None, f"the skipping run exited: {client.tail()}")
        lines = [l for l in remote(settings_dir, "status").splitlines() if l.strip()]
        if lines and lines[0].split("|")[3] == "1000":
            break
        su.check(time.monotonic() < deadline, f"the wanted files not done after 60 s: {lines}; "
                                              f"{sorted(names_under(folder))}")
        time.sleep(0.2)
    su.log(f"the wanted files done: {sorted(names_under(folder))}; {lines[0]}")
    for rel in ("one.bin", "three.bin"):
        with open(os.path.join(original, NAME, rel), "rb") as a, open(os.path.join(folder, rel), "rb") as b:
            su.check(a.read() == b.read(), f"{rel} differs from the original")
    su.check(not [rel for rel in names_under(folder) if rel.startswith("two/middle.bin")],
             f"the skipped file was created: {sorted(names_under(folder))}")
    code = client.terminate()
    su.check(code == 0, f"the skipping run: exit status {code}; last: {client.tail()}")
    su.log(f"the middle file skipped: {sorted(names_under(folder))}")


if __name__ == "__main__":
    hu.script_main("headless_data_interop.py", CORVEXIA, run)
