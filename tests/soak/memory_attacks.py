"""Visitors that cost a web server memory, for the soak and for bench/run: a flood of unfinished
request headers, feed clients that ask for the whole history and read it in a trickle, and feed
clients that ask for it and never read. Each kind runs on a thread of its own until `finish`,
from 127.0.0.1, and says in `figures` what the server did with it.

Beside them `fresh_timings` measures what a fresh visitor waits for server_info and
detailed_info."""

import socket
import threading
import time

from soak_support import get
from test_api_feed import FeedClient

WHOLE_HISTORY = "later than 2000/01/01 00:00:00"
# A header field line of an unfinished request; the fields together stay under the server's
# limit of one request header (1 MiB), so only the memory budget can stop them.
PAD_LINE = b"X-Pad: " + b"p" * 1000 + b"\r\n"
TRICKLE_BYTES = 512
TRICKLE_EVERY = 20  # seconds


def _connect(port, timeout=10):
    sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    return sock


class _Attack:
    def __init__(self):
        self.stop = threading.Event()
        self.lock = threading.Lock()
        self.figures = {}
        self.errors = []
        self.thread = threading.Thread(target=self.run, daemon=True)

    def count(self, name, n=1):
        with self.lock:
            self.figures[name] = self.figures.get(name, 0) + n

    def start(self):
        self.thread.start()
        return self

    def finish(self):
        self.stop.set()
        self.thread.join(60)
        return dict(self.figures)


