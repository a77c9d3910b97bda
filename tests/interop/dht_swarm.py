"""A small DHT of libtorrent sessions on loopback, for interoperability tests.

Each session listens (TCP and DHT over UDP) on its own loopback address
127.0.0.N and the same port, with the restrictions that keep libtorrent's DHT
from working between loopback nodes turned off. Node 0 is the bootstrap
router of the others. A session can seed a torrent that is announced only
through the DHT (no trackers), and any session can run get_peers for an
info-hash. Everything stops in close(); use it as a context manager.

Reusable for peer-wire tests: seed() returns the torrent's info-hash and the
seed's address, and add_leecher() downloads through the same DHT.
"""

import os
import shutil
import tempfile
import time

import libtorrent as lt

DHT_PORT = 6881


def _settings(ip, port, bootstrap):
    return {
        "listen_interfaces": f"{ip}:{port}",
        "enable_dht": True,
        "enable_lsd": False,
        "enable_upnp": False,
        "enable_natpmp": False,
        "dht_bootstrap_nodes": bootstrap,
        # Loopback nodes all look alike to the default rules: allow many
        # nodes and search results per address range, and unverified IDs.
        "dht_restrict_routing_ips": False,
        "dht_restrict_search_ips": False,
        "dht_enforce_node_id": False,
        "dht_prefer_verified_node_ids": False,
        "dht_ignore_dark_internet": False,
        "dht_upload_rate_limit": 1 << 20,
        "allow_multiple_connections_per_ip": True,
        "alert_mask": lt.alert.category_t.all_categories,
    }


class Swarm:
    def __init__(self, count=5, first_ip=2, port=DHT_PORT):
        self.dir = tempfile.mkdtemp(prefix="cx_dht_swarm_")
        self.port = port
        self.ips = [f"127.0.0.{first_ip + i}" for i in range(count)]
        self.router = f"{self.ips[0]}:{port}"
        self.sessions = []
        for i, ip in enumerate(self.ips):
            # The router bootstraps from the second node, the others from the router.
            boot = f"{self.ips[1]}:{port}" if i == 0 else self.router
            self.sessions.append(lt.session(_settings(ip, port, boot)))
        self.torrents = []

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        for s in self.sessions:
            s.pause()
        self.sessions = []
        self.torrents = []
        shutil.rmtree(self.dir, ignore_errors=True)

    def add_node(self, ip, port):
        for s in self.sessions:
            s.add_dht_node((ip, port))

    def wait_for_dht(self, min_nodes=2, timeout=30):
        """Waits until every session knows at least min_nodes DHT nodes."""
        end = time.time() + timeout
        while time.time() < end:
            counts = [self.dht_node_count(s) for s in self.sessions]
            if all(c >= min_nodes for c in counts):
                return counts
            time.sleep(0.3)
        return [self.dht_node_count(s) for s in self.sessions]

    @staticmethod
    def dht_node_count(session):
        session.post_dht_stats()
        end = time.time() + 2
        while time.time() < end:
            for a in session.pop_alerts():
                if isinstance(a, lt.dht_stats_alert):
                    return sum(b["num_nodes"] for b in a.routing_table)
            time.sleep(0.05)
        return 0

    def seed(self, index=1, size=256 * 1024, name="payload.bin"):
        """Seeds a fresh torrent from session `index`, announced only through
        the DHT. Returns (info-hash hex, (ip, port))."""
        data_dir = os.path.join(self.dir, f"seed{index}")
        os.makedirs(data_dir, exist_ok=True)
        with open(os.path.join(data_dir, name), "wb") as f:
            f.write(os.urandom(size))
        fs = lt.file_storage()
        lt.add_files(fs, os.path.join(data_dir, name))
        ct = lt.create_torrent(fs, 16 * 1024)
        lt.set_piece_hashes(ct, data_dir)
        info = lt.torrent_info(ct.generate())
        params = lt.add_torrent_params()
        params.ti = info
        params.save_path = data_dir
        session = self.sessions[index]
        handle = session.add_torrent(params)
        self.torrents.append(handle)
        end = time.time() + 20
        while time.time() < end and not handle.status().is_seeding:
            time.sleep(0.1)
        handle.force_dht_announce()
        return str(info.info_hash()), (self.ips[index], self.port)

    def get_peers(self, info_hash_hex, index=0, timeout=20, want=None):
        """Runs DHT get_peers from session `index` until `want` (an (ip, port))
        is among the answers or time runs out. Returns the set of peers seen."""
        session = self.sessions[index]
        target = lt.sha1_hash(bytes.fromhex(info_hash_hex))
        seen = set()
        end = time.time() + timeout
        next_query = 0
        while time.time() < end:
            if time.time() >= next_query:
                session.dht_get_peers(target)
                next_query = time.time() + 3
            for a in session.pop_alerts():
                if isinstance(a, lt.dht_get_peers_reply_alert) and str(a.info_hash) == info_hash_hex:
                    for p in a.peers():
                        seen.add((p[0], p[1]))
            if want is not None and want in seen:
                break
            time.sleep(0.1)
        return seen
