#!/usr/bin/python3
"""Torrents made by corvexia-cli create must read the same in libtorrent,
transmission-show and aria2c (info-hash, files, trackers), and their pieces
must check against the source in libtorrent and in corvexia-cli verify.
Covers non-ASCII names (one outside the BMP), nested folders, an empty file,
links (a followed file link, a followed folder link, a loop, a dangling
link), a FIFO and several tracker tiers."""
import os
import random
import re
import subprocess
import sys
import tempfile
import time

import libtorrent as lt

CLI = sys.argv[1]
# "corvexia-cli 0.1.0": the version the creator field names.
VERSION = subprocess.run([CLI, "--version"], capture_output=True, text=True, check=True).stdout.split()[1]
TIMEOUT = 120
FOLDER = "Caf\u00e9 \u65e5\u672c \u2713"
SINGLE = "single \u00e9l\u00e8ve.iso"
TRACKERS = ["http://127.0.0.1:1/announce", "http://127.0.0.1:2/announce", "http://127.0.0.1:3/announce"]
# What the folder's torrent must list: depth first, names in code point
# order, links followed, the loop, the dangling link and the FIFO left out.
EXPECTED = [
    ("empty.dat", 0),
    ("ext/e.bin", 5000),
    ("readme \u00fcber.txt", 1000),
    ("sub dir/data.bin", 70000),
    ("sub dir/\u0416\u0443\u0440\u043d\u0430\u043b/\U0001F3B5 song.mp3", 123457),
    ("zz link.txt", 1000),
]


def write(path, size, rnd):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(bytes(rnd.getrandbits(8) for _ in range(size)))


def make_content(data):
    rnd = random.Random(5)
    folder = os.path.join(data, FOLDER)
    for rel, size in EXPECTED:
        if rel not in ("ext/e.bin", "zz link.txt"):
            write(os.path.join(folder, rel), size, rnd)
    write(os.path.join(data, "elsewhere", "e.bin"), 5000, rnd)
    os.symlink("../elsewhere", os.path.join(folder, "ext"))
    os.symlink("readme \u00fcber.txt", os.path.join(folder, "zz link.txt"))
    os.symlink("..", os.path.join(folder, "sub dir", "loop"))
    os.symlink("nowhere", os.path.join(folder, "dangling"))
    os.mkfifo(os.path.join(folder, "pipe"))
    write(os.path.join(data, SINGLE), 300001, rnd)
    return folder, os.path.join(data, SINGLE)


def create(source, out, extra):
    args = [CLI, "create", source, "-o", out] + extra
    r = subprocess.run(args, capture_output=True, timeout=TIMEOUT)
    if r.returncode != 0:
        raise SystemExit(f"create failed: {r.stderr.decode()}")
    m = re.search(r"^info hash: ([0-9a-f]{40})$", r.stdout.decode(), re.M)
    if not m:
        raise SystemExit(f"no info hash in {r.stdout!r}")
    return m.group(1), r.stderr.decode()


def from_libtorrent(path):
    ti = lt.torrent_info(path)
    fs = ti.files()
    tiers = {}
    for t in ti.trackers():
        tiers.setdefault(t.tier, []).append(t.url)
    return {
        "hash": str(ti.info_hashes().v1),
        "files": [(fs.file_path(i).replace(os.sep, "/"), fs.file_size(i)) for i in range(fs.num_files())],
        "trackers": [tiers[k] for k in sorted(tiers)],
        "private": ti.priv(),
        "comment": ti.comment(),
        "creator": ti.creator(),
        "piece_length": ti.piece_length(),
    }


def from_transmission(path):
    out = subprocess.run(["transmission-show", "-u", path], capture_output=True, timeout=TIMEOUT, check=True)
    text = out.stdout.decode("utf-8")
    files_part = text.split("\nFILES\n", 1)[1]
    trackers_part = text.split("\nTRACKERS\n", 1)[1].split("\nFILES\n", 1)[0]
    tiers = [re.findall(r"^  (http://\S+)$", block, re.M) for block in trackers_part.split("Tier #")[1:]]
    return {
        "hash": re.search(r"^  Hash: ([0-9a-f]{40})$", text, re.M).group(1),
        "files": re.findall(r"^  (.*) \([^()]*\)$", files_part, re.M),
        "trackers": tiers,
        "private": "Privacy: Private torrent" in text,
    }


def from_aria2(path):
    out = subprocess.run(["aria2c", "-S", path], capture_output=True, timeout=TIMEOUT, check=True)
    text = out.stdout.decode("utf-8")
    names = re.findall(r"^\s*\d+\|\./(.*)$", text, re.M)
    sizes = [int(s.replace(",", "")) for s in re.findall(r"^\s*\|.*\(([\d,]+)\)$", text, re.M)]
    return {
        "hash": re.search(r"^Info Hash: ([0-9a-f]{40})$", text, re.M).group(1),
        "files": list(zip(names, sizes)),
    }


