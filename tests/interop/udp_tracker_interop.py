#!/usr/bin/python3
"""Peers found through opentracker's UDP side alone (no peer given, no DHT):

  pair     a corvexia-cli seed and a corvexia-cli downloader, the torrent
           naming only udp://127.0.0.1:PORT/announce;
  mixed    a libtorrent seed and a corvexia-cli downloader, the torrent's one
           tier holding a dead http:// URL first and the udp:// URL second:
           the tier has to give up on the first and announce on the second.

Both check the downloaded bytes, the tracker status "working" and print how
long the download took. Run through scripts/in-private-net."""
import hashlib
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import http_servers as hs  # noqa: E402
import swarm_util as su  # noqa: E402

CLI = sys.argv[1]
CASE = sys.argv[2]
SIZE = 3_000_000


def sha1_file(path):
    with open(path, "rb") as f:
        return hashlib.sha1(f.read()).hexdigest()


def make_torrent(tmp, tier):
    """A payload and a .torrent whose only tier is `tier` (a list of URLs);
    returns (torrent path, data folder, info-hashes to whitelist)."""
    import libtorrent as lt
    data_dir = os.path.join(tmp, "seed")
    os.makedirs(data_dir)
    path = os.path.join(data_dir, "payload.bin")
    with open(path, "wb") as f:
        f.write(os.urandom(SIZE))
    fs = lt.file_storage()
    lt.add_files(fs, path)
    t = lt.create_torrent(fs, 32768)
    for url in tier:
        t.add_tracker(url, 0)
    lt.set_piece_hashes(t, data_dir)
    torrent = os.path.join(tmp, "payload.torrent")
    with open(torrent, "wb") as f:
        f.write(lt.bencode(t.generate()))
    info = lt.torrent_info(torrent)
    # A hybrid torrent: libtorrent announces its truncated v2 hash too.
    return torrent, data_dir, {str(info.info_hash()), str(info.info_hashes().v1)}


def wait_for_text(path, text, proc, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if os.path.exists(path):
            with open(path, errors="replace") as f:
                if text in f.read():
                    return True
        if proc.poll() is not None:
            return False
        time.sleep(0.2)
    return False


def tail(path):
    if not os.path.exists(path):
        return ""
    with open(path, errors="replace") as f:
        return f.read()[-3000:]


def cli(args, tmp, name):
    out = open(os.path.join(tmp, name + ".out"), "w")
    err_path = os.path.join(tmp, name + ".err")
    err = open(err_path, "w")
    proc = su.spawn([CLI, "swarm"] + args + ["--set", "dht=0", "--set", "net.low_cpu=0"], stdout=out, stderr=err,
                    text=True)
    return proc, os.path.join(tmp, name + ".out"), err_path


def main():
    su.require_private_net()
    su.exit_on_sigterm()
    with su.Cleanup() as cleanup:
        tmp = su.temp_dir(cleanup, "cx-udp-tracker-")
        port = hs.free_port()
        udp_url = f"udp://127.0.0.1:{port}/announce"
        if CASE == "pair":
            tier = [udp_url]
        else:
            tier = [f"http://127.0.0.1:{hs.free_port()}/announce", udp_url]
        torrent, seed_dir, hashes = make_torrent(tmp, tier)
        ot_dir = os.path.join(tmp, "ot")
        os.makedirs(ot_dir)
        tracker = hs.start_opentracker(ot_dir, sorted(hashes), port)
        cleanup.push(tracker.stop)

        if CASE == "pair":
            seed, _, seed_err = cli([torrent, seed_dir, "--seed-time", "100", "--timeout", "100"], tmp, "seed")
            cleanup.push(lambda: su.stop_process(seed))
            su.check(wait_for_text(seed_err, "tracker tier 0: working", seed, 30),
                     "the corvexia seed never announced over UDP:\n" + tail(seed_err))
        else:
            peer = hs.LibtorrentPeer(torrent, seed_dir)
            cleanup.push(peer.stop)
            su.check(peer.wait_announced(30), "the libtorrent seed never announced")

        down = os.path.join(tmp, "down")
        os.makedirs(down)
        started = time.monotonic()
        client, out_path, err_path = cli([torrent, down, "--timeout", "60", "--seed-time", "0"], tmp, "down")
        cleanup.push(lambda: su.stop_process(client))
        try:
            client.wait(timeout=80)
        except Exception:  # noqa: BLE001 - reported below
            pass
        took = time.monotonic() - started
        out = tail(out_path)
        err = tail(err_path)
        su.check(client.returncode == 0 and "complete" in out.splitlines(),
                 f"download failed: status {client.returncode}\n{out}\n{err}")
        su.check("tracker tier 0: working" in err, "the downloader's tier never said working:\n" + err)
        su.check(sha1_file(os.path.join(down, "payload.bin")) == sha1_file(os.path.join(seed_dir, "payload.bin")),
                 "downloaded data differs")
        statuses = [l for l in err.splitlines() if l.startswith("tracker tier")]
        if CASE == "mixed":
            su.check(statuses and statuses[0] != "tracker tier 0: working",
                     "the dead http URL left no status before the udp one:\n" + err)
        su.log(f"{CASE}: {SIZE} bytes through opentracker over UDP in {took:.1f} s; statuses {statuses}")


try:
    main()
except su.TestFailure as e:
    print(f"FAIL: {e}", file=sys.stderr)
    sys.exit(1)
