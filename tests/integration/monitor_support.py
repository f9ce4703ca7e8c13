"""Helpers for the integration tests: the built binary started in a temporary working directory
(its config.yml, log, HTTP listener and history file), and a local stand-in for the DingTalk
robot, over plain HTTP or over HTTPS with a throw-away certificate."""

import http.server
import json
import os
import shutil
import socket
import sqlite3
import ssl
import subprocess
import tempfile
import threading
import time

from gamesim_support import PASSWORD, LineReader

TOKEN = "test-token+/="
SECRET = "SECtest-secret"

# The statement Corvane itself creates the table with, so a seeded file is one it would have made.
CREATE_TABLE = (
    "\n\tCREATE TABLE IF NOT EXISTS data (\n\t\ttime_index DATETIME NOT NULL PRIMARY KEY,\n"
    "\t\tonline BOOLEAN,\n\t\ttps INTEGER,\n\t\tonline_player INTEGER,\n\t\tmax_player INTEGER,\n"
    "\t\tplayer_list TEXT\n\t);\n\t"
)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def config_text(web_port=None, web_host="127.0.0.1", rcon_port=None, rcon_host="127.0.0.1",
                rcon_password=PASSWORD, robot_url=None, token=TOKEN, secret=SECRET,
                offline=False, low_tps=None, server_info=None, max_connections=None):
    """A config.yml. A port left out is a free one, where nothing answers; the robot is enabled
    only with `robot_url`, the low-TPS alert only with a `low_tps` threshold; web.maxConnections
    is the default unless given. Texts are quoted so that they are read exactly as given."""
    lines = [
        "web:", "  host: " + json.dumps(web_host),
        "  port: %d" % (free_port() if web_port is None else web_port),
    ]
    if max_connections is not None:
        lines.append("  maxConnections: %d" % max_connections)
    lines += [
        "rcon:", "  host: " + json.dumps(rcon_host),
        "  port: %d" % (free_port() if rcon_port is None else rcon_port),
        "  password: " + json.dumps(rcon_password),
        "warn:", "  dingtalkBot:",
    ]
    if robot_url:
        lines += ["    enabled: true", "    accessToken: " + json.dumps(token),
                  "    secret: " + json.dumps(secret), "    endpoint: " + json.dumps(robot_url)]
    else:
        lines.append("    enabled: false")
    if offline or low_tps is not None:
        lines += ["  enabledType:", "    offline: %s" % ("true" if offline else "false")]
        if low_tps is not None:
            lines += ["    lowTps:", "      enabled: true", "      threshold: %s" % low_tps]
    if server_info:
        lines.append("server_info:")
        lines += ["  %s: %s" % (key, json.dumps(value)) for key, value in server_info.items()]
    return "\n".join(lines) + "\n"


