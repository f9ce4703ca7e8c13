"""The soak test's hostile clients of the web front, each kind on threads of its own until
stopped: headers that drip in a byte at a time, "later than" of the whole history from clients
that never read, a crowd of idle sockets, bursts of WebSocket handshakes, whole-history replies
in a loop, and clients that reset their connection in the middle of a reply. Beside them a fresh
client is served every few seconds: it must get its answer within FRESH_LIMIT seconds.

The crowds come from ws_load (WS_LOAD_BIN, by default build/ws_load), the rest from raw sockets."""

import itertools
import json
import os
import resource
import select
import socket
import struct
import subprocess
import threading
import time

from soak_support import Tally, get, query_time
from test_api_feed import FeedClient

WHOLE_HISTORY = "later than 2000/01/01 00:00:00"
FRESH_LIMIT = 2  # seconds a fresh client may wait for its whole answer
FRESH_EVERY = 1  # seconds between fresh clients
DRIP_EVERY = 3  # seconds between two bytes of a dripping header
# Longer than the longest a server should let a reply sit unread, so the server acts first.
UNREAD_HOLD = 75
HANDSHAKES_AT_ONCE = 300
# Bytes read of a whole-history reply before the connection is reset: the first fragments.
RESET_AFTER = 256 * 1024


def ws_load_binary():
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    return os.path.abspath(os.environ.get("WS_LOAD_BIN") or os.path.join(root, "build", "ws_load"))


class FrontFaults(Tally):
    """Runs every fault until `finish`; `counts` and `failures` say what happened. Those that
    cost the server memory stop early when `memory_alarm` is set, so that a server without
    bounds cannot take the machine down with it."""

    def __init__(self, port, seconds, idle, unread, drips, samples, memory_alarm):
        self.port = port
        self.samples = samples  # a whole-history reply has at least this many
        self.stop = threading.Event()
        self.memory_alarm = memory_alarm
        super().__init__((
            "fresh clients", "dripping headers closed by the server", "unread replies held",
            "handshakes", "whole-history replies", "resets mid-reply", "fragmented replies"))
        self.fresh_slowest = 0.0
        self.procs = []
        self.idle = IdleCrowd(port, idle, seconds)
        self.threads = [threading.Thread(target=target, args=args, daemon=True) for target, args in
                        [(self.fresh, ()), (self.handshakes, ()), (self.whole_history, ()),
                         (self.resets, ()), (self.drips, (drips,))]
                        + [(self.unread, (i,)) for i in range(unread)]]
        for thread in self.threads:
            thread.start()

    def heavy_stop(self, seconds):
        """Waits `seconds`; true once the faults that cost memory should end."""
        return self.stop.wait(seconds) or self.memory_alarm.is_set()

    # ---- A fresh client, served every time ------------------------------------------------

    def fresh(self):
        for turn in itertools.count():
            if self.stop.wait(FRESH_EVERY):
                return
            start = time.monotonic()
            try:
                what = self.fresh_api() if turn % 2 == 0 else self.fresh_feed()
            except (OSError, EOFError, ValueError, AssertionError) as e:
                self.fail("a fresh client: %r" % (e,))
                continue
            took = time.monotonic() - start
            with self.lock:
                self.fresh_slowest = max(self.fresh_slowest, took)
            if took > FRESH_LIMIT:
                self.fail("a fresh client's %s took %.1f s" % (what, took))
            self.count("fresh clients")

    def fresh_api(self):
        with socket.create_connection(("127.0.0.1", self.port), timeout=FRESH_LIMIT + 8) as sock:
            answer = get(sock, "/api/?type=server_info")
        if not answer.startswith(b"HTTP/1.1 200 "):
            raise AssertionError("server_info: %r" % answer[:100])
        return "server_info"

    def fresh_feed(self):
        client = FeedClient(self.port)
        try:
            client.sock.settimeout(FRESH_LIMIT + 8)
            reply = json.loads(client.ask("later than " + query_time(time.time() - 60)))
            if reply.get("code") != 200:
                raise AssertionError("a fresh feed client's reply: %r" % reply)
        finally:
            client.close()
        return "feed reply"

    # ---- Headers a byte every few seconds -------------------------------------------------

    def drips(self, count):
        request = b"GET /api/?type=server_info HTTP/1.1\r\nHost: soak\r\nX-Slow: " + b"d" * 64
        sockets = {}  # socket -> bytes sent
        while not self.stop.is_set():
            while len(sockets) < count:
                try:
                    sockets[socket.create_connection(("127.0.0.1", self.port), timeout=10)] = 0
                except OSError as e:
                    self.fail("a dripping header could not connect: %r" % (e,))
                    break
            for sock, sent in list(sockets.items()):
                try:
                    # Whatever comes back (an answer, an end) means the server has given up.
                    if select.select([sock], [], [], 0)[0]:
                        raise ConnectionError
                    sock.send(request[sent % len(request):sent % len(request) + 1])
                    sockets[sock] = sent + 1
                except OSError:
                    self.count("dripping headers closed by the server")
                    sock.close()
                    del sockets[sock]
            self.stop.wait(DRIP_EVERY)
        for sock in sockets:
            sock.close()

    # ---- Whole-history replies nobody reads -----------------------------------------------

    def unread(self, index):
        if self.stop.wait(index * 5):  # staggered, so they do not all end at once
            return
        while True:
            client = None
            try:
                client = FeedClient(self.port)
                client.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                client.send_text(WHOLE_HISTORY)
                self.count("unread replies held")
            except (OSError, EOFError) as e:
                self.fail("a client that never reads: %r" % (e,))
            stopped = self.heavy_stop(UNREAD_HOLD)
            if client:
                client.close()
            if stopped:
                return

    # ---- Bursts of handshakes -------------------------------------------------------------

    def handshakes(self):
        """ws_load opens HANDSHAKES_AT_ONCE feed connections at once, each asks for the newest
        page and polls twice; every one must be served."""
        while not self.stop.wait(2):
            argv = [ws_load_binary(), "--port", str(self.port), "--dashboards",
                    str(HANDSHAKES_AT_ONCE), "--seconds", "4", "--interval", "2"]
            done = self.run_tool(argv, 60)
            if done is None:
                return
            fields = done.stdout.split()
            if done.returncode != 0 or "errors" not in fields:
                self.fail("a burst of handshakes: ws_load exited with %d: %s"
                          % (done.returncode, done.stderr.strip()[:300]))
                continue
            errors = int(fields[fields.index("errors") + 1])
            if errors:
                self.fail("a burst of %d handshakes: %d failed: %s"
                          % (HANDSHAKES_AT_ONCE, errors, done.stderr.strip()[:300]))
            self.count("handshakes", HANDSHAKES_AT_ONCE - errors)

    def run_tool(self, argv, timeout):
        """Runs a load tool to its end (at most `timeout` s); None if the faults are stopping."""
        proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        with self.lock:
            self.procs.append(proc)
        try:
            out, err = proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            out, err = proc.communicate()
        with self.lock:
            self.procs.remove(proc)
        if self.stop.is_set():
            return None
        return subprocess.CompletedProcess(argv, proc.returncode, out, err)

    # ---- Whole-history replies in a loop --------------------------------------------------

    def whole_history(self):
        while not self.heavy_stop(0):
            argv = [ws_load_binary(), "--port", str(self.port), "--repeat", "3", "--timeout", "60",
                    WHOLE_HISTORY]
            done = self.run_tool(argv, 600)
            if done is None:
                return
            if done.returncode != 0:
                self.fail("whole-history replies: ws_load exited with %d: %s"
                          % (done.returncode, done.stderr.strip()[:300]))
                self.stop.wait(5)
                continue
            for line in done.stdout.splitlines():
                if line.startswith("elapsed"):
                    continue
                samples = int(line.split()[4])
                if samples < self.samples:
                    self.fail("a whole-history reply held %d samples, not %d or more"
                              % (samples, self.samples))
                self.count("whole-history replies")

    # ---- Resets in the middle of a reply --------------------------------------------------

    def resets(self):
        while not self.heavy_stop(1):
            try:
                client = FeedClient(self.port)
                client.sock.settimeout(30)
                client.send_text(WHOLE_HISTORY)
                first = client.read_exact(2)
                if not first[0] & 0x80:
                    self.count("fragmented replies")
                client.read_exact(RESET_AFTER)
                # A zero linger time makes the close a reset.
                client.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                client.close()
                self.count("resets mid-reply")
            except (OSError, EOFError) as e:
                self.fail("a client that resets mid-reply: %r" % (e,))

    def finish(self):
        self.stop.set()
        with self.lock:
            for proc in self.procs:
                proc.kill()
        for thread in self.threads:
            thread.join(60)
        idle = self.idle.finish()
        if idle["open"] < idle["wanted"]:
            self.fail("only %d of %d idle sockets could be opened" % (idle["open"], idle["wanted"]))
        return idle


