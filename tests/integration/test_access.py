"""web.access and privacy with the built binary: `corvane hash-password` at a terminal and from a
pipe, a private front that shows an anonymous client the login page alone, a viewer who logs in
with that hash and out again, a read token, and a log that never shows a password, hash or
cookie; a hidden player beside a simulator, and `corvane forget NAME` while Corvane runs, checked
in the file itself."""

import http.client
import json
import os
import pty
import select
import subprocess
import tempfile
import time
import unittest
import urllib.parse

from gamesim_support import Gamesim, players_file
from monitor_support import Corvane, config_text, free_port
from test_api_feed import FeedClient

CORVANE_BIN = os.environ.get("CORVANE_BIN", "")
GAMESIM_BIN = os.environ.get("GAMESIM_BIN", "")
PASSWORD = "correct horse \u00e9"
TOKEN = "5f0c7e0d9b3a4e6f8a1b2c3d4e5f6a7b"
ROWS = [("2024-05-01 00:00:%02d" % s, 1, 20.0, 2, 20, "alice,bob") for s in range(0, 60, 10)]
SPAN = "from=2024/05/01+00:00:00&to=2024/05/02+00:00:00"


def hash_from_pipe(secret):
    out = subprocess.run([CORVANE_BIN, "hash-password"], input=secret + "\n", capture_output=True,
                         text=True, timeout=30, check=True)
    return out.stdout.strip()


def request(port, method, target, headers=None, body=None):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    connection.request(method, target, body=body, headers=headers or {})
    response = connection.getresponse()
    answer = (response.status, dict(response.getheaders()), response.read().decode())
    connection.close()
    return answer


@unittest.skipUnless(CORVANE_BIN, "CORVANE_BIN is not set")
class HashPasswordTest(unittest.TestCase):
    def test_a_terminal_gets_no_echo_and_a_pipe_its_bytes(self):
        pid, fd = pty.fork()
        if pid == 0:
            os.execv(CORVANE_BIN, [CORVANE_BIN, "hash-password"])
        seen = b""
        deadline = time.monotonic() + 30
        sent = False
        while time.monotonic() < deadline:
            ready, _, _ = select.select([fd], [], [], 0.2)
            if ready:
                try:
                    chunk = os.read(fd, 4096)
                except OSError:
                    break
                if not chunk:
                    break
                seen += chunk
            if not sent and b"Password: " in seen:
                os.write(fd, PASSWORD.encode() + b"\n")
                sent = True
        if not sent:
            os.kill(pid, 9)
        os.waitpid(pid, 0)
        os.close(fd)
        self.assertTrue(sent, seen)
        self.assertNotIn(PASSWORD.encode(), seen)
        self.assertIn(b"$argon2id$", seen)
        self.assertTrue(hash_from_pipe(PASSWORD).startswith("$argon2id$v=19$"))
        empty = subprocess.run([CORVANE_BIN, "hash-password"], input="", capture_output=True,
                               text=True, timeout=30)
        self.assertEqual((empty.returncode, empty.stdout), (1, ""))


