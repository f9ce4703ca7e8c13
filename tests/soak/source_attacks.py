"""The soak test's attacks from sources of their own, beside front_faults.py's: a crowd that
reconnects from one address as fast as it is refused (up to CROWD_RATE a second), a flood of
refused WebSocket handshakes pipelined on keep-alive connections, and a crowd of expensive
reads (the players of the whole history at once). Each comes from a loopback address other
than 127.0.0.1, which Corvane leaves uncapped as the address a proxy on the same host connects
from, so the per-address cap acts on them as on any visitor's address.

Meanwhile a fresh visitor from yet another address asks for server_info and detailed_info every
second, and the log's growth is measured. The visitor's times against their targets
(server_info within VISITOR_INFO_LIMIT, detailed_info within VISITOR_DETAILED_LIMIT) are
figures, reported beside the others and judged in bench/run, not here: how fast a reply comes
depends on the machine the test runs on. What fails the test is a visitor starved: a reply
that takes longer than VISITOR_STARVED (cheap reads queued behind expensive ones took 17 s), a
refusal, or the log over LOG_LIMIT bytes a second in any 10-s window.

The visitor and the crowd run in processes of their own: the attackers' threads do not slow the
visitor's clock, and the crowd's thousands of sockets stay out of the caller's descriptors
(where select() takes none above 1023).

    python3 source_attacks.py --visitor PORT SECONDS      one JSON line a turn
    python3 source_attacks.py --crowd PORT SECONDS COUNT  one JSON line at the end
"""

import json
import os
import selectors
import socket
import subprocess
import sys
import threading
import time

from soak_support import Tally, get, query_time

CROWD_FROM = "127.0.0.2"
HANDSHAKES_FROM = "127.0.0.3"
READS_FROM = ("127.0.0.4", "127.0.0.5")
VISITOR_FROM = "127.0.0.9"

