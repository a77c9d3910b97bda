#!/usr/bin/python3
"""corvexia --headless survives SIGKILL in the middle of a download:

    headless_interop.py CORVEXIA

A multi-file torrent is announced on a loopback opentracker and seeded by a
libtorrent seed and a transmission-cli seed. The client downloads it under a
download limit that makes the first resume.dat save (30 s in) land near the
middle, with a small write queue so that what it received is on disk by
then; right after that save it gets SIGKILL, and one of the pieces that
resume.dat calls present is damaged on disk. Restarted on the same settings
folder with no torrent argument, the client must bring the torrent back from
resume.dat, re-check it (the damaged piece is fetched again, the rest is
kept: its first bitfield to the libtorrent seed already holds them), finish
with an exact copy and exit cleanly. Started once more after the seeds are
gone, it seeds to aria2c, whose copy must match too; resume.dat then counts
the upload."""
import os
import sys
import time
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import headless_util as hu  # noqa: E402
import http_servers as hs  # noqa: E402
import swarm_util as su  # noqa: E402

import libtorrent as lt  # noqa: E402

CORVEXIA = sys.argv[1] if len(sys.argv) > 1 else ""
LAYOUT = [
    ("a/tiny.txt", 1000),
    ("a/odd.bin", 70001),
    ("b/c/big.bin", 1_300_000),
    ("b/piece.bin", 32768),
    ("z last.dat", 600_000),
]
# About 2 MB at 32 KiB/s: the first save, 30 s after start, finds it near
# the middle whatever the seeds could deliver.
DOWNLOAD_LIMIT_KIB = 32
# By default received blocks may wait up to 31 s for the disk, so the first
# save would name no piece yet; two blocks' worth keeps the disk close behind.
WRITE_QUEUE_KIB = 32
# transmission ignores peers on 127.0.0.0/8 and turns away the client's
# dials here, but it dials the peers its first announce brings: the tracker
# listens on another lo address, so that whoever announces there is recorded
# under it, not 127.0.0.1, and transmission starts once the client is known.
# Addresses of their own: the peer tests add 10.99.0.x and expect to be first.
TRANSMISSION_IP = "10.99.1.1"
TRACKER_IP = "10.99.1.3"


def start_tracker(folder, info_hash, port):
    """opentracker on every address, whitelisting the one torrent (the files
    it reads after changing root into `folder` must be readable to all)."""
    whitelist = os.path.join(folder, "whitelist")
    with open(whitelist, "w") as f:
        f.write(info_hash + "\n")
    os.chmod(folder, 0o755)
    os.chmod(whitelist, 0o644)
    argv = ["opentracker", "-i", "0.0.0.0", "-p", str(port), "-P", str(port), "-d", folder, "-w", "/whitelist"]
    return hs._spawn("opentracker", argv, port, os.path.join(folder, "opentracker.log"))


def wait_leecher_known(tracker_url, info_hash, timeout=30):
    """Until the tracker's scrape counts a peer that is not complete."""
    url = tracker_url.replace("/announce", "/scrape") + "?info_hash=" + urllib.parse.quote(bytes.fromhex(info_hash))
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        with urllib.request.urlopen(url, timeout=5) as r:
            files = lt.bdecode(r.read()).get(b"files", {})
        if any(f.get(b"incomplete", 0) > 0 for f in files.values()):
            return
        time.sleep(0.2)
    raise su.TestFailure(f"the tracker did not hear from the client within {timeout} s")


def transmission_ratio(seed):
    """The share ratio in transmission-cli's last status line."""
    lines = [l.strip() for l in seed.tail().split("\n") if l.startswith("Seeding") and "]" in l]
    return float(lines[-1].rsplit("[", 1)[1].split("]")[0]) if lines else 0.0


def corrupt_piece(ti, save_root, piece):
    """Overwrites the piece's bytes on disk with their complement, so that
    only a hash check can tell."""
    fs = ti.files()
    for slice_ in ti.map_block(piece, 0, ti.piece_size(piece)):
        path = os.path.join(save_root, fs.file_path(slice_.file_index))
        with open(path, "r+b") as f:
            f.seek(slice_.offset)
            data = f.read(slice_.size)
            f.seek(slice_.offset)
            f.write(bytes(b ^ 0xFF for b in data))


