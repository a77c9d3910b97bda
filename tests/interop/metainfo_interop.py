#!/usr/bin/python3
"""corvexia-cli info must read torrents made by other programs exactly as
libtorrent does: same info-hash, sizes, piece layout and file list, also for
multi-file torrents with non-ASCII names. A symbolic-link entry (attr "l",
which libtorrent writes with the link's own length) is no data: the file
list leaves it out and the data verifies."""
import hashlib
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


def make_with_symlink(root, out):
    """A torrent whose second entry is a link that carries a length of 4096
    bytes while its one piece holds only the 5,000 bytes of the real file, as
    libtorrent itself reads such an entry; returns the folder verify reads the
    data from."""
    data = bytes(random.Random(3).getrandbits(8) for _ in range(5000))
    os.makedirs(os.path.join(root, "linked"))
    with open(os.path.join(root, "linked", "data.bin"), "wb") as f:
        f.write(data)
    fs = lt.file_storage()
    fs.add_file("linked/data.bin", 5000)
    fs.add_file("linked/link", 4096, lt.file_storage.flag_symlink, 0, "linked/data.bin")
    ct = lt.create_torrent(fs, 16384, flags=lt.create_torrent.symlinks | lt.create_torrent.v1_only)
    ct.set_hash(0, hashlib.sha1(data).digest())
    info = ct.generate()
    entry = info[b"info"][b"files"][1]
    assert entry[b"attr"] == b"l" and entry[b"length"] == 4096, entry
    with open(out, "wb") as f:
        f.write(lt.bencode(info))
    return root


def expected(path):
    ti = lt.torrent_info(path)
    fs = ti.files()
    # A link is listed by libtorrent with size 0; it is no file of data. Nor
    # is padding: we never list it or put it on disk (its bytes are zeros).
    skipped = lt.file_storage.flag_symlink | lt.file_storage.flag_pad_file
    files = [{"path": fs.file_path(i), "length": fs.file_size(i)} for i in range(fs.num_files())
             if not fs.file_flags(i) & skipped]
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
        linked = os.path.join(tmp, "libtorrent-symlink.torrent")
        linked_data = make_with_symlink(os.path.join(tmp, "symlink-data"), linked)
        made.append(linked)
        for t in made:
            want, got = expected(t), ours(t)
            if want != got:
                failures += 1
                print(f"MISMATCH {os.path.basename(t)}\n  libtorrent: {want}\n  corvexia:   {got}")
            else:
                print(f"ok {os.path.basename(t)} {got['info_hash']} {len(got['files'])} files")
        out = subprocess.run([CLI, "verify", linked, linked_data], timeout=TIMEOUT, capture_output=True)
        text = out.stdout.decode("utf-8", "replace")
        if out.returncode != 0 or "pieces present: 1 / 1" not in text:
            failures += 1
            print(f"MISMATCH libtorrent-symlink.torrent: verify exit {out.returncode}: {text.strip()}")
        else:
            print("ok libtorrent-symlink.torrent: its one piece verifies")
    if failures:
        sys.exit(1)


if __name__ == "__main__":
    main()
