#!/usr/bin/python3
"""corvexia-cli info must read torrents made by other programs exactly as
libtorrent does: same info-hash, sizes, piece layout and file list, also for
multi-file torrents with non-ASCII names."""
import json
import os
import random
import subprocess
import sys
import tempfile

import libtorrent as lt

CLI = sys.argv[1]
TIMEOUT = 60


def make_content(root):
    rnd = random.Random(7)
    os.makedirs(os.path.join(root, "Caf\u00e9 \u65e5\u672c", "sub dir", "\u0416\u0443\u0440\u043d\u0430\u043b"))
    files = {
        "Caf\u00e9 \u65e5\u672c/readme \u00fcber.txt": 1000,
        "Caf\u00e9 \u65e5\u672c/sub dir/data.bin": 70000,
        "Caf\u00e9 \u65e5\u672c/sub dir/\u0416\u0443\u0440\u043d\u0430\u043b/\U0001F3B5 song.mp3": 123457,
        "Caf\u00e9 \u65e5\u672c/empty-ish.dat": 1,
    }
    for rel, size in files.items():
        with open(os.path.join(root, rel), "wb") as f:
            f.write(bytes(rnd.getrandbits(8) for _ in range(size)))
    single = os.path.join(root, "single \u00e9l\u00e8ve.iso")
    with open(single, "wb") as f:
        f.write(bytes(rnd.getrandbits(8) for _ in range(300001)))
    return os.path.join(root, "Caf\u00e9 \u65e5\u672c"), single


def run(cmd):
    subprocess.run(cmd, check=True, timeout=TIMEOUT, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_with_libtorrent(src, out, flags):
    fs = lt.file_storage()
    lt.add_files(fs, src)
    ct = lt.create_torrent(fs, 32768, flags=flags)
    ct.add_tracker("http://127.0.0.1:1/announce", 0)
    ct.add_tracker("http://127.0.0.1:2/announce", 1)
    lt.set_piece_hashes(ct, os.path.dirname(src))
    with open(out, "wb") as f:
        f.write(lt.bencode(ct.generate()))


def expected(path):
    ti = lt.torrent_info(path)
    fs = ti.files()
    files = [{"path": fs.file_path(i), "length": fs.file_size(i)} for i in range(fs.num_files())]
    return {
        "name": ti.name(),
        "info_hash": str(ti.info_hashes().v1),
        "piece_length": ti.piece_length(),
        "piece_count": ti.num_pieces(),
        "total_size": ti.total_size(),
        "private": ti.priv(),
        "files": files,
        "trackers": sorted(t.url for t in ti.trackers()),
    }


def ours(path):
    out = subprocess.run([CLI, "info", path, "--json"], check=True, timeout=TIMEOUT, capture_output=True)
    j = json.loads(out.stdout.decode("utf-8"))
    return {
        "name": j["name"],
        "info_hash": j["info_hash"],
        "piece_length": j["piece_length"],
        "piece_count": j["piece_count"],
        "total_size": j["total_size"],
        "private": j["private"],
        "files": j["files"],
        "trackers": sorted(u for tier in j["trackers"] for u in tier),
    }


def main():
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        folder, single = make_content(tmp)
        made = []
        for src, tag in ((folder, "multi"), (single, "single")):
            t = os.path.join(tmp, f"mktorrent-{tag}.torrent")
            run(["mktorrent", "-l", "15", "-a", "http://127.0.0.1:1/announce", "-c", "made by mktorrent", "-o", t, src])
            made.append(t)
            t = os.path.join(tmp, f"transmission-{tag}.torrent")
            run(["transmission-create", "-p", "-t", "http://127.0.0.1:1/announce", "-o", t, src])
            made.append(t)
            t = os.path.join(tmp, f"libtorrent-v1-{tag}.torrent")
            make_with_libtorrent(src, t, lt.create_torrent.v1_only)
            made.append(t)
            t = os.path.join(tmp, f"libtorrent-hybrid-{tag}.torrent")
            make_with_libtorrent(src, t, 0)
            made.append(t)
        for t in made:
            want, got = expected(t), ours(t)
            if want != got:
                failures += 1
                print(f"MISMATCH {os.path.basename(t)}\n  libtorrent: {want}\n  corvexia:   {got}")
            else:
                print(f"ok {os.path.basename(t)} {got['info_hash']} {len(got['files'])} files")
    if failures:
        sys.exit(1)


if __name__ == "__main__":
    main()
