"""What the soak's clients share: the time texts the API and the feed take, a plain GET that
reads the whole answer, and the tally of what a crowd of threads saw."""

import threading
import time


def query_time(seconds):
    """A local time as the API's and the feed's time arguments write it."""
    return time.strftime("%Y/%m/%d %H:%M:%S", time.localtime(seconds))


def get(sock, target):
    """Sends a GET for `target` that asks the server to close, and gives all it answers."""
    sock.sendall(b"GET " + target.encode() + b" HTTP/1.1\r\nHost: soak\r\n"
                 b"Connection: close\r\n\r\n")
    answer = b""
    while True:
        chunk = sock.recv(65536)
        if not chunk:
            break
        answer += chunk
    return answer


class Tally:
    """`counts` of the things named at the start and `failures` with the time of each, kept by
    many threads at once under `lock`."""

    def __init__(self, names):
        self.lock = threading.Lock()
        self.counts = {name: 0 for name in names}
        self.failures = []

    def fail(self, what):
        with self.lock:
            self.failures.append("%s %s" % (time.strftime("%H:%M:%S"), what))

    def count(self, key, n=1):
        with self.lock:
            self.counts[key] += n