# New connections a second at most: a storm that a client on the same two cores as the server
# can keep up without starving everything else on them.
CROWD_RATE = 5000
HANDSHAKE_CONNECTIONS = 16
HANDSHAKES_PER_WRITE = 50
# A handshake that passes every check but the key's: refused with 400 and a log line.
BAD_HANDSHAKE = (b"GET /ws HTTP/1.1\r\nHost: soak\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                 b"Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: bad\r\n\r\n")
REFUSED = b"HTTP/1.1 400 "
EXPENSIVE_READS = 256

VISITOR_INFO_LIMIT = 1.0  # seconds
VISITOR_DETAILED_LIMIT = 0.1
VISITOR_STARVED = 5.0  # seconds: a reply this late is a visitor shut out, on any machine
LOG_LIMIT = 100 * 1024  # bytes a second
LOG_WINDOW = 10  # seconds


def connect(port, source, timeout):
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.settimeout(timeout)
    sock.bind((source, 0))
    sock.connect(("127.0.0.1", port))
    return sock


def exchange(port, source, target, timeout):
    """One GET on a connection of its own: the status and the seconds to the whole answer."""
    start = time.monotonic()
    with connect(port, source, timeout) as sock:
        answer = get(sock, target)
    status = int(answer.split(b" ", 2)[1]) if answer.startswith(b"HTTP/1.1 ") else 0
    return status, time.monotonic() - start


def visitor(port, seconds):
    """The fresh visitor: one JSON line a turn with both timings, or the error."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        turn = {}
        try:
            turn["info"] = exchange(port, VISITOR_FROM, "/api/?type=server_info", 10)
            target = "/api/?type=detailed_info&time=" + query_time(time.time() - 60).replace(
                " ", "+")
            turn["detailed"] = exchange(port, VISITOR_FROM, target, 10)
        except OSError as e:
            turn["error"] = repr(e)
        print(json.dumps(turn), flush=True)
        time.sleep(1)


def reconnecting_crowd(port, seconds, count):
    """Keeps trying to hold `count` sockets from CROWD_FROM: each one the server answers (its
    503) or closes is opened again at once, up to CROWD_RATE a second. Ends with one JSON line
    of counts."""
    end = time.monotonic() + seconds
    selector = selectors.DefaultSelector()
    counts = {"connections": 0, "503s": 0}
    held = 0
    slot, opened = 0, 0  # the tenth of a second being counted, and what it opened
    while time.monotonic() < end:
        now = int(time.monotonic() * 10)
        if now != slot:
            slot, opened = now, 0
        while held < count and opened < CROWD_RATE // 10:
            opened += 1
            sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            sock.setblocking(False)
            try:
                sock.bind((CROWD_FROM, 0))
                sock.connect_ex(("127.0.0.1", port))
            except OSError:
                sock.close()
                break
            selector.register(sock, selectors.EVENT_READ)
            held += 1
            counts["connections"] += 1
        for key, _ in selector.select(timeout=0.05):
            sock = key.fileobj
            try:
                if sock.recv(64).startswith(b"HTTP/1.1 503"):
                    counts["503s"] += 1
            except OSError:
                pass
            selector.unregister(sock)
            sock.close()
            held -= 1
    print(json.dumps(counts), flush=True)


class SourceAttacks(Tally):
    """Runs the attacks until `finish`, which gives the figures; `counts` and `failures` say
    what happened. `crowd` is how many sockets the reconnecting crowd keeps trying to hold;
    `log_size` gives how many bytes Corvane has logged so far; the expensive reads ask for the
    players from `players_range[0]` to `players_range[1]` (query time texts)."""

    def __init__(self, port, seconds, crowd, log_size, players_range):
        self.port = port
        self.crowd = crowd
        self.log_size = log_size
        self.players_target = "/api/?type=players&from=%s&to=%s" % tuple(
            text.replace(" ", "+") for text in players_range)
        self.stop = threading.Event()
        super().__init__((
            "crowd connections", "crowd 503s", "refused handshakes", "expensive reads",
            "visitor turns"))
        self.slowest = {"info": 0.0, "detailed": 0.0}
        self.misses = {"info": 0, "detailed": 0}
        self.times = {"info": [], "detailed": []}  # seconds, each answered turn's
        self.log_peak = 0.0  # bytes a second, the most of any window
        self.visitor = self.child("--visitor", port, seconds)
        self.crowd_process = self.child("--crowd", port, seconds, crowd)
        self.threads = [threading.Thread(target=target, args=args, daemon=True)
                        for target, args in
                        [(self.watch_visitor, ()), (self.watch_log, ())]
                        + [(self.handshake_flood, ())] * HANDSHAKE_CONNECTIONS
                        + [(self.expensive_reads, (READS_FROM[i % len(READS_FROM)],))
                           for i in range(EXPENSIVE_READS)]]
        for thread in self.threads:
            thread.start()

    @staticmethod
    def child(*argv):
        argv = [sys.executable, os.path.abspath(__file__)] + [str(a) for a in argv]
        return subprocess.Popen(argv, stdout=subprocess.PIPE, text=True)

    # ---- Refused handshakes, pipelined ----------------------------------------------------

    def handshake_flood(self):
        burst = BAD_HANDSHAKE * HANDSHAKES_PER_WRITE
        while not self.stop.is_set():
            try:
                with connect(self.port, HANDSHAKES_FROM, 10) as sock:
                    while not self.stop.is_set():
                        sock.sendall(burst)
                        refused, tail = 0, b""
                        while refused < HANDSHAKES_PER_WRITE:
                            chunk = sock.recv(65536)
                            if not chunk:
                                raise EOFError("closed")
                            # The tail is shorter than a status line: no answer counts twice.
                            data = tail + chunk
                            refused += data.count(REFUSED)
                            tail = data[-(len(REFUSED) - 1):]
                        self.count("refused handshakes", HANDSHAKES_PER_WRITE)
            except (OSError, EOFError) as e:
                if not self.stop.is_set():
                    self.fail("a handshake flood connection: %r" % (e,))
                    self.stop.wait(1)

    # ---- The players of the whole history, 256 at once ----------------------------------------

    def expensive_reads(self, source):
        while not self.stop.is_set():
            try:
                status, _ = exchange(self.port, source, self.players_target, 120)
            except OSError as e:
                if not self.stop.is_set():
                    self.fail("an expensive read: %r" % (e,))
                    self.stop.wait(1)
                continue
            if status != 200 and not self.stop.is_set():
                self.fail("an expensive read got %d" % status)
            self.count("expensive reads")

    # ---- What the visitor saw, and how fast the log grew ----------------------------------

    def watch_visitor(self):
        for line in self.visitor.stdout:
            turn = json.loads(line)
            if "error" in turn:
                self.fail("the visitor: %s" % turn["error"])
                continue
            self.count("visitor turns")
            for what, limit in (("info", VISITOR_INFO_LIMIT), ("detailed", VISITOR_DETAILED_LIMIT)):
                status, took = turn[what]
                with self.lock:
                    self.slowest[what] = max(self.slowest[what], took)
                    self.times[what].append(took)
                # 404: no sample in the last minute yet (the first rows of a run); a read too.
                if status not in (200, 404):
                    self.fail("the visitor's %s got %d" % (what, status))
                elif took > VISITOR_STARVED:
                    self.fail("the visitor's %s took %.1f s" % (what, took))
                elif took > limit:
                    with self.lock:
                        self.misses[what] += 1

    def watch_log(self):
        seen, sizes = self.log_size(), []
        while not self.stop.wait(1):
            size = self.log_size()
            sizes.append(size - seen)
            seen = size
            if len(sizes) >= LOG_WINDOW:
                rate = sum(sizes[-LOG_WINDOW:]) / LOG_WINDOW
                with self.lock:
                    self.log_peak = max(self.log_peak, rate)
                if rate > LOG_LIMIT:
                    self.fail("the log grew %.0f KiB/s over 10 s" % (rate / 1024))

    def finish(self):
        self.stop.set()
        self.visitor.kill()
        for thread in self.threads:
            thread.join(130)
        self.visitor.wait()
        try:
            out, _ = self.crowd_process.communicate(timeout=30)
            crowd = json.loads(out)
            self.counts["crowd connections"], self.counts["crowd 503s"] = (
                crowd["connections"], crowd["503s"])
        except (subprocess.TimeoutExpired, ValueError) as e:
            self.crowd_process.kill()
            self.crowd_process.wait()
            self.fail("the reconnecting crowd gave no counts: %r" % (e,))
        return [
            ("crowd from %s: connections / 503s" % CROWD_FROM, "%d / %d" % (
                self.counts["crowd connections"], self.counts["crowd 503s"])),
            ("refused handshakes, %d a write on %d connections"
             % (HANDSHAKES_PER_WRITE, HANDSHAKE_CONNECTIONS),
             str(self.counts["refused handshakes"])),
            ("whole-history players reads, %d at once" % EXPENSIVE_READS,
             str(self.counts["expensive reads"])),
            ("visitor turns / slowest server_info / detailed_info", "%d / %.3f / %.3f s" % (
                self.counts["visitor turns"], self.slowest["info"], self.slowest["detailed"])),
            ("visitor turns over 1 s (server_info) / 0.1 s (detailed_info)", "%d / %d" % (
                self.misses["info"], self.misses["detailed"])),
            ("log growth, most in a 10-s window", "%.1f KiB/s (limit %d)" % (
                self.log_peak / 1024, LOG_LIMIT // 1024)),
        ]


if __name__ == "__main__" and sys.argv[1:2] == ["--visitor"]:
    visitor(int(sys.argv[2]), float(sys.argv[3]))
elif __name__ == "__main__" and sys.argv[1:2] == ["--crowd"]:
    reconnecting_crowd(int(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4]))