class Corvane:
    """The built binary, started in a fresh working directory with data/ (unless `data_folder` is
    false), an empty public/ and `config` as config.yml (none if it is None); `history` rows, if
    given, are stored in data/history.db before the start; `args` follow the binary's name, each
    "{dir}" in them replaced by the working directory, and it starts in `cwd` (by default the
    working directory). A context manager that kills the process and removes the directory on
    exit."""

    def __init__(self, config, env=None, data_folder=True, history=None, args=(), cwd=None):
        binary = os.environ.get("CORVANE_BIN")
        if not binary:
            raise RuntimeError("CORVANE_BIN is not set")
        self.dir = tempfile.mkdtemp(prefix="corvane-test-")
        os.mkdir(os.path.join(self.dir, "public"))
        if data_folder:
            os.mkdir(os.path.join(self.dir, "data"))
        if history is not None:
            self.seed(history)
        if config is not None:
            with open(os.path.join(self.dir, "config.yml"), "w") as f:
                f.write(config)
        self.started = time.monotonic()
        self.proc = subprocess.Popen(
            [binary, *(arg.replace("{dir}", self.dir) for arg in args)],
            cwd=cwd or self.dir,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE,
            # A local robot is reached directly, whatever proxy the host sets.
            env={**(os.environ if env is None else env), "no_proxy": "127.0.0.1"},
        )
        self.log = LineReader(self.proc.stderr)

    def seed(self, rows):
        db = sqlite3.connect(os.path.join(self.dir, "data", "history.db"))
        db.execute(CREATE_TABLE)
        db.executemany("INSERT INTO data VALUES (?, ?, ?, ?, ?, ?)", rows)
        db.commit()
        db.close()

    def failure(self, what):
        return AssertionError("%s; log:\n%s" % (what, "\n".join(self.log.snapshot())))

    def assert_alive(self):
        if self.proc.poll() is not None:
            raise self.failure("corvane ended with status %d" % self.proc.returncode)

    def wait_listening(self, port, timeout=10):
        """Returns once 127.0.0.1:`port` accepts a connection; fails if corvane ends first."""
        deadline = time.monotonic() + timeout
        while True:
            self.assert_alive()
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                return
            except OSError:
                if time.monotonic() > deadline:
                    raise self.failure("nothing listens on port %d" % port)
                time.sleep(0.05)

    def finish(self, timeout):
        """The exit status of a process that ends by itself, once its whole log is read."""
        status = self.proc.wait(timeout)
        self.log.wait_closed(timeout)
        return status

    def rows(self, sql):
        """The rows of `sql` on data/history.db, read by the sqlite3 tool, as lists of texts."""
        path = os.path.join(self.dir, "data", "history.db")
        if not os.path.exists(path):
            return []
        out = subprocess.run(
            ["sqlite3", "-bail", "-separator", "|", "-cmd", ".timeout 5000", path, sql],
            capture_output=True, text=True, timeout=10, check=True,
        ).stdout
        return [line.split("|") for line in out.splitlines()]

    def wait_for_rows(self, sql, count, timeout):
        deadline = time.monotonic() + timeout
        while True:
            rows = self.rows(sql)
            if len(rows) >= count:
                return rows
            if time.monotonic() > deadline:
                raise self.failure("%d of %d rows for %r within %ss"
                                   % (len(rows), count, sql, timeout))
            time.sleep(0.5)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait(5)
        self.proc.stderr.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def make_certificate(folder):
    """A throw-away self-signed certificate for 127.0.0.1, made by the openssl tool."""
    cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
         "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert],
        capture_output=True, check=True, timeout=30,
    )
    return cert, key


class Endpoint:
    """An HTTP endpoint on 127.0.0.1 that records each POST (path, Content-Type, JSON body) and
    answers `status` with `answer`, or, with hang, keeps every request waiting until stopped."""

    def __init__(self, status=200, answer=b"", tls=None, hang=False):
        self.requests = []
        self.cond = threading.Condition()
        self.release = threading.Event()
        endpoint = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
                with endpoint.cond:
                    endpoint.requests.append({
                        "path": self.path,
                        "content_type": self.headers.get("Content-Type"),
                        "body": json.loads(body),
                    })
                    endpoint.cond.notify_all()
                if hang:
                    endpoint.release.wait(60)
                    return
                self.send_response(status)
                if answer:
                    self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(answer)))
                self.end_headers()
                self.wfile.write(answer)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        scheme = "http"
        if tls:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(*tls)
            self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
            scheme = "https"
        self.base = "%s://127.0.0.1:%d" % (scheme, self.server.server_address[1])
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def bodies(self):
        with self.cond:
            return [r["body"] for r in self.requests]

    def wait_for_count(self, count, timeout):
        """The bodies once `count` requests came; fails after `timeout` s."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while len(self.requests) < count:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("%d of %d requests within %ss: %r"
                                         % (len(self.requests), count, timeout, self.requests))
                self.cond.wait(left)
            return [r["body"] for r in self.requests]

    def stop(self):
        self.release.set()
        self.server.shutdown()
        self.server.server_close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


class Robot(Endpoint):
    """A DingTalk robot: answers {"errcode":0} at url, and finds messages by their text."""

    def __init__(self, tls=None, hang=False):
        super().__init__(200, b'{"errcode":0,"errmsg":"ok"}', tls=tls, hang=hang)
        self.url = self.base + "/robot/send"

    def contents(self):
        with self.cond:
            return [r["body"]["text"]["content"] for r in self.requests]

    def wait_for(self, prefix, timeout):
        """The index of the first message that begins with `prefix`; fails after `timeout` s."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                for i, r in enumerate(self.requests):
                    if r["body"]["text"]["content"].startswith(prefix):
                        return i
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("no message %r within %ss; got %r"
                                         % (prefix, timeout, self.contents()))
                self.cond.wait(left)
