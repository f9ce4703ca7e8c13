"""The built binary's start and its HTTP listener, driven in a temporary working directory."""

import http.client
import os
import re
import socket
import unittest

from monitor_support import Corvane, config_text, free_port

CORVANE_BIN = os.environ.get("CORVANE_BIN", "")
PREFIX = r"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d "


@unittest.skipUnless(CORVANE_BIN, "CORVANE_BIN is not set")
class ListenerTest(unittest.TestCase):
    def test_missing_config_ends_with_status_1_before_anything_starts(self):
        corvane = self.enterContext(Corvane(None))
        self.assertEqual(corvane.finish(30), 1)
        log = "\n".join(corvane.log.snapshot())
        self.assertRegex(log, "^" + PREFIX + "Error reading YAML file: ")
        self.assertNotIn("Starting server", log)
        self.assertEqual(os.listdir(os.path.join(corvane.dir, "data")), [])

    def test_an_address_range_that_does_not_read_ends_with_status_1_before_anything_starts(self):
        cases = [
            (config_text().replace("web:\n", "web:\n  trustedProxies: [127.0.0.1, 10.0.0.0/33]\n"),
             'web.trustedProxies[1]: "10.0.0.0/33" has no prefix length from 0 to 32'),
            (config_text() + "metrics:\n  address: \"127.0.0.1:0\"\n  allow: [localhost]\n",
             'metrics.allow[0]: "localhost" is not an address or CIDR range'),
        ]
        for config, error in cases:
            with self.subTest(error=error):
                corvane = self.enterContext(Corvane(config))
                self.assertEqual(corvane.finish(30), 1)
                log = "\n".join(corvane.log.snapshot())
                self.assertRegex(log, PREFIX + re.escape("Error parsing YAML data: " + error))
                self.assertNotIn("Starting server", log)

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
                    # The game server and the robot point nowhere: only the listener fails.
                    corvane = self.enterContext(
                        Corvane(config_text(web_host=host, web_port=config_port)))
                    self.assertEqual(corvane.finish(30), 2)
                    lines = corvane.log.snapshot()
                    start = [i for i, line in enumerate(lines)
                             if re.fullmatch(PREFIX + re.escape(
                                 f"[INFO] Starting server on {address}..."), line)]
                    self.assertEqual(len(start), 1, "\n".join(lines))
                    panic = lines.index("panic: " + error)
                    self.assertGreater(panic, start[0])
                    self.assertEqual(lines[panic + 1], "")
                    self.assertGreater(len(lines), panic + 2, "no diagnostic lines")

    def test_router_redirects_over_a_real_socket(self):
        port = free_port()
        self.enterContext(Corvane(config_text(web_port=port))).wait_listening(port)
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
