"""The measuring tools: wrk for throughput, one-at-a-time request loops for latency (HTTP, the
WebSocket client ws_load, and the sqlite3 CLI fed through a pipe), and whole-output runs of
`sqlite3 -json`. Every wait is bounded; every loop stops by itself."""

import os
import re
import resource
import select
import socket
import subprocess
import time

from peers import pinned

WAIT = 60  # seconds any single answer may take before the run fails
# Seconds for the waits that a slow server may stretch: a whole-year reply among eight on one
# core, a crowd of ten thousand connections opening.
LONG_WAIT = 300
PROBE_WAIT = 5  # seconds a fresh client waits for its answer
# Corvane's connections wait up to 5 s for a lock while its sampler writes; so do the references.
SQLITE_TIMEOUT = ".timeout 5000"


def _output(argv, cpus, timeout):
    """The standard output of `argv` run on `cpus`; fails with its error output."""
    done = subprocess.run(pinned(cpus, argv), capture_output=True, text=True, timeout=timeout)
    if done.returncode != 0:
        raise RuntimeError("%s exited with status %d: %s"
                           % (os.path.basename(argv[0]), done.returncode, done.stderr.strip()))
    return done.stdout


def wrk_requests_per_second(url, seconds, cpus, connections, threads):
    """Requests per second that wrk reaches with `threads` threads at `connections` keep-alive
    connections. An answer may take up to 10 s, so a crowd of large files on few cores is slow
    rather than failed."""
    threads = min(threads, connections)
    argv = ["wrk", "-t", str(threads), "-c", str(connections), "-d", "%ds" % seconds,
            "--timeout", "10s", url]
    out = _output(argv, cpus, seconds + WAIT)
    for fault in ("Non-2xx or 3xx responses", "Socket errors"):
        if fault in out:
            line = next(l for l in out.splitlines() if fault in l).strip()
            raise RuntimeError("wrk -c %d %s: %s" % (connections, url, line))
    return float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))


def _read_until(fd, done, buffer=b""):
    """Reads from `fd` until `done(buffer)` holds; fails after WAIT seconds without a byte."""
    # poll rather than select, which takes no descriptor above 1023.
    waiter = select.poll()
    waiter.register(fd, select.POLLIN)
    while not done(buffer):
        if not waiter.poll(WAIT * 1000):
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


def sqlite_full_outputs(db, sql, cpus, count):
    """Runs `count` processes of `sqlite3 -json db sql` at once: seconds until the last one's
    last byte, and for each (bytes, rows, peak RSS in KiB)."""
    argv = pinned(cpus, ["sqlite3", "-json", "-cmd", SQLITE_TIMEOUT, db, sql])
    start = time.perf_counter()
    procs = [subprocess.Popen(argv, stdout=subprocess.PIPE, bufsize=0) for _ in range(count)]
    try:
        counts = {proc.stdout.fileno(): [0, 0] for proc in procs}
        reading = set(counts)
        while reading:
            ready = select.select(list(reading), [], [], WAIT)[0]
            if not ready:
                raise RuntimeError("sqlite3 gave no output within %d s" % WAIT)
            for fd in ready:
                chunk = os.read(fd, 1 << 20)
                if not chunk:
                    reading.discard(fd)
                counts[fd][0] += len(chunk)
                counts[fd][1] += chunk.count(b"\n")
        seconds = time.perf_counter() - start
        results = []
        for proc in procs:
            _, status, usage = os.wait4(proc.pid, 0)
            proc.returncode = os.waitstatus_to_exitcode(status)
            if proc.returncode != 0:
                raise RuntimeError("sqlite3 exited with status %d" % proc.returncode)
            size, rows = counts[proc.stdout.fileno()]
            results.append((size, rows, usage.ru_maxrss))
        return seconds, results
    finally:
        for proc in procs:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            proc.stdout.close()


def ws_latencies(build, port, commands, repeat, cpus, connections=1):
    """Runs ws_load: `connections` feed connections at once, each sending every command
    `repeat` times, one after another. Gives, for each command, a list of (microseconds to the
    last byte, bytes, samples) over all connections and rounds; and the microseconds from the
    start to the last reply's last byte."""
    argv = [os.path.join(build, "ws_load"), "--port", str(port), "--repeat", str(repeat),
            "--connections", str(connections), "--timeout", str(LONG_WAIT)]
    out = _output(argv + commands, cpus, LONG_WAIT + WAIT * repeat * len(commands))
    results = [[] for _ in commands]
    elapsed = None
    for line in out.splitlines():
        if line.startswith("elapsed "):
            elapsed = int(line.split()[1])
            continue
        _, index, micros, size, samples = map(int, line.split())
        results[index].append((micros, size, samples))
    return results, elapsed