def client_view(seed, total):
    """The libtorrent seed's idea of the downloading client's pieces: the
    set of indices, or None while it has no such peer (seeds are left out)."""
    for p in seed.handle.get_peer_info():
        have = [i for i, bit in enumerate(p.pieces) if bit]
        if len(have) < total:
            return set(have)
    return None


def wait_first_save(client, settings_dir, timeout):
    """Polls for resume.dat while the first run downloads; returns its one
    entry as soon as it names at least one piece."""
    deadline = time.monotonic() + timeout
    seen = None
    while time.monotonic() < deadline:
        su.check(client.proc.poll() is None, f"client exited ({client.proc.poll()}): {client.tail()}")
        entries = hu.read_resume(settings_dir)
        if entries:
            (path, entry), = entries.items()
            if entry.get(b"time") != seen:
                seen = entry.get(b"time")
                su.log(f"resume.dat saved: {sum(bin(b).count('1') for b in entry.get(b'have', b''))} pieces; "
                       f"status {client.tail(1)}")
            if any(entry.get(b"have", b"")):
                return path, entry
        time.sleep(0.1)
    raise su.TestFailure(f"no resume.dat with a piece in it after {timeout} s; last: {client.tail()}")


def run(cleanup):
    tmp = su.temp_dir(cleanup, prefix="cx-headless-")
    name = "headless payload"
    original = os.path.join(tmp, "original")
    su.make_payload(os.path.join(original, name), LAYOUT, seed=21)
    tracker_port = hs.free_port()
    tracker_url = f"http://{TRACKER_IP}:{tracker_port}/announce"
    torrent = su.make_torrent(os.path.join(original, name), os.path.join(tmp, "payload.torrent"),
                              announce=tracker_url)
    ti = lt.torrent_info(torrent)
    total, pieces = ti.total_size(), ti.num_pieces()
    su.log(f"torrent: {pieces} pieces, {total} bytes in {len(LAYOUT)} files")

    ot_dir = os.path.join(tmp, "ot")
    os.makedirs(ot_dir)
    hu.ensure_loopback_addresses(cleanup, TRANSMISSION_IP, TRACKER_IP)
    tracker = start_tracker(ot_dir, str(ti.info_hash()), tracker_port)
    cleanup.push(tracker.stop)

    def seeded_folder(label):
        path = os.path.join(tmp, label)
        su.copy_pieces(torrent, original, path, lambda _i: True)
        return path

    lt_seed = su.LtPeer(cleanup, torrent, seeded_folder("lt-seed"), "libtorrent seed")
    su.check(lt_seed.wait_checked().num_pieces == pieces, "libtorrent seed lacks pieces")

    settings_dir = os.path.join(tmp, "settings")
    save_dir = os.path.join(tmp, "down")
    os.makedirs(save_dir)
    hu.write_settings(settings_dir, {**hu.QUIET_SETTINGS, "bind_port": su.free_port("0.0.0.0"),
                                     "max_dl_rate": DOWNLOAD_LIMIT_KIB, "diskio.write_queue_size": WRITE_QUEUE_KIB})

    # First run: killed right after the first periodic save.
    first = hu.HeadlessClient(cleanup, CORVEXIA, settings_dir, save_dir, [torrent], name="first run")
    first.wait_listening()
    su.check(first.torrent_count == 1, f"first run: {first.torrent_count} torrents")
    wait_leecher_known(tracker_url, str(ti.info_hash()))
    tr_seed = su.TransmissionPeer(cleanup, torrent, seeded_folder("tr-seed"), tmp, TRANSMISSION_IP)
    tr_seed.wait_seeding(60)
    resume_path, entry = wait_first_save(first, settings_dir, 90)
    first.kill()
    saved = hu.have_pieces(entry, pieces)
    su.log(f"killed {time.monotonic() - first.started:.1f} s after start; resume.dat names {len(saved)}/{pieces} "
           f"pieces, valid={entry.get(b'valid')}; last status {first.tail(1)}")
    su.check(pieces // 6 <= len(saved) <= pieces * 5 // 6,
             f"the save found {len(saved)}/{pieces} pieces: not near the middle, the download limit did not hold")
    su.check(os.path.exists(resume_path), f"resume.dat names {resume_path}, which does not exist")
    damaged = saved[len(saved) // 2]
    corrupt_piece(ti, save_dir, damaged)
    su.log(f"damaged piece {damaged} on disk")

    deadline = time.monotonic() + 15
    while client_view(lt_seed, pieces) is not None and time.monotonic() < deadline:
        time.sleep(0.1)  # the killed run's connection must be gone first
    lt_uploaded_before = lt_seed.handle.status().total_payload_upload

    # Second run: everything it knows comes from the settings folder.
    second = hu.HeadlessClient(cleanup, CORVEXIA, settings_dir, save_dir, name="second run", quit_when_done=True)
    second.wait_listening()
    su.check(second.torrent_count == 1, f"second run restored {second.torrent_count} torrents from resume.dat")
    first_view = None
    deadline = time.monotonic() + 150
    while second.proc.poll() is None:
        su.check(time.monotonic() < deadline, f"second run: not complete after 150 s; last: {second.tail()}")
        su.check_alive([tr_seed])
        if first_view is None and (view := client_view(lt_seed, pieces)):
            first_view = view
            su.log(f"libtorrent seed first sees {len(view)}/{pieces} pieces at the client, "
                   f"damaged piece {'among them' if damaged in view else 'missing'}")
        time.sleep(0.05)
    code = second.wait_exit(10)
    su.check(code == 0, f"second run: exit status {code}; last: {second.tail()}")
    su.check(first_view is not None, "the restarted client never connected to the libtorrent seed")
    kept = set(saved) - {damaged}
    su.check(kept <= first_view,
             f"after the restart the client first offered {len(first_view)} pieces; {len(kept - first_view)} of "
             f"the {len(kept)} intact ones resume.dat named are not among them: verified pieces were dropped")
    su.assert_same_files(os.path.join(original, name), os.path.join(save_dir, name), "client's download after kill")
    lt_up = lt_seed.handle.status().total_payload_upload
    su.log(f"second run took {time.monotonic() - second.started:.1f} s; libtorrent seed uploaded "
           f"{lt_up - lt_uploaded_before} bytes in it, {lt_up} in all")
    su.check(lt_up > 0, "the libtorrent seed never uploaded: the tracker did not bring the seeds together")
    final = hu.read_resume(settings_dir)[resume_path]
    su.check(final.get(b"valid") == 1 and len(hu.have_pieces(final, pieces)) == pieces,
             f"after a clean exit resume.dat holds valid={final.get(b'valid')}, "
             f"{len(hu.have_pieces(final, pieces))}/{pieces} pieces")

    ratio = transmission_ratio(tr_seed)
    su.log(f"transmission seed's share ratio {ratio}")
    su.check(ratio > 0, "the transmission seed never uploaded")

    # Third run: the only seed left is the client.
    lt_seed.close()
    tr_seed.close()
    third = hu.HeadlessClient(cleanup, CORVEXIA, settings_dir, save_dir, name="third run")
    third.wait_listening()
    su.check(third.torrent_count == 1, f"third run restored {third.torrent_count} torrents")
    leech_dir = os.path.join(tmp, "aria2-leech")
    os.makedirs(leech_dir)
    # The client keeps one record per address and refuses everyone on the
    # address where it once reached itself; opentracker lists the client to
    # itself on TRACKER_IP, where aria2c would come from too, so aria2c finds
    # the client on 127.0.0.1 through a tracker of its own.
    aria_tracker = su.LoopbackTracker(cleanup, [("127.0.0.1", third.port)])
    aria = su.Aria2Leecher(cleanup, torrent, leech_dir, aria_tracker.url, tmp)
    code = aria.wait(120, watch=[third])
    su.check(third.proc.poll() is None, f"third run exited ({third.proc.poll()}): {third.tail()}")
    su.check(code == 0, f"aria2c exit status {code}: {aria.tail()}\nclient: {third.tail()}")
    su.assert_same_files(os.path.join(original, name), os.path.join(leech_dir, name), "aria2c's download")
    code = third.terminate()
    su.check(code == 0, f"third run: exit status {code} after SIGTERM; last: {third.tail()}")
    uploaded = hu.read_resume(settings_dir)[resume_path].get(b"uploaded", 0)
    su.check(uploaded >= total, f"resume.dat counts {uploaded} bytes uploaded; aria2c took {total} from the client")


if __name__ == "__main__":
    hu.script_main("headless_interop.py", CORVEXIA, run)