def libtorrent_seeds(torrent, save_path):
    ses = lt.session({
        "listen_interfaces": "127.0.0.1:0",
        "enable_dht": False, "enable_lsd": False, "enable_upnp": False, "enable_natpmp": False,
        "alert_mask": 0,
    })
    atp = lt.add_torrent_params()
    atp.ti = lt.torrent_info(torrent)
    atp.save_path = save_path
    h = ses.add_torrent(atp)
    deadline = time.time() + 60
    # Seeding or finished: every piece checked out; downloading: the check
    # is over and found pieces missing.
    done = (lt.torrent_status.seeding, lt.torrent_status.finished, lt.torrent_status.downloading)
    while h.status().state not in done:
        if time.time() > deadline:
            raise SystemExit("libtorrent did not finish checking")
        time.sleep(0.05)
    st = h.status()
    ses.remove_torrent(h)
    return st.num_pieces == atp.ti.num_pieces(), st.num_pieces


def check(label, want, got):
    if want != got:
        raise SystemExit(f"{label}: expected {want!r}, got {got!r}")


def main():
    with tempfile.TemporaryDirectory() as tmp:
        data = os.path.join(tmp, "data")
        folder, single = make_content(data)
        multi_t = os.path.join(tmp, "multi.torrent")
        single_t = os.path.join(tmp, "single.torrent")
        comment = "\u00dcn\u00efcode \U0001F600 comment"
        multi_hash, notes = create(folder, multi_t, [
            "-t", TRACKERS[0], "-t", TRACKERS[1], "--tier-break", "-t", TRACKERS[2],
            "--comment", comment, "--private"])
        for skipped in ("sub dir/loop", "dangling", "pipe"):
            if f"skipped: {skipped} (" not in notes:
                raise SystemExit(f"'{skipped}' not reported as skipped: {notes!r}")
        single_hash, _ = create(single, single_t, ["-t", TRACKERS[0], "--piece-size", "64K"])

        expected_multi = [(FOLDER + "/" + rel, size) for rel, size in EXPECTED]
        cases = [
            (multi_t, multi_hash, expected_multi, [TRACKERS[:2], TRACKERS[2:]], True, 32768),
            (single_t, single_hash, [(SINGLE, 300001)], [TRACKERS[:1]], False, 65536),
        ]
        for torrent, our_hash, files, tiers, private, piece_length in cases:
            name = os.path.basename(torrent)
            lt_view = from_libtorrent(torrent)
            check(f"{name} libtorrent hash", our_hash, lt_view["hash"])
            check(f"{name} libtorrent files", files, lt_view["files"])
            # libtorrent shuffles the URLs within a tier, as the protocol asks.
            check(f"{name} libtorrent trackers", [sorted(t) for t in tiers], [sorted(t) for t in lt_view["trackers"]])
            check(f"{name} libtorrent private", private, lt_view["private"])
            check(f"{name} libtorrent creator", "Corvexia/" + VERSION, lt_view["creator"])
            check(f"{name} libtorrent piece length", piece_length, lt_view["piece_length"])
            if private:
                check(f"{name} libtorrent comment", comment, lt_view["comment"])

            tr_view = from_transmission(torrent)
            check(f"{name} transmission hash", our_hash, tr_view["hash"])
            check(f"{name} transmission files", [f for f, _ in files], tr_view["files"])
            check(f"{name} transmission trackers", tiers, tr_view["trackers"])
            check(f"{name} transmission private", private, tr_view["private"])

            ar_view = from_aria2(torrent)
            check(f"{name} aria2 hash", our_hash, ar_view["hash"])
            check(f"{name} aria2 files", files, ar_view["files"])

            complete, pieces = libtorrent_seeds(torrent, data)
            if not complete:
                raise SystemExit(f"{name}: libtorrent found only {pieces} pieces of the source")
            r = subprocess.run([CLI, "verify", torrent, data], capture_output=True, timeout=TIMEOUT)
            if r.returncode != 0:
                raise SystemExit(f"{name}: corvexia-cli verify failed: {r.stdout!r} {r.stderr!r}")
            print(f"{name}: {our_hash} read alike by libtorrent, transmission-show and aria2c; data checks")

        # Refusals of the command line: nothing is written or replaced.
        before = open(single_t, "rb").read()
        refusals = [
            ([single, "-o", single_t], 1),                        # never replaces a file
            ([os.path.join(folder, "pipe"), "-o", os.path.join(tmp, "p.torrent")], 1),
            ([single, "-o", os.path.join(tmp, "x.torrent"), "--piece-size", "3K"], 2),
            ([single, "-o", os.path.join(tmp, "x.torrent"), "-t", "http://a b/announce"], 1),
        ]
        for args, status in refusals:
            r = subprocess.run([CLI, "create"] + args, capture_output=True, timeout=TIMEOUT)
            check(f"exit status of create {args[2:]}", status, r.returncode)
        check("kept torrent", before, open(single_t, "rb").read())
        for leftover in ("p.torrent", "x.torrent"):
            if os.path.exists(os.path.join(tmp, leftover)):
                raise SystemExit(f"{leftover} was written by a refused creation")


if __name__ == "__main__":
    main()
