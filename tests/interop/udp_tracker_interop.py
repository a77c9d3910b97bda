#!/usr/bin/python3
"""Peers found through opentracker's UDP side alone (no peer given, no DHT):

  pair     a corvexia-cli seed and a corvexia-cli downloader, the torrent
           naming only udp://127.0.0.1:PORT/announce;
  mixed    a libtorrent seed and a corvexia-cli downloader, the torrent's one
           tier holding an http:// tracker that always fails (HTTP 503) and
           the udp:// URL, the http one asked first: the tier has to give up
           on it and announce on the udp one.

Both check the downloaded bytes, the tracker status "working" and print how
long the download took. Run through scripts/in-private-net."""
import hashlib
import http.server
import os
import sys
import threading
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


class FailingTracker:
    """An HTTP tracker that answers every announce with 503 and counts the
    announces that carried an info-hash."""

    def __init__(self):
        hits = self.hits = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):  # noqa: N802 - the library's name
                if "info_hash=" in self.path:
                    hits.append(self.path)
                self.send_response(503)
                self.send_header("Content-Length", "0")
                self.end_headers()

            def log_message(self, *_args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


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
        failing = None
        if CASE == "pair":
            tier = [udp_url]
        else:
            failing = FailingTracker()
            cleanup.push(failing.stop)
            # Starting shuffles each tier by swapping every URL with one
            # after it, so a tier of two always starts at its second URL:
            # the failing http:// one is asked first.
            tier = [udp_url, f"http://127.0.0.1:{failing.port}/announce"]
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
        if failing is not None:
            # libtorrent announces to it too; ours is the one with "&key=".
            ours = [h for h in failing.hits if "&key=" in h and "&compact=1" in h]
            su.check(ours, f"the tier never tried its http URL first: {failing.hits}\n{err}")
        su.log(f"{CASE}: {SIZE} bytes through opentracker over UDP in {took:.1f} s; statuses {statuses}")


try:
    main()
except su.TestFailure as e:
    print(f"FAIL: {e}", file=sys.stderr)
    sys.exit(1)
