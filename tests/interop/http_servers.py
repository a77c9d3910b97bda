"""Real HTTP-side servers for interop tests and benchmarks, started as the
current user on 127.0.0.1 with their configuration in a temporary folder and
stopped by the caller (every start returns an object with stop()).

Used by the HTTP client and tracker interop tests; the whole-swarm download
through a tracker can reuse start_opentracker() and libtorrent_peer().
"""
import os
import shutil
import signal
import socket
import subprocess
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port, proc, timeout=10.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if proc.poll() is not None:
            raise RuntimeError(f"server exited early with {proc.returncode}")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"nothing listens on {port}")


class Server:
    def __init__(self, name, proc, port, log=None):
        self.name, self.proc, self.port, self.log = name, proc, port, log

    def stop(self):
        # Started in a session of its own: the group is this server and the
        # workers it forked, nothing else.
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGTERM)
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait(timeout=5)
            except ProcessLookupError:
                pass

    def log_text(self):
        if self.log and os.path.exists(self.log):
            with open(self.log, errors="replace") as f:
                return f.read()
        return ""


def _spawn(name, argv, port, log, cwd=None):
    out = open(log, "ab") if log else subprocess.DEVNULL
    proc = subprocess.Popen(argv, stdout=out, stderr=subprocess.STDOUT, cwd=cwd, start_new_session=True)
    server = Server(name, proc, port, log)
    try:
        wait_port(port, proc)
    except Exception:
        server.stop()
        raise RuntimeError(f"{name} did not start:\n{server.log_text()}")
    return server


def start_nginx(tmp, root):
    """Serves `root`: /plain/ as stored, /chunked/ with chunked framing (the
    sub filter drops the length), /gzip/ compressed on the fly."""
    port = free_port()
    conf = os.path.join(tmp, "nginx.conf")
    with open(conf, "w") as f:
        f.write(f"""
daemon off;
master_process off;
worker_processes 1;
pid {tmp}/nginx.pid;
error_log {tmp}/nginx_error.log;
events {{ worker_connections 64; }}
http {{
  access_log off;
  client_body_temp_path {tmp}/nginx_body;
  proxy_temp_path {tmp}/nginx_proxy;
  fastcgi_temp_path {tmp}/nginx_fastcgi;
  uwsgi_temp_path {tmp}/nginx_uwsgi;
  scgi_temp_path {tmp}/nginx_scgi;
  types {{ application/x-bittorrent torrent; application/octet-stream bin; }}
  default_type application/octet-stream;
  server {{
    listen 127.0.0.1:{port};
    location /plain/ {{ alias {root}/; }}
    location /chunked/ {{ alias {root}/; sub_filter_types *; sub_filter "never-present-text" "x"; }}
    location /gzip/ {{ alias {root}/; gzip on; gzip_types *; gzip_min_length 1; gzip_http_version 1.0; }}
    location = /redirect {{ return 302 http://127.0.0.1:{port}/plain/sample.torrent; }}
  }}
}}
""")
    return _spawn("nginx", ["nginx", "-c", conf, "-p", tmp], port, os.path.join(tmp, "nginx.log"))


def start_tinyproxy(tmp, connect_ports):
    port = free_port()
    conf = os.path.join(tmp, "tinyproxy.conf")
    user = "User root\nGroup root\n" if os.getuid() == 0 else ""
    with open(conf, "w") as f:
        f.write(f"{user}Port {port}\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 30\nLogLevel Info\n"
                f"LogFile \"{tmp}/tinyproxy.log\"\nPidFile \"{tmp}/tinyproxy.pid\"\nMaxClients 20\n"
                + "".join(f"ConnectPort {p}\n" for p in connect_ports))
    return _spawn("tinyproxy", ["tinyproxy", "-d", "-c", conf], port, os.path.join(tmp, "tinyproxy.out"))