class HeaderFlood(_Attack):
    """`count` connections, each sending an unfinished request header of about `size` bytes and
    then holding it, sent from one non-blocking loop; a connection the server closes is opened
    again, at most `reopen_per_second` of them a second, so the flood keeps pressing until
    stopped (a crowd that reconnects as fast as it can is another attack)."""

    def __init__(self, port, count, size=1000 * 1024, reopen_per_second=100):
        super().__init__()
        self.port, self.count_wanted = port, count
        self.reopen_every = 1 / reopen_per_second
        self.header = b"GET / HTTP/1.1\r\nHost: flood\r\n" + PAD_LINE * (size // len(PAD_LINE))
        self.figures = {"opened": 0, "closed by the server": 0}

    def run(self):
        sockets = {}  # socket -> bytes of the header sent
        opened, started = 0, time.monotonic()
        while not self.stop.is_set():
            while len(sockets) < self.count_wanted and not self.stop.is_set():
                # The first crowd at once; those the server closes come back at the pace.
                if opened >= self.count_wanted and time.monotonic() - started < (
                        opened - self.count_wanted) * self.reopen_every:
                    break
                try:
                    sock = _connect(self.port)
                except OSError:
                    break
                sock.setblocking(False)
                sockets[sock] = 0
                opened += 1
                self.count("opened")
            busy = False
            for sock, sent in list(sockets.items()):
                try:
                    if sent < len(self.header):
                        sockets[sock] = sent + sock.send(self.header[sent:sent + 65536])
                        busy = True
                    elif sock.recv(4096) == b"":
                        raise ConnectionError
                except (BlockingIOError, InterruptedError):
                    continue
                except OSError:
                    self.count("closed by the server")
                    sock.close()
                    del sockets[sock]
            if not busy:
                self.stop.wait(0.2)
        for sock in sockets:
            sock.close()


class _FeedCrowd(_Attack):
    """`count` feed clients that ask for the whole history, with a small receive buffer. The
    server's end of one shows only once the client has read what came before it, so these
    clients cannot tell; the server's log does."""

    def __init__(self, port, count):
        super().__init__()
        self.port, self.count_wanted = port, count
        self.figures = {"opened": 0}

    def open_all(self):
        clients = []
        for _ in range(self.count_wanted):
            if self.stop.is_set():
                break
            try:
                client = FeedClient(self.port)
                client.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                client.send_text(WHOLE_HISTORY)
                clients.append([client, time.monotonic()])
                self.count("opened")
            except (OSError, EOFError) as e:
                self.errors.append(repr(e))
        return clients



class UnreadFeeds(_FeedCrowd):
    """Feed clients that ask for the whole history and never read a byte of it."""

    def run(self):
        clients = self.open_all()
        self.stop.wait()
        for client, _ in clients:
            client.sock.close()


class TrickleReaders(_FeedCrowd):
    """Feed clients that ask for the whole history and read TRICKLE_BYTES of it every
    TRICKLE_EVERY seconds: a reply that never stalls outright, but moves a trickle."""

    def run(self):
        clients = self.open_all()
        while not self.stop.wait(TRICKLE_EVERY):
            for client, _ in clients:
                try:
                    client.sock.settimeout(1)
                    client.sock.recv(TRICKLE_BYTES)
                except OSError:
                    pass
        for client, _ in clients:
            client.sock.close()


def fresh_timings(port, detailed_time):
    """Seconds a fresh visitor waits for the whole answer to server_info, and to detailed_info
    at `detailed_time` (a query time text), each on a new connection; None for one not
    answered within 10 s."""
    timings = []
    for target in ("/api/?type=server_info",
                   "/api/?type=detailed_info&time=" + detailed_time.replace(" ", "+")):
        start = time.perf_counter()
        try:
            with _connect(port) as sock:
                answer = get(sock, target)
            ok = answer.startswith(b"HTTP/1.1 200 ") or answer.startswith(b"HTTP/1.1 404 ")
            timings.append(time.perf_counter() - start if ok else None)
        except OSError:
            timings.append(None)
    return timings


def seconds_until_under(rss_kib, limit_kib, seconds):
    """Polls `rss_kib()` each second for up to `seconds`: the seconds until it was under
    `limit_kib`, or None."""
    start = time.monotonic()
    while time.monotonic() - start < seconds:
        if rss_kib() < limit_kib:
            return time.monotonic() - start
        time.sleep(1)
    return None


class SoakMemoryAttacks:
    """The three kinds together as the soak runs them, sized for a short or a long run, with
    what the soak checks: every trickle reader that lived past the write limit's reach was ended
    by the server, the flood was held off by closing its connections, and the memory came back
    once they left."""

    RETURN_KIB = 16 * 1024
    RETURN_SECONDS = 60

    def __init__(self, port, short, write_timeout=60):
        self.write_timeout = write_timeout
        self.attacks = {"header flood": HeaderFlood(port, 512 if short else 2048).start(),
                        "trickle readers": TrickleReaders(port, 16 if short else 256).start(),
                        "unread whole-history feeds": UnreadFeeds(port, 64 if short else 1024)
                        .start()}
        self.started = time.monotonic()
        self.figures = {}

    def finish(self, log_lines):
        """Stops the visitors; the problems, judged by the server's `log_lines`."""
        lived = time.monotonic() - self.started
        self.figures = {name: attack.finish() for name, attack in self.attacks.items()}
        problems = []
        trickle = self.figures["trickle readers"]
        # A reader moves less than 16 KiB in any write limit, so the server ends it within one
        # limit of its stall, which comes as soon as the socket's buffers are full.
        ended = sum("Error writing message: the client took less than 16 KiB of the message"
                    in line for line in log_lines)
        trickle["feed replies ended by the progress rule"] = ended
        if lived > self.write_timeout + 30 and ended < trickle["opened"]:
            problems.append("only %d feed replies were ended by the progress rule in %d s, "
                            "fewer than the %d trickle readers" % (ended, lived,
                                                                   trickle["opened"]))
        if self.figures["header flood"]["closed by the server"] == 0:
            problems.append("the header flood was never closed by the server")
        return problems

    def returned(self, rss_kib, idle_kib, peak_kib):
        """The problems of the memory's return, and its figure: the seconds until RSS was back
        under RETURN_KIB above `idle_kib` (its figure before the visitors came), else the RSS
        a minute after they left. The soak's Corvane, with the rest of the soak still settling,
        need not come that far back; it must have given back at least half of its `peak_kib`."""
        limit = idle_kib + self.RETURN_KIB
        seconds = seconds_until_under(rss_kib, limit, self.RETURN_SECONDS)
        if seconds is not None:
            return [], "%.0f s (under %d KiB)" % (seconds, limit)
        rss = rss_kib()
        figure = "not under %d KiB in %d s: %d KiB" % (limit, self.RETURN_SECONDS, rss)
        if peak_kib and rss > peak_kib / 2:
            return ["RSS stayed at %d KiB for %d s after the visitors left (peak %d KiB)"
                    % (rss, self.RETURN_SECONDS, peak_kib)], figure
        return [], figure

    def lines(self):
        return [("memory attack: %s" % name, ", ".join("%s %s" % (k, v) for k, v in f.items()))
                for name, f in self.figures.items()]
