#!/usr/bin/python3
"""UPnP port mapping against miniupnpd as the gateway:

    upnp_interop.py CORVEXIA

Inside the private namespace, a second namespace is the gateway: miniupnpd
listens on its side of a veth pair (10.77.0.1), our side is 10.77.0.2 with
only a multicast route towards it. upnpc maps the listening port P first
(as another program would); corvexia --headless with upnp on must then map
P+1 to 10.77.0.2:P with the description "Corvexia" (upnpc lists it) and
remove exactly that mapping when it exits.

Then the gateway is replaced by one that answers discovery but never
answers the description request: the client must go on serving (its
built-in tracker answers) and still exit within the mapping's bound."""
import os
import re
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import headless_util as hu  # noqa: E402
import swarm_util as su  # noqa: E402

CORVEXIA = sys.argv[1] if len(sys.argv) > 1 else ""
LAN_IP, GW_IP = "10.77.0.2", "10.77.0.1"
MAPPING_RE = re.compile(r"^\s*\d+\s+TCP\s+(\d+)->([\d.]+):(\d+)\s+'([^']*)'")
# The client's own bound is 10 s for the mapping; the rest is the headless
# client's ordinary shutdown and process start.
EXIT_LIMIT = 16

NFT_RULES = """
table inet filter {
    chain forward { type filter hook forward priority 0; policy drop; jump miniupnpd; }
    chain miniupnpd { }
    chain prerouting { type nat hook prerouting priority -100; policy accept; jump prerouting_miniupnpd; }
    chain postrouting { type nat hook postrouting priority 100; policy accept; jump postrouting_miniupnpd; }
    chain prerouting_miniupnpd { }
    chain postrouting_miniupnpd { }
}
"""

# Answers every M-SEARCH with a description address whose server accepts
# and then says nothing, holding each connection open.
HANGING_GATEWAY = r"""
import socket, struct, threading, time
held = []
srv = socket.socket(); srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(("10.77.0.1", 5556)); srv.listen(16)
def accept():
    while True:
        c, _ = srv.accept(); held.append(c)
threading.Thread(target=accept, daemon=True).start()
u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); u.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
u.bind(("", 1900))
u.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
             struct.pack("4s4s", socket.inet_aton("239.255.255.250"), socket.inet_aton("10.77.0.1")))
print("ready", flush=True)
while True:
    data, peer = u.recvfrom(4096)
    if b"M-SEARCH" not in data: continue
    st = b"urn:schemas-upnp-org:device:InternetGatewayDevice:1"
    for line in data.split(b"\r\n"):
        if line.lower().startswith(b"st:"): st = line[3:].strip()
    u.sendto(b"HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: " + st +
             b"\r\nUSN: uuid:hang::" + st + b"\r\nEXT:\r\nLOCATION: http://10.77.0.1:5556/rootDesc.xml\r\n\r\n", peer)
"""


def sh(cmd, check=True, timeout=20):
    r = subprocess.run(cmd, capture_output=True, text=True, timeout=timeout)
    if check and r.returncode != 0:
        raise su.TestFailure(f"{' '.join(cmd)}: {r.returncode} {r.stderr.strip()}")
    return r


def make_gateway_namespace(cleanup, tmp):
    holder = su.spawn(["unshare", "-n", "sleep", "600"])
    cleanup.push(lambda: su.stop_process(holder, grace=2))
    time.sleep(0.3)
    gw = ["nsenter", "-t", str(holder.pid), "-n"]
    sh(["ip", "link", "add", "cvxlan", "type", "veth", "peer", "name", "cvxgw", "netns", str(holder.pid)])
    cleanup.push(lambda: sh(["ip", "link", "del", "cvxlan"], check=False))
    sh(["ip", "addr", "add", f"{LAN_IP}/24", "dev", "cvxlan"])
    sh(["ip", "link", "set", "cvxlan", "up"])
    # Discovery is multicast; nothing else is routed anywhere.
    sh(["ip", "route", "add", "239.0.0.0/8", "dev", "cvxlan"])
    for cmd in (["ip", "link", "set", "lo", "up"], ["ip", "addr", "add", f"{GW_IP}/24", "dev", "cvxgw"],
                ["ip", "link", "set", "cvxgw", "up"], ["ip", "route", "add", "239.0.0.0/8", "dev", "cvxgw"],
                # The gateway's outside: a veth pair that leads nowhere.
                ["ip", "link", "add", "wan0", "type", "veth", "peer", "name", "wan1"],
                ["ip", "link", "set", "wan1", "up"], ["ip", "addr", "add", "10.99.0.1/24", "dev", "wan0"],
                ["ip", "link", "set", "wan0", "up"]):
        sh(gw + cmd)
    rules = os.path.join(tmp, "gw.nft")
    with open(rules, "w") as f:
        f.write(NFT_RULES)
    sh(gw + ["nft", "-f", rules])
    return gw


