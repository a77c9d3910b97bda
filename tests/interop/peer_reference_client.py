#!/usr/bin/python3
"""A libtorrent-backed client that speaks the same command line and output as
`corvexia-cli swarm`:

    peer_reference_client.py swarm FILE.torrent DATA_DIR [--port N] [--bind IP]
        [--peer IP:PORT]... [--seed-time S] [--timeout S]

It is the reference side of the peer benchmark and lets the interop harness be
exercised without our engine. Output, one line at a time and flushed:
`listening PORT`, `progress HAVE/TOTAL pieces down B/S up B/S peers N` about
once a second, `complete` once, `uploaded BYTES downloaded BYTES` on exit.
Exit 0 when complete and the seed time passed (-1: seed until SIGTERM/SIGINT),
3 on time-out, 1 on a bad argument or an unreadable torrent."""
import ipaddress
import os
import signal
import sys
import time

import libtorrent as lt

USAGE = ("usage: peer_reference_client.py swarm FILE.torrent DATA_DIR [--port N] [--bind IP] "
         "[--peer IP:PORT]... [--seed-time S] [--timeout S]")


def fail(msg):
    print(f"peer_reference_client: {msg}\n{USAGE}", file=sys.stderr)
    sys.exit(1)


def parse_endpoint(text):
    host, sep, port = text.rpartition(":")
    if not sep:
        fail(f"bad peer address {text!r}")
    try:
        ip = ipaddress.IPv4Address(host)
        p = int(port)
    except ValueError:
        fail(f"bad peer address {text!r}")
    if not 0 < p < 65536:
        fail(f"bad peer port in {text!r}")
    return str(ip), p


def parse_args(argv):
    if len(argv) < 3 or argv[0] != "swarm":
        fail("expected: swarm FILE.torrent DATA_DIR")
    opts = {"torrent": argv[1], "data": argv[2], "port": 0, "bind": "0.0.0.0", "peers": [],
            "seed_time": 0.0, "timeout": 600.0}
    i = 3
    while i < len(argv):
        name = argv[i]
        if i + 1 >= len(argv):
            fail(f"{name} needs a value")
        value = argv[i + 1]
        try:
            if name == "--port":
                opts["port"] = int(value)
                if not 0 <= opts["port"] < 65536:
                    fail("port out of range")
            elif name == "--bind":
                opts["bind"] = str(ipaddress.IPv4Address(value))
            elif name == "--peer":
                opts["peers"].append(parse_endpoint(value))
            elif name == "--seed-time":
                opts["seed_time"] = float(value)
            elif name == "--timeout":
                opts["timeout"] = float(value)
            else:
                fail(f"unknown option {name}")
        except ValueError:
            fail(f"bad value for {name}: {value!r}")
        i += 2
    return opts


def out(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def main(argv):
    opts = parse_args(argv)
    try:
        ti = lt.torrent_info(opts["torrent"])
    except RuntimeError as e:
        fail(f"cannot read {opts['torrent']}: {e}")
    if not os.path.isdir(opts["data"]):
        fail(f"no folder {opts['data']}")

    stop = {"signal": False}

    def on_signal(_sig, _frame):
        stop["signal"] = True

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)

    ses = lt.session({
        "listen_interfaces": f"{opts['bind']}:{opts['port']}",
        # Connections this client opens leave from its own address too, so
        # peers that keep one connection per address tell leechers apart.
        "outgoing_interfaces": "" if opts["bind"] == "0.0.0.0" else opts["bind"],
        "enable_dht": False, "enable_lsd": False, "enable_upnp": False, "enable_natpmp": False,
        "enable_outgoing_utp": False, "enable_incoming_utp": False,
        "allow_multiple_connections_per_ip": True,
        # Peers speak the plain protocol first; an encrypted first attempt
        # would cost a reconnect against a client that does not offer it.
        "out_enc_policy": 2, "in_enc_policy": 1,
        "alert_mask": 0,
        "connections_limit": 200,
        # The page cache holds the data: hashing and disk threads are the
        # limit, not the network.
        "aio_threads": 4, "hashing_threads": 2,
    })
    atp = lt.add_torrent_params()
    atp.ti = ti
    atp.save_path = opts["data"]
    h = ses.add_torrent(atp)

    started = time.monotonic()
    deadline = started + opts["timeout"]
    port = 0
    while port == 0 and time.monotonic() < deadline:
        port = ses.listen_port()
        if port == 0:
            time.sleep(0.02)
    out(f"listening {port}")

    total = ti.num_pieces()
    completed_at = None
    last_dial = 0.0
    last_report = 0.0
    code = 3
    while True:
        now = time.monotonic()
        st = h.status()
        checking = st.state in (lt.torrent_status.checking_files, lt.torrent_status.checking_resume_data)
        if not checking and now - last_dial >= 3.0:
            # Dial again now and then: the other side may not have been up yet.
            connected = {(p.ip[0], p.ip[1]) for p in h.get_peer_info()}
            for ep in opts["peers"]:
                if ep not in connected:
                    h.connect_peer(ep)
            last_dial = now
        if completed_at is None and not checking and st.num_pieces == total:
            completed_at = now
            out("complete")
        if now - last_report >= 1.0:
            out(f"progress {st.num_pieces}/{total} pieces down {st.download_payload_rate} "
                f"up {st.upload_payload_rate} peers {st.num_peers}")
            last_report = now
        if stop["signal"]:
            code = 0 if (completed_at is not None or opts["seed_time"] < 0) else 3
            break
        if completed_at is not None and opts["seed_time"] >= 0 and now - completed_at >= opts["seed_time"]:
            code = 0
            break
        if completed_at is None and now >= deadline:
            code = 3
            break
        time.sleep(0.05)

    # The session folds transfer counts into the torrent's totals once a
    # second; wait for that so the totals hold the last blocks too.
    time.sleep(1.1)
    st = h.status()
    out(f"uploaded {st.total_payload_upload} downloaded {st.total_payload_download}")
    ses.pause()
    del ses
    return code


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
