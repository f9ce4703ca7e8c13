"""The measuring tools: wrk for throughput, one-at-a-time request loops for latency (HTTP, the
WebSocket client ws_load, and the sqlite3 CLI fed through a pipe), and whole-output runs of
`sqlite3 -json`. Every wait is bounded; every loop stops by itself."""

import os
import re
import select
import socket
import subprocess
import time

from peers import pinned

WAIT = 60  # seconds any single answer may take before the run fails
# Corvane's connections wait up to 5 s for a lock while its sampler writes; so do the references.
SQLITE_TIMEOUT = ".timeout 5000"


def _output(argv, cpus, timeout):
    """The standard output of `argv` run on `cpus`; fails with its error output."""
    done = subprocess.run(pinned(cpus, argv), capture_output=True, text=True, timeout=timeout)
    if done.returncode != 0:
        raise RuntimeError("%s exited with status %d: %s"
                           % (os.path.basename(argv[0]), done.returncode, done.stderr.strip()))
    return done.stdout


def wrk_requests_per_second(url, seconds, cpus, connections=64):
    """Requests per second that wrk reaches at `connections` keep-alive connections."""
    threads = min(len(cpus), connections)
    argv = ["wrk", "-t", str(threads), "-c", str(connections), "-d", "%ds" % seconds, url]
    out = _output(argv, cpus, seconds + WAIT)
    for fault in ("Non-2xx or 3xx responses", "Socket errors"):
        if fault in out:
            raise RuntimeError("wrk %s: %s\n%s" % (url, fault, out))
    return float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))


def _read_until(fd, done, buffer=b""):
    """Reads from `fd` until `done(buffer)` holds; fails after WAIT seconds without a byte."""
    while not done(buffer):
        if not select.select([fd], [], [], WAIT)[0]:
            raise RuntimeError("no answer within %d s" % WAIT)
        chunk = os.read(fd, 1 << 20)
        if not chunk:
            raise RuntimeError("the peer closed the connection")
        buffer += chunk
    return buffer


def _http_answer_complete(buffer):
    head_end = buffer.find(b"\r\n\r\n")
    if head_end < 0:
        return False
    match = re.search(rb"\r\ncontent-length:\s*(\d+)", buffer[:head_end], re.IGNORECASE)
    if not match:
        raise RuntimeError("an answer without Content-Length: %r" % buffer[:head_end])
    return len(buffer) >= head_end + 4 + int(match.group(1))


def http_latencies_us(port, target, count):
    """Microseconds from sending a GET to its last byte, `count` times on one keep-alive
    connection; and the last answer's body."""
    request = ("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % (target, port)).encode()
    times = []
    with socket.create_connection(("127.0.0.1", port), timeout=WAIT) as sock:
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        for _ in range(count):
            start = time.perf_counter()
            sock.sendall(request)
            answer = _read_until(sock.fileno(), _http_answer_complete)
            times.append((time.perf_counter() - start) * 1e6)
            if not answer.startswith(b"HTTP/1.1 200"):
                raise RuntimeError("GET %s: %r" % (target, answer[:200]))
    return times, answer[answer.find(b"\r\n\r\n") + 4:]


class SqliteSession:
    """One sqlite3 CLI process in JSON mode, answering one statement at a time through a pipe:
    the reference for a server that answers queries from the same file."""

    def __init__(self, db, cpus):
        self.db = db
        self.proc = subprocess.Popen(
            pinned(cpus, ["sqlite3", "-json", "-cmd", SQLITE_TIMEOUT, db]),
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=0)

    def latencies_us(self, sql, count, reopen):
        """Microseconds until the whole JSON result of `sql` is back, `count` times; with
        `reopen`, each run first opens the file afresh (a new connection, as Corvane makes for each
        detailed request); and the last result."""
        script = ((".open %s\n%s\n" % (self.db, SQLITE_TIMEOUT)) if reopen else "") + sql + ";\n"
        times = []
        for _ in range(count):
            start = time.perf_counter()
            self.proc.stdin.write(script.encode())
            result = _read_until(self.proc.stdout.fileno(), lambda b: b.endswith(b"]\n"))
            times.append((time.perf_counter() - start) * 1e6)
        return times, result

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=WAIT)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def require_index_search(db, sql):
    """Fails unless SQLite answers `sql` by searching the key's index (no scan, no sort)."""
    plan = subprocess.run(["sqlite3", db, "EXPLAIN QUERY PLAN " + sql], capture_output=True,
                          text=True, timeout=WAIT, check=True).stdout
    if "SEARCH data USING INDEX" not in plan or "TEMP B-TREE" in plan:
        raise RuntimeError("not an index search: %s\n%s" % (sql, plan))


def sqlite_full_output(db, sql, cpus):
    """Runs `sqlite3 -json db sql`: seconds to the last byte, bytes, rows, peak RSS in KiB."""
    start = time.perf_counter()
    argv = ["sqlite3", "-json", "-cmd", SQLITE_TIMEOUT, db, sql]
    proc = subprocess.Popen(pinned(cpus, argv), stdout=subprocess.PIPE, bufsize=0)
    size = rows = 0
    while True:
        if not select.select([proc.stdout], [], [], WAIT)[0]:
            proc.kill()
            raise RuntimeError("sqlite3 gave no output within %d s" % WAIT)
        chunk = os.read(proc.stdout.fileno(), 1 << 20)
        if not chunk:
            break
        size += len(chunk)
        rows += chunk.count(b"\n")
    seconds = time.perf_counter() - start
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        raise RuntimeError("sqlite3 exited with status %d" % proc.returncode)
    return seconds, size, rows, usage.ru_maxrss


def ws_latencies(build, port, commands, repeat, cpus):
    """Runs ws_load on one connection: for each command, a list of (microseconds to the last
    byte, bytes, samples) over `repeat` rounds."""
    argv = [os.path.join(build, "ws_load"), "--port", str(port), "--repeat", str(repeat)]
    out = _output(argv + commands, cpus, WAIT + repeat * len(commands))
    results = [[] for _ in commands]
    for line in out.splitlines():
        index, micros, size, samples = map(int, line.split())
        results[index].append((micros, size, samples))
    return results


def ws_paging_replies_per_second(build, port, clients, seconds, oldest, newest, cpus):
    """`clients` connections paging backwards at once for `seconds`: replies per second."""
    argv = [
        os.path.join(build, "ws_load"), "--port", str(port), "--clients", str(clients),
        "--seconds", str(seconds), "--from", oldest, "--to", newest,
    ]
    out = _output(argv, cpus, seconds + 4 * WAIT)
    return float(re.search(r"per_second ([\d.]+)", out).group(1))
