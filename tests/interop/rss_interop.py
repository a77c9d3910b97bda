#!/usr/bin/python3
"""The RSS downloader end to end, with real programs on loopback:

    rss_interop.py CORVEXIA CORVEXIA-CLI

nginx serves an RSS feed and the .torrent files its items point to; a
libtorrent session seeds the matching torrent through a loopback tracker.
`corvexia --headless` is told, through `corvexia-cli remote`, about a filter
and the feed; the matching item's torrent must be fetched from nginx, added
into the filter's folder and downloaded whole from the seed, the notice must
reach the log, and the item must enter the history. A second poll of the
same feed (with one more item that no filter accepts) must download nothing
new. Bad items ride along: a title with control characters and an item URL
whose last segment tries to climb out of the temporary folder."""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import headless_util as hu  # noqa: E402
import http_servers as hs  # noqa: E402
import swarm_util as su  # noqa: E402

import libtorrent as lt  # noqa: E402

CORVEXIA = sys.argv[1] if len(sys.argv) > 1 else ""
CLI = sys.argv[2] if len(sys.argv) > 2 else ""
NAME = "Show.Name.S01E02"
LAYOUT = [("episode.mkv", 700_001), ("sample/sample.mkv", 90_000)]


def item(title, url, date="Sun, 06 Nov 2005 08:49:37 +0100"):
    return (f"<item><title>{title}</title><pubDate>{date}</pubDate>"
            f"<enclosure url=\"{url}\" type=\"application/x-bittorrent\"/></item>")


def write_feed(path, items):
    with open(path, "w") as f:
        f.write("<?xml version=\"1.0\"?>\n<rss version=\"2.0\"><channel><title>TV</title>\n"
                + "\n".join(items) + "\n</channel></rss>\n")


def remote(settings_dir, *args, check=True):
    r = subprocess.run([CLI, "remote", "--settings-dir", settings_dir, *args], capture_output=True, text=True,
                       timeout=30)
    su.log(f"remote {' '.join(args)} -> {r.returncode} {r.stdout.strip()!r} {r.stderr.strip()!r}")
    if check:
        su.check(r.returncode == 0, f"remote {' '.join(args)} failed: {r.stderr.strip()}")
    return r.stdout