def ws_paging_replies_per_second(build, port, clients, seconds, oldest, newest, cpus):
    """`clients` connections paging backwards at once for `seconds`: replies per second."""
    argv = [
        os.path.join(build, "ws_load"), "--port", str(port), "--clients", str(clients),
        "--seconds", str(seconds), "--from", oldest, "--to", newest,
    ]
    out = _output(argv, cpus, seconds + 4 * WAIT)
    return float(re.search(r"per_second ([\d.]+)", out).group(1))


def _fields(line):
    """"name value name value ..." as a dict of numbers."""
    words = line.split()
    return {name: float(value) for name, value in zip(words[::2], words[1::2])}


class Crowd:
    """ws_load processes holding a crowd of connections (`mode` "--dashboards" or "--idle")
    for `seconds` once all are open, split so that none needs more descriptors than its limit.
    A context manager: `opened()` waits until every process has tried all its connections,
    `finish()` until all have ended, and leaving ends any still running."""

    def __init__(self, build, port, mode, count, seconds, cpus, extra=()):
        own_limit = resource.getrlimit(resource.RLIMIT_NOFILE)[0]
        per_process = max(1, own_limit - 64)
        self.processes = -(-count // per_process)
        self.seconds = seconds
        self.procs = []
        for i in range(self.processes):
            share = count // self.processes + (1 if i < count % self.processes else 0)
            argv = [os.path.join(build, "ws_load"), "--port", str(port), mode, str(share),
                    "--seconds", str(seconds), *extra]
            self.procs.append(subprocess.Popen(pinned(cpus, argv), stdout=subprocess.PIPE,
                                               stderr=subprocess.PIPE, bufsize=0))

    def _line(self, proc, deadline):
        line = b""
        while not line.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([proc.stdout], [], [], left)[0]:
                raise RuntimeError("ws_load gave no answer in time")
            chunk = os.read(proc.stdout.fileno(), 1)
            if not chunk:
                raise RuntimeError("ws_load ended early: %s" % self._errors(proc))
            line += chunk
        return line.decode()

    def _errors(self, proc):
        if proc.poll() is None:
            return ""
        return proc.stderr.read().decode(errors="replace").strip()

    def opened(self):
        """(connections open, seconds the opening took) once all processes have tried theirs."""
        deadline = time.monotonic() + 4 * LONG_WAIT
        lines = [_fields(self._line(proc, deadline)) for proc in self.procs]
        return int(sum(f["open"] for f in lines)), max(f["seconds"] for f in lines)

    def finish(self):
        """The sums of every process's closing figures, and the first errors they reported."""
        totals, errors = {}, []
        deadline = time.monotonic() + self.seconds + 2 * LONG_WAIT
        for proc in self.procs:
            for name, value in _fields(self._line(proc, deadline)).items():
                totals.setdefault(name, []).append(value)
            proc.wait(timeout=max(1, deadline - time.monotonic()))
            errors += [line for line in proc.stderr.read().decode(errors="replace").splitlines()
                       if line]
            if proc.returncode != 0:
                raise RuntimeError("ws_load exited with status %d: %s"
                                   % (proc.returncode, "; ".join(errors[:3])))
        return totals, errors

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        for proc in self.procs:
            if proc.poll() is None:
                proc.kill()
            proc.wait()
            proc.stdout.close()
            proc.stderr.close()


def fresh_request(port, target):
    """One GET on a new connection: (seconds to the last byte of the answer, status), or
    (None, why) when there is no whole answer within PROBE_WAIT seconds."""
    request = ("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % (target, port)).encode()
    start = time.perf_counter()
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=PROBE_WAIT) as sock:
            sock.sendall(request)
            answer = b""
            while not _http_answer_complete(answer):
                left = start + PROBE_WAIT - time.perf_counter()
                if left <= 0:
                    return None, "no whole answer within %d s" % PROBE_WAIT
                sock.settimeout(left)
                chunk = sock.recv(65536)
                if not chunk:
                    return None, "closed without a whole answer"
                answer += chunk
    except socket.timeout:
        return None, "no whole answer within %d s" % PROBE_WAIT
    except (OSError, RuntimeError) as e:
        return None, str(e)
    return time.perf_counter() - start, int(answer.split(b" ", 2)[1])
