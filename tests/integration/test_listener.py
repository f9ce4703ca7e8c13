"""The built binary's start and its HTTP listener, driven in a temporary working directory."""

import http.client
import os
import re
import socket
import subprocess
import tempfile
import time
import unittest

CORVANE_BIN = os.environ.get("CORVANE_BIN", "")
PREFIX = r"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d "


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def config_text(host, port):
    # The game server and the robot point nowhere: the start goes on without them.
    return (
        "web:\n"
        f"  host: \"{host}\"\n"
        f"  port: {port}\n"
        "rcon:\n"
        "  host: 127.0.0.1\n"
        f"  port: {free_port()}\n"
        "  password: test\n"
        "warn:\n"
        "  dingtalkBot:\n"
        "    enabled: false\n"
    )


@unittest.skipUnless(CORVANE_BIN, "CORVANE_BIN is not set")
class ListenerTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        os.mkdir(os.path.join(self.dir.name, "data"))
        os.mkdir(os.path.join(self.dir.name, "public"))

    def write_config(self, host, port):
        with open(os.path.join(self.dir.name, "config.yml"), "w") as f:
            f.write(config_text(host, port))

    def run_to_end(self):
        return subprocess.run([CORVANE_BIN], cwd=self.dir.name, capture_output=True,
                              text=True, timeout=30)

    def start(self):
        process = subprocess.Popen([CORVANE_BIN], cwd=self.dir.name, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE, text=True)

        def stop():
            process.kill()
            process.wait(timeout=10)
            process.stderr.close()
        self.addCleanup(stop)
        return process

    def wait_listening(self, process, port):
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            self.assertIsNone(process.poll(), "corvane ended early")
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        self.fail(f"nothing listens on port {port}")

    def test_missing_config_ends_with_status_1_before_anything_starts(self):
        result = self.run_to_end()
        self.assertEqual(result.returncode, 1)
        self.assertRegex(result.stderr, "^" + PREFIX + "Error reading YAML file: ")
        self.assertNotIn("Starting server", result.stderr)
        self.assertEqual(os.listdir(os.path.join(self.dir.name, "data")), [])

    def test_listener_failure_ends_with_panic_and_status_2(self):
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            port = taken.getsockname()[1]
            cases = [
                ("127.0.0.1", port, f"127.0.0.1:{port}",
                 f"listen tcp 127.0.0.1:{port}: bind: address already in use"),
                ("::", 80, ":::80", "listen tcp: address :::80: too many colons in address"),
                ("127.0.0.1", -1, "127.0.0.1:-1",
                 "listen tcp: address 127.0.0.1:-1: invalid port"),
            ]
            for host, config_port, address, error in cases:
                with self.subTest(address=address):
                    self.write_config(host, config_port)
                    result = self.run_to_end()
                    self.assertEqual(result.returncode, 2)
                    lines = result.stderr.splitlines()
                    start = [i for i, line in enumerate(lines)
                             if re.fullmatch(PREFIX + re.escape(
                                 f"[INFO] Starting server on {address}..."), line)]
                    self.assertEqual(len(start), 1, result.stderr)
                    panic = lines.index("panic: " + error)
                    self.assertGreater(panic, start[0])
                    self.assertEqual(lines[panic + 1], "")
                    self.assertGreater(len(lines), panic + 2, "no diagnostic lines")

    def test_router_redirects_over_a_real_socket(self):
        port = free_port()
        self.write_config("127.0.0.1", port)
        process = self.start()
        self.wait_listening(process, port)
        cases = [
            ("GET", "/api?type=server_info", "/api/?type=server_info"),
            ("GET", "/api/../ws", "/ws"),
            ("POST", "//api/", "/api/"),
        ]
        for method, target, location in cases:
            with self.subTest(target=target):
                conn = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
                try:
                    conn.request(method, target)
                    response = conn.getresponse()
                    body = response.read()
                    self.assertEqual(response.status, 301)
                    self.assertEqual(response.getheader("Location"), location)
                    if method == "GET":
                        self.assertEqual(
                            body.decode(),
                            f'<a href="{location}">Moved Permanently</a>.\n\n')
                finally:
                    conn.close()


if __name__ == "__main__":
    unittest.main()