def start_danted(tmp):
    port = free_port()
    conf = os.path.join(tmp, "danted.conf")
    user = "user.privileged: root\nuser.unprivileged: root\n" if os.getuid() == 0 else ""
    with open(conf, "w") as f:
        f.write(f"""logoutput: {tmp}/danted.log
internal: 127.0.0.1 port = {port}
external: 127.0.0.1
clientmethod: none
socksmethod: none
{user}client pass {{ from: 127.0.0.0/8 to: 0.0.0.0/0 }}
socks pass {{ from: 127.0.0.0/8 to: 127.0.0.0/8 }}
""")
    return _spawn("danted", ["danted", "-f", conf, "-p", os.path.join(tmp, "danted.pid"), "-N", "1"], port,
                  os.path.join(tmp, "danted.out"))


def start_opentracker(tmp, info_hashes, port=None):
    """The Debian build serves only whitelisted torrents: `info_hashes` (hex)."""
    port = port or free_port()
    whitelist = os.path.join(tmp, "whitelist")
    with open(whitelist, "w") as f:
        f.write("".join(h + "\n" for h in info_hashes))
    # It reads the list after changing root into `tmp`, and as "nobody" when
    # started as root, so the folder and the list must be readable to all.
    os.chmod(tmp, 0o755)
    os.chmod(whitelist, 0o644)
    argv = ["opentracker", "-i", "127.0.0.1", "-p", str(port), "-P", str(port), "-d", tmp, "-w", "/whitelist"]
    # Run as root it drops to "nobody" by itself (and refuses to stay root).
    return _spawn("opentracker", argv, port, os.path.join(tmp, "opentracker.log"))


def make_torrent(tmp, tracker_url, size=300_000, name="payload.bin"):
    """A file and its .torrent; returns (torrent path, info-hash hex)."""
    import libtorrent as lt
    data_dir = os.path.join(tmp, "seed")
    os.makedirs(data_dir, exist_ok=True)
    path = os.path.join(data_dir, name)
    with open(path, "wb") as f:
        f.write(os.urandom(size))
    fs = lt.file_storage()
    lt.add_files(fs, path)
    t = lt.create_torrent(fs, 16384)
    t.add_tracker(tracker_url)
    lt.set_piece_hashes(t, data_dir)
    torrent_path = os.path.join(tmp, name + ".torrent")
    with open(torrent_path, "wb") as f:
        f.write(lt.bencode(t.generate()))
    info = lt.torrent_info(torrent_path)
    return torrent_path, str(info.info_hash()), data_dir


class LibtorrentPeer:
    """A libtorrent session seeding one torrent on 127.0.0.1 and announcing
    it to the torrent's tracker."""

    def __init__(self, torrent_path, save_path):
        import libtorrent as lt
        self.port = free_port()
        self.session = lt.session({
            "listen_interfaces": f"127.0.0.1:{self.port}",
            "enable_dht": False, "enable_lsd": False, "enable_upnp": False, "enable_natpmp": False,
            "announce_to_all_trackers": True, "allow_multiple_connections_per_ip": True,
        })
        self.handle = self.session.add_torrent({"ti": lt.torrent_info(torrent_path), "save_path": save_path})

    def wait_announced(self, timeout=20.0):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            for t in self.handle.trackers():
                for ep in t.get("endpoints", []):
                    for ih in ep.get("info_hashes", []):
                        if ih.get("last_error", {}).get("value", 1) == 0 and ih.get("fails", 1) == 0 \
                                and ih.get("updating") is False and ih.get("message", "") == "" \
                                and ih.get("next_announce") is not None and ih.get("start_sent"):
                            return True
            time.sleep(0.2)
        return False

    def stop(self):
        self.session.pause()
        del self.handle
        del self.session


def stop_all(servers):
    for s in reversed(servers):
        try:
            s.stop()
        except Exception:
            pass


def tmpdir(prefix):
    import tempfile
    return tempfile.mkdtemp(prefix=prefix)


def rmtree(path):
    shutil.rmtree(path, ignore_errors=True)