def run(cleanup):
    su.check(CLI, "usage: rss_interop.py CORVEXIA CORVEXIA-CLI")
    tmp = su.temp_dir(cleanup, prefix="cx-rss-")
    original = os.path.join(tmp, "original")
    su.make_payload(os.path.join(original, NAME), LAYOUT, seed=11)
    tracker = su.LoopbackTracker(cleanup, [])
    root = os.path.join(tmp, "www")
    os.makedirs(root)
    torrent = su.make_torrent(os.path.join(original, NAME), os.path.join(root, "show.torrent"),
                              announce=tracker.url)
    info = lt.torrent_info(torrent)

    _ses, _handles = hu.libtorrent_seed(cleanup, tracker, [info], original)

    nginx = hs.start_nginx(tmp, root)
    cleanup.push(nginx.stop)
    base = f"http://127.0.0.1:{nginx.port}/plain"
    feed = os.path.join(root, "feed.xml")
    items = [
        item("Show.Name.S01E02.HDTV.XviD-GRP", f"{base}/show.torrent"),
        # Not accepted (another show): never fetched.
        item("Other.Show.S01E01.HDTV\x1b[31m\x07", f"{base}/other.torrent"),
        # Accepted, but its URL names nothing: the failure is logged; the
        # title's control characters and the URL's climbing last segment
        # stay harmless.
        item("Show.Name.S01E03.HDTV\x1b]0;title\x07", f"{base}/..%2F..%2Fescape.torrent"),
        # Accepted by name, but the episode is outside the filter's range.
        item("Show.Name.S01E09.HDTV", f"{base}/missing.torrent"),
    ]
    write_feed(feed, items)

    settings_dir = os.path.join(tmp, "settings")
    save_dir = os.path.join(tmp, "down")
    tv_dir = os.path.join(tmp, "tv")
    os.makedirs(save_dir)
    os.makedirs(tv_dir)
    hu.write_settings(settings_dir, {**hu.QUIET_SETTINGS, "bind_port": su.free_port("0.0.0.0")})
    client = hu.HeadlessClient(cleanup, CORVEXIA, settings_dir, save_dir)
    client.wait_listening()

    # The filter first: adding the feed fetches it at once.
    number = remote(settings_dir, "filter-add", "show name", "--prefix", "--quality", "HDTV", "--episode",
                    "1x1-5", "--label", "tv", "--dir", tv_dir).strip()
    su.check(number == "1", f"filter-add printed {number!r}")
    ident = remote(settings_dir, "feed-add", f"TV|{base}/feed.xml").strip()
    su.check(ident == "1", f"feed-add printed {ident!r}")

    client.wait_for(lambda l: l == f"New Download from RSS|{NAME} has started downloading.", 60,
                    "the RSS notice")
    final = os.path.join(tv_dir, NAME)
    deadline = time.monotonic() + 90
    while True:
        su.check(client.proc.poll() is None, f"the client exited: {client.tail()}")
        status = remote(settings_dir, "status").splitlines()
        if status and status[0].split("|")[3] == "1000":
            break
        su.check(time.monotonic() < deadline, f"not complete after 90 s: {status}; {client.tail()}")
        time.sleep(0.5)
    su.check(len(status) == 1, f"one torrent expected: {status}")
    su.assert_same_files(os.path.join(original, NAME), final, "the download from the RSS match")

    deadline = time.monotonic() + 30
    while not any(l.startswith("RSS: Unable to add torrent: ") for _t, l in client.history):
        su.check(time.monotonic() < deadline, f"no log line for the failed match; last: {client.tail()}")
        time.sleep(0.2)
    history = remote(settings_dir, "rss-history").splitlines()
    titles = sorted(h.split("\t")[1] for h in history)
    su.check(titles == ["Show.Name.S01E02.HDTV.XviD-GRP", "Show.Name.S01E03.HDTV ]0;title "], f"history {history!r}")
    releases = remote(settings_dir, "releases").splitlines()
    su.check(len(releases) == 4, f"releases {releases}")
    su.check(all(len(r.split("\t")) == 7 for r in releases), f"a title split a line: {releases}")
    su.check(not any(ch < " " and ch != "\t" for r in releases for ch in r), f"control characters: {releases!r}")

    # The second poll: the same items and one more that no filter accepts.
    write_feed(feed, items + [item("Unrelated.S02E01.HDTV", f"{base}/unrelated.torrent")])
    remote(settings_dir, "rss-update")
    deadline = time.monotonic() + 60
    while len(remote(settings_dir, "releases").splitlines()) != 5:
        su.check(time.monotonic() < deadline, "the second poll did not arrive")
        time.sleep(0.5)
    time.sleep(2)  # a download it started would be added within this
    status = remote(settings_dir, "status").splitlines()
    su.check(len(status) == 1, f"the second poll added a torrent: {status}")
    su.check(len(remote(settings_dir, "rss-history").splitlines()) == 2, "the history grew")
    su.check(not os.path.exists(os.path.join(tmp, "escape.torrent")), "a temporary file escaped its folder")
    failures = [l for _t, l in client.history if l.startswith("RSS: Unable to add torrent: ")]
    su.check(len(failures) == 1, f"the failed match was tried again: {failures}")
    notices = [l for _t, l in client.history if l.startswith("New Download from RSS|")]
    su.check(len(notices) == 1, f"notices {notices}")
    # The terminal status redraw is the client's own; every other line is plain.
    bad_lines = [l for _t, l in client.history if not hu.STATUS_RE.match(l) and any(ch < " " for ch in l)]
    su.check(not bad_lines, f"log lines with control characters: {bad_lines!r}")

    # Refusals say why: checked by corvexia-cli (2) or by the client (1).
    for args, status, words in [(["filter-set", "1", "quality", "4K"], 2, "quality is ALL"),
                                (["filter-enable", "0"], 2, "not a filter's number"),
                                (["feed-remove", "9"], 1, "no feed has that number"),
                                (["filter-remove", "5"], 1, "no filter has that number")]:
        r = subprocess.run([CLI, "remote", "--settings-dir", settings_dir, *args], capture_output=True, text=True,
                           timeout=30)
        su.check(r.returncode == status and words in r.stderr, f"{args}: {r.returncode} {r.stderr!r}")

    code = client.terminate()
    su.check(code == 0, f"exit status {code}; last: {client.tail()}")
    with open(os.path.join(settings_dir, "rss.dat"), "rb") as f:
        state = lt.bdecode(f.read())
    su.check([f[b"url"] for f in state[b"feeds"]] == [f"TV|{base}/feed.xml".encode()], f"rss.dat {state!r:.300}")
    su.check(len(state[b"history"]) == 2 and state[b"filters"][0][b"label"] == b"tv", f"rss.dat {state!r:.300}")


if __name__ == "__main__":
    hu.script_main("rss_interop.py", CORVEXIA, run)
