"""The HTTP client against nginx (plain, chunked, gzip, redirect, to a file),
tinyproxy (CONNECT and plain proxying) and dante (SOCKS5; SOCKS4 when it
accepts it). Every server runs on 127.0.0.1 and is stopped at the end."""
import hashlib
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import http_servers as hs  # noqa: E402

PROBE = sys.argv[1]
failures = []


def probe(*args):
    r = subprocess.run([PROBE, "get", *args], capture_output=True, text=True, timeout=30)
    out = dict(line.split("=", 1) for line in r.stdout.splitlines() if "=" in line)
    return out


def check(name, cond, detail=""):
    print(("ok   " if cond else "FAIL ") + name + ("" if cond else f": {detail}"))
    if not cond:
        failures.append(name)


def main():
    tmp = hs.tmpdir("cx_http_interop_")
    servers = []
    try:
        root = os.path.join(tmp, "www")
        os.makedirs(root)
        # A .torrent-sized body: big enough to span many chunks and reads.
        body = (b"d8:announce30:http://127.0.0.1:1/announce4:infod6:lengthi1e4:name1:x12:piece lengthi16384e"
                b"6:pieces20:" + b"\x01" * 20 + b"ee") + os.urandom(150_000)
        with open(os.path.join(root, "sample.torrent"), "wb") as f:
            f.write(body)
        want = hashlib.sha1(body).hexdigest()
        nginx = hs.start_nginx(tmp, root)
        servers.append(nginx)
        base = f"http://127.0.0.1:{nginx.port}"

        def fetched(name, url, *extra, expect_error=""):
            dump = os.path.join(tmp, name + ".out")
            out = probe(url, "--dump", dump, "--max-body", str(32 << 20), *extra)
            got = hashlib.sha1(open(dump, "rb").read()).hexdigest() if os.path.exists(dump) else None
            check(name, out.get("error", "?") == expect_error and got == want, f"{out} sha1={got}")

        fetched("nginx plain", f"{base}/plain/sample.torrent")
        fetched("nginx chunked", f"{base}/chunked/sample.torrent")
        fetched("nginx redirect", f"{base}/redirect")
        # gzip: the body is compressed by nginx and unpacked by us.
        import http.client
        for route, coding in (("chunked", None), ("gzip", "gzip")):
            c = http.client.HTTPConnection("127.0.0.1", nginx.port, timeout=10)
            c.request("GET", f"/{route}/sample.torrent", headers={"Accept-Encoding": "gzip"})
            r = c.getresponse()
            r.read()
            check(f"nginx /{route}/ is chunked" + (" and compressed" if coding else ""),
                  r.getheader("Content-Encoding") == coding and r.getheader("Transfer-Encoding") == "chunked",
                  str(r.getheaders()))
            c.close()
        fetched("nginx gzip", f"{base}/gzip/sample.torrent")
        out = probe(f"{base}/plain/missing.torrent")
        check("nginx 404", out.get("error") == "HTTP Error 404" and out.get("status") == "404", str(out))
        out = probe(f"{base}/plain/sample.torrent", "--max-body", "1000")
        check("body cap", out.get("error") == "reply too large", str(out))
        for route in ("plain", "chunked", "gzip"):
            path = os.path.join(tmp, f"file_{route}.torrent")
            out = probe(f"{base}/{route}/sample.torrent", "--out", path)
            got = hashlib.sha1(open(path, "rb").read()).hexdigest() if os.path.exists(path) else None
            check(f"nginx {route} to file", out.get("error") == "" and got == want, f"{out} sha1={got}")

        tiny = hs.start_tinyproxy(tmp, [nginx.port])
        servers.append(tiny)
        fetched("tinyproxy CONNECT", f"{base}/plain/sample.torrent", "--proxy", "3", "127.0.0.1", str(tiny.port))
        fetched("tinyproxy plain proxy", f"{base}/chunked/sample.torrent", "--proxy", "4", "127.0.0.1",
                str(tiny.port))

        dante = hs.start_danted(tmp)
        servers.append(dante)
        fetched("dante SOCKS5", f"{base}/plain/sample.torrent", "--proxy", "2", "127.0.0.1", str(dante.port))
        out = probe(f"{base}/plain/sample.torrent", "--proxy", "4", "127.0.0.1", str(dante.port))
        check("SOCKS server spoken to as HTTP proxy fails cleanly", out.get("error", "") != "", str(out))
        fetched("dante SOCKS4", f"{base}/plain/sample.torrent", "--proxy", "1", "127.0.0.1", str(dante.port))

        # The proxy is down: the error names it.
        dead = hs.free_port()
        out = probe(f"{base}/plain/sample.torrent", "--proxy", "2", "127.0.0.1", str(dead))
        check("proxy down", out.get("error", "").startswith("Proxy error: "), str(out))
    finally:
        hs.stop_all(servers)
        if failures:
            for s in servers:
                print(f"--- {s.name} log ---\n{s.log_text()[-2000:]}")
        hs.rmtree(tmp)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