@unittest.skipUnless(CORVANE_BIN, "CORVANE_BIN is not set")
class PrivateFrontTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.port = free_port()
        cls.viewer_hash = hash_from_pipe(PASSWORD)
        web_keys = (
            "  access: private\n  viewers:\n    - name: ops\n      passwordHash: %s\n"
            "  tokens:\n    - name: scraper\n      hash: %s\n"
            % (json.dumps(cls.viewer_hash), json.dumps(hash_from_pipe(TOKEN))))
        port_line = "  port: %d\n" % cls.port
        config = config_text(web_port=cls.port).replace(port_line, port_line + web_keys, 1)
        cls.corvane = cls.enterClassContext(Corvane(config, history=ROWS))
        with open(os.path.join(cls.corvane.dir, "public", "index.html"), "w") as f:
            f.write("the dashboard")
        with open(os.path.join(cls.corvane.dir, "public", "login.html"), "w") as f:
            f.write("the login page")
        cls.corvane.wait_listening(cls.port)
        cls.origin = "http://127.0.0.1:%d" % cls.port

    def login(self, password):
        body = "name=ops&password=" + urllib.parse.quote_plus(password)
        return request(self.port, "POST", "/login", {
            "Origin": self.origin, "Content-Type": "application/x-www-form-urlencoded"}, body)

    def test_anonymous_clients_get_the_login_page_alone(self):
        self.assertEqual(request(self.port, "GET", "/login.html")[2], "the login page")
        status, headers, _ = request(self.port, "GET", "/")
        self.assertEqual((status, headers["Location"]), (303, "login.html"))
        for target in ["/api/?type=server_info", "/api/?type=players&" + SPAN]:
            status, headers, body = request(self.port, "GET", target)
            self.assertEqual((status, body), (401, "Unauthorized\n"), target)
        feed = FeedClient(self.port)
        feed.sock.close()
        self.assertTrue(feed.answer.startswith(b"HTTP/1.1 401 "), feed.answer)

    def test_a_viewer_logs_in_sees_the_names_and_logs_out(self):
        status, headers, _ = self.login("wrong")
        self.assertEqual((status, headers["Location"]), (303, "login.html#failed"))
        status, headers, _ = self.login(PASSWORD)
        self.assertEqual(status, 303)
        cookie = headers["Set-Cookie"].split(";")[0]
        seen = request(self.port, "GET", "/api/?type=players&" + SPAN, {"Cookie": cookie})
        self.assertEqual(seen[0], 200)
        self.assertIn('"alice"', seen[2])
        self.assertEqual(request(self.port, "GET", "/", {"Cookie": cookie})[2], "the dashboard")
        request(self.port, "POST", "/logout", {"Origin": self.origin, "Cookie": cookie})
        self.assertEqual(request(self.port, "GET", "/", {"Cookie": cookie})[0], 303)

        token = request(self.port, "GET", "/api/?type=players&" + SPAN,
                        {"Authorization": "Bearer " + TOKEN})
        self.assertIn('"alice"', token[2])
        self.assertEqual(request(self.port, "GET", "/api/?type=server_info&token=" + TOKEN)[0], 400)

        time.sleep(0.5)
        log = "\n".join(self.corvane.log.snapshot())
        self.assertIn("web: a failed login from 127.0.0.1", log)
        for secret in [PASSWORD, "correct", self.viewer_hash, cookie.split("=")[1], TOKEN]:
            self.assertNotIn(secret, log)


@unittest.skipUnless(CORVANE_BIN and GAMESIM_BIN, "CORVANE_BIN or GAMESIM_BIN is not set")
class PlayerPrivacyTest(unittest.TestCase):
    def test_a_hidden_player_is_counted_only_and_a_forgotten_one_is_gone_from_the_file(self):
        folder = self.enterContext(tempfile.TemporaryDirectory())
        sim = self.enterContext(Gamesim("--players", players_file(folder, ["alice", "Zed"]),
                                        "--speed", "0"))
        port = free_port()
        config = config_text(web_port=port, rcon_port=sim.port) + (
            "privacy:\n  hiddenPlayers: [zed]\n")
        # Yesterday's history of bob, who asks to be forgotten.
        history = [("2024-05-01 00:%02d:00" % m, 1, 20.0, 1, 20, "bob") for m in range(30)]
        corvane = self.enterContext(Corvane(config, history=history))
        corvane.wait_listening(port)
        rows = corvane.wait_for_rows(
            "SELECT online_player, player_list FROM data WHERE time_index > '2025-01-01 00:00:00'", 2, 60)
        self.assertEqual(rows[-1], ["2", "alice"])
        status, _, body = request(port, "GET", "/api/?type=players&from=2020/01/01+00:00:00"
                                  "&to=2099/01/01+00:00:00")
        self.assertEqual(status, 200)
        self.assertIn('"bob"', body)
        self.assertNotIn("Zed", body)

        done = subprocess.run([CORVANE_BIN, "forget", "bob"], cwd=corvane.dir,
                              capture_output=True, text=True, timeout=120)
        self.assertEqual((done.returncode, done.stdout),
                         (0, "forgot the name in 30 samples and 1 sessions\n"), done.stderr)
        self.assertEqual(corvane.rows("SELECT count(*) FROM data WHERE player_list LIKE '%bob%'"
                                      " OR player_list LIKE '%Zed%'"), [["0"]])
        self.assertEqual(corvane.rows("SELECT count(*) FROM player_sessions "
                                      "WHERE name IN ('bob', 'Zed')"), [["0"]])
        self.assertEqual(corvane.rows("SELECT count(*), total(online_player) FROM data "
                                      "WHERE time_index < '2025-01-01 00:00:00'"), [["30", "30.0"]])
        for name in ["history.db", "history.db-wal"]:
            path = os.path.join(corvane.dir, "data", name)
            if os.path.exists(path):
                with open(path, "rb") as f:
                    content = f.read()
                self.assertNotIn(b"bob", content, name)
                self.assertNotIn(b"Zed", content, name)
        _, _, body = request(port, "GET", "/api/?type=players&from=2020/01/01+00:00:00"
                             "&to=2099/01/01+00:00:00")
        self.assertNotIn("bob", body)
        corvane.assert_alive()


if __name__ == "__main__":
    unittest.main()