class IdleCrowd:
    """`count` sockets that never send a byte for `seconds`, held by ws_load processes (as many
    as their descriptor limit needs); one the server closes is opened again."""

    def __init__(self, port, count, seconds):
        own_limit = resource.getrlimit(resource.RLIMIT_NOFILE)[0]
        per_process = max(1, own_limit - 64)
        processes = -(-count // per_process)
        self.seconds = seconds
        self.procs = []
        for i in range(processes):
            share = count // processes + (1 if i < count % processes else 0)
            argv = [ws_load_binary(), "--port", str(port), "--idle", str(share), "--seconds",
                    str(seconds)]
            self.procs.append(subprocess.Popen(argv, stdout=subprocess.PIPE,
                                               stderr=subprocess.PIPE, text=True))
        self.figures = {"wanted": count, "open": 0}
        for proc in self.procs:
            # "open N seconds X" once its connections have been tried, each try bounded.
            line = proc.stdout.readline().split()
            self.figures["open"] += int(line[1]) if line[:1] == ["open"] else 0

    def finish(self):
        """Waits for the holders to end: how many sockets were wanted, open at the start,
        opened in all, closed by the server and never opened."""
        for proc in self.procs:
            try:
                out, _ = proc.communicate(timeout=self.seconds + 60)
            except subprocess.TimeoutExpired:
                proc.kill()
                out, _ = proc.communicate()
            words = out.split()
            for name in ("opened", "closed_by_server", "failed"):
                value = int(words[words.index(name) + 1]) if name in words else 0
                self.figures[name] = self.figures.get(name, 0) + value
        return self.figures
