"""Helpers for the monitoring-core tests: the built binary in a temporary working directory,
its history file read through the sqlite3 tool, and a local stand-in for the DingTalk robot."""

import http.server
import json
import os
import shutil
import socket
import ssl
import subprocess
import tempfile
import threading
import time

from gamesim_support import LineReader

TOKEN = "test-token+/="
SECRET = "SECtest-secret"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def config_text(rcon_port, robot_url=None, threshold=18):
    bot = (
        "    enabled: true\n    accessToken: %s\n    secret: %s\n    endpoint: %s\n"
        % (json.dumps(TOKEN), json.dumps(SECRET), json.dumps(robot_url))
        if robot_url
        else "    enabled: false\n"
    )
    return (
        "web:\n  host: 127.0.0.1\n  port: %d\n"
        "rcon:\n  host: 127.0.0.1\n  port: %d\n  password: corvane-demo\n"
        "warn:\n  dingtalkBot:\n%s"
        "  enabledType:\n    offline: true\n    lowTps:\n      enabled: true\n"
        "      threshold: %s\n" % (free_port(), rcon_port, bot, threshold)
    )


class Corvane:
    """The built binary, started in a fresh working directory; a context manager that kills it
    and removes the directory on exit."""

    def __init__(self, config, env=None, data_folder=True):
        self.dir = tempfile.mkdtemp(prefix="corvane-monitor-")
        if data_folder:
            os.mkdir(os.path.join(self.dir, "data"))
        os.mkdir(os.path.join(self.dir, "public"))
        with open(os.path.join(self.dir, "config.yml"), "w") as f:
            f.write(config)
        self.started = time.monotonic()
        self.proc = subprocess.Popen(
            [os.environ["CORVANE_BIN"]],
            cwd=self.dir,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE,
            # The local robot is reached directly, whatever proxy the host sets.
            env={**(os.environ if env is None else env), "no_proxy": "127.0.0.1"},
        )
        self.log = LineReader(self.proc.stderr)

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
                raise AssertionError("%d of %d rows for %r within %ss; log:\n%s"
                                     % (len(rows), count, sql, timeout,
                                        "\n".join(self.log.snapshot())))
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


class Robot:
    """A robot endpoint on 127.0.0.1 that records each POST and answers {"errcode":0}, or, with
    hang, keeps every request waiting until the robot is stopped."""

    def __init__(self, tls=None, hang=False):
        self.requests = []
        self.cond = threading.Condition()
        self.release = threading.Event()
        robot = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
                with robot.cond:
                    robot.requests.append({
                        "path": self.path,
                        "content_type": self.headers.get("Content-Type"),
                        "body": json.loads(body),
                    })
                    robot.cond.notify_all()
                if hang:
                    robot.release.wait(60)
                    return
                answer = b'{"errcode":0,"errmsg":"ok"}'
                self.send_response(200)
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
        self.url = "%s://127.0.0.1:%d/robot/send" % (scheme, self.server.server_address[1])
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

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

    def stop(self):
        self.release.set()
        self.server.shutdown()
        self.server.server_close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
