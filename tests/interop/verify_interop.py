#!/usr/bin/python3
"""corvexia-cli verify must agree with libtorrent on which pieces of a partly
corrupted download are valid."""
import os
import random
import subprocess
import sys
import tempfile
import time

import libtorrent as lt

CLI = sys.argv[1]
PIECE = 32768


def libtorrent_pieces(torrent, save_path):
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
    while time.time() < deadline:
        st = h.status()
        if st.state not in (lt.torrent_status.checking_files, lt.torrent_status.checking_resume_data) and st.has_metadata:
            if st.state != lt.torrent_status.checking_files:
                break
        time.sleep(0.05)
    else:
        raise SystemExit("libtorrent did not finish checking")
    bits = "".join("1" if p else "0" for p in h.status(lt.torrent_handle.query_pieces).pieces)
    ses.remove_torrent(h)
    return bits


def ours(torrent, save_path):
    out = subprocess.run([CLI, "verify", torrent, save_path, "--pieces"], capture_output=True, timeout=60)
    for line in out.stdout.decode().splitlines():
        if line.startswith("have: "):
            return line[6:], out.returncode
    raise SystemExit(f"no pieces line: {out.stdout!r} {out.stderr!r}")


def main():
    rnd = random.Random(11)
    with tempfile.TemporaryDirectory() as tmp:
        data = os.path.join(tmp, "data")
        folder = os.path.join(data, "album \u00e9t\u00e9")
        os.makedirs(os.path.join(folder, "disc 2"))
        sizes = {"01.flac": 400000, "02.flac": 5, "disc 2/03.flac": 250000, "cover.jpg": 70001, "zz.txt": 33000}
        for name, size in sizes.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(bytes(rnd.getrandbits(8) for _ in range(size)))
        torrent = os.path.join(tmp, "album.torrent")
        subprocess.run(["mktorrent", "-l", "15", "-a", "http://127.0.0.1:1/a", "-o", torrent, folder],
                       check=True, capture_output=True, timeout=60)

        # Damage: bytes flipped in two places, one file cut short, one deleted.
        for name, offset in (("01.flac", 100000), ("disc 2/03.flac", 200000)):
            with open(os.path.join(folder, name), "r+b") as f:
                f.seek(offset)
                b = f.read(1)
                f.seek(offset)
                f.write(bytes([b[0] ^ 0xFF]))
        with open(os.path.join(folder, "cover.jpg"), "r+b") as f:
            f.truncate(40000)
        os.remove(os.path.join(folder, "zz.txt"))

        want = libtorrent_pieces(torrent, data)
        got, status = ours(torrent, data)
        print(f"libtorrent {want}\ncorvexia   {got}")
        if want != got:
            raise SystemExit("piece sets differ")
        if "0" not in got or "1" not in got or status != 1:
            raise SystemExit("the damage should leave some pieces valid and some not")


if __name__ == "__main__":
    main()