def start_miniupnpd(cleanup, gw, tmp):
    conf = os.path.join(tmp, "miniupnpd.conf")
    with open(conf, "w") as f:
        # ext_ip: miniupnpd refuses to map behind a private outside address;
        # this one exists only inside the gateway namespace.
        f.write("ext_ifname=wan0\nlistening_ip=cvxgw\nport=5555\nenable_natpmp=no\nenable_upnp=yes\n"
                "secure_mode=no\nsystem_uptime=yes\next_ip=11.22.33.44\n"
                f"lease_file={tmp}/upnp.leases\nuuid=3d3cec3a-8cf0-11e0-98ee-001a6bd2d07b\n"
                "allow 1024-65535 10.77.0.0/24 1024-65535\ndeny 0-65535 0.0.0.0/0 0-65535\n")
    log = open(os.path.join(tmp, "miniupnpd.log"), "wb")
    proc = su.spawn(gw + ["miniupnpd", "-f", conf, "-d", "-P", os.path.join(tmp, "miniupnpd.pid")],
                    stdout=log, stderr=subprocess.STDOUT)
    cleanup.push(lambda: (su.stop_process(proc), log.close()))
    deadline = time.monotonic() + 15
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise su.TestFailure(f"miniupnpd exited {proc.returncode}")
        if mappings(check=False) is not None:
            return proc
        time.sleep(0.3)
    raise su.TestFailure("miniupnpd never answered upnpc")


def mappings(check=True):
    """[(external, internal address, internal port, description)] as upnpc
    lists them; None when upnpc found no gateway."""
    r = sh(["upnpc", "-l"], check=False, timeout=30)
    if "Found valid IGD" not in r.stdout:
        if check:
            raise su.TestFailure(f"upnpc found no gateway: {r.stdout[-400:]}")
        return None
    return [(int(m.group(1)), m.group(2), int(m.group(3)), m.group(4))
            for m in map(MAPPING_RE.match, r.stdout.splitlines()) if m]


def start_client(cleanup, tmp, name, port):
    settings_dir = os.path.join(tmp, name)
    hu.write_settings(settings_dir, {**hu.QUIET_SETTINGS, "upnp": 1, "bind_port": port, "bt.enable_tracker": 1})
    client = hu.HeadlessClient(cleanup, CORVEXIA, settings_dir, os.path.join(tmp, name + "-save"), name=name)
    su.check(client.wait_listening() == port, f"{name} listens on {client.port}, not {port}")
    return client


def timed_exit(client):
    begun = time.monotonic()
    code = client.terminate(grace=EXIT_LIMIT + 10)
    took = time.monotonic() - begun
    su.check(code == 0, f"{client.name} exited {code}; last: {client.tail()}")
    su.check(took <= EXIT_LIMIT, f"{client.name} took {took:.1f} s to exit")
    return took


def run(cleanup):
    tmp = su.temp_dir(cleanup, prefix="cx-upnp-")
    os.chmod(tmp, 0o755)
    gw = make_gateway_namespace(cleanup, tmp)
    daemon = start_miniupnpd(cleanup, gw, tmp)

    port = su.free_port("127.0.0.1")
    sh(["upnpc", "-e", "another program", "-a", LAN_IP, str(port), str(port), "TCP"], timeout=30)
    su.check((port, LAN_IP, port, "another program") in mappings(), f"upnpc could not map {port}: {mappings()}")

    client = start_client(cleanup, tmp, "corvexia", port)
    want = (port + 1, LAN_IP, port, "Corvexia")
    deadline = time.monotonic() + 30
    while want not in (listed := mappings()):
        su.check(time.monotonic() < deadline, f"no mapping {want} within 30 s; listed {listed}")
        time.sleep(0.5)
    su.log(f"mapped: {listed}")
    took = timed_exit(client)
    listed = mappings()
    su.check(want not in listed, f"{want} still mapped after exit: {listed}")
    su.check((port, LAN_IP, port, "another program") in listed, f"the other program's mapping went: {listed}")
    su.log(f"exit took {took:.1f} s; left: {listed}")

    su.stop_process(daemon)
    hang = su.spawn(gw + [sys.executable, "-c", HANGING_GATEWAY], stdout=subprocess.PIPE)
    cleanup.push(lambda: su.stop_process(hang, grace=2))
    su.check(hang.stdout.readline().strip() == b"ready", "the hanging gateway did not start")
    port2 = su.free_port("127.0.0.1")
    client = start_client(cleanup, tmp, "corvexia-hang", port2)
    time.sleep(1.0)  # discovery has been answered; the description request hangs
    with socket.create_connection(("127.0.0.1", port2), timeout=5) as s:
        s.sendall(b"GET /scrape HTTP/1.0\r\n\r\n")
        reply = s.recv(200)
    su.check(reply.startswith(b"HTTP/1.1 401"), f"the client did not answer while the gateway hangs: {reply!r}")
    took = timed_exit(client)
    su.log(f"exit with a hanging gateway took {took:.1f} s")


def main():
    for tool in ("miniupnpd", "upnpc", "nft", "nsenter"):
        if subprocess.run(["which", tool], capture_output=True).returncode != 0:
            print(f"SKIP: {tool} is not installed", flush=True)
            sys.exit(77)
    hu.script_main(__file__, CORVEXIA, run)


main()
