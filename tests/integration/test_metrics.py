"""The metrics endpoint as Prometheus's own tools read it: promtool checks a scrape, and a real
Prometheus scrapes two Corvanes watching two simulators; then the start's failures and the log
levels of the same runs."""

import http.client
import json
import os
import re
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse
import urllib.request

from gamesim_support import Gamesim, RawClient
from monitor_support import Corvane, Robot, config_text, free_port
from test_api_feed import FeedClient

CORVANE_BIN = os.environ.get("CORVANE_BIN", "")
SOURCE = os.environ.get("CORVANE_SOURCE_DIR", "")
GAMESIM_BIN = os.environ.get("GAMESIM_BIN", "")
PROMTOOL = shutil.which("promtool")
PROMETHEUS = shutil.which("prometheus")


def metrics_config(rcon_port, metrics_port, extra="", **config):
    return (config_text(rcon_port=rcon_port, **config) + "metrics:\n  address: \"127.0.0.1:%d\"\n"
            % metrics_port + extra)


def http_get(url, timeout=5):
    with urllib.request.urlopen(url, timeout=timeout) as response:
        return response.status, response.headers.get("Content-Type"), response.read().decode()


def players_of(sim):
    """The simulator's own answer to "list": (online, max)."""
    with RawClient(sim.port) as client:
        client.login()
        _, _, body = client.command("list")
    match = re.search(r"There are (\d+) of a max of (\d+) players online", body)
    return int(match.group(1)), int(match.group(2))


def wait_until(what, check, timeout):
    """The first true result of `check`, polled until `timeout` seconds have passed."""
    deadline = time.monotonic() + timeout
    while True:
        result = check()
        if result:
            return result
        if time.monotonic() > deadline:
            raise AssertionError("%s: not within %ss" % (what, timeout))
        time.sleep(0.2)


def scrape_when_polled(port, timeout=30):
    """A scrape taken once the first poll has given a TPS."""
    def polled():
        try:
            _, _, body = http_get("http://127.0.0.1:%d/metrics" % port)
        except OSError:
            return None
        return body if re.search(r"^corvane_tps ", body, re.M) else None
    return wait_until("a scrape with corvane_tps", polled, timeout)


def sample(body, name):
    match = re.search(r"^%s (\S+)$" % re.escape(name), body, re.M)
    return float(match.group(1)) if match else None


@unittest.skipUnless(CORVANE_BIN and GAMESIM_BIN, "CORVANE_BIN or GAMESIM_BIN is not set")
class MetricsTest(unittest.TestCase):
    def start(self, sim, extra=""):
        port = free_port()
        corvane = self.enterContext(Corvane(metrics_config(sim.port, port, extra)))
        corvane.wait_listening(port)
        return corvane, port

    @unittest.skipUnless(PROMTOOL, "promtool is not installed (Debian package prometheus)")
    @unittest.skipUnless(SOURCE, "CORVANE_SOURCE_DIR is not set")
    def test_a_scrape_passes_promtool(self):
        sim = self.enterContext(Gamesim("--speed", "0", "--kind", "vanilla"))
        _, port = self.start(sim, "  playerSeries: true\n")
        body = scrape_when_polled(port)
        status, content_type, _ = http_get("http://127.0.0.1:%d/metrics" % port)
        self.assertEqual(status, 200)
        self.assertEqual(content_type, "text/plain; version=0.0.4; charset=utf-8")
        check = subprocess.run([PROMTOOL, "check", "metrics"], input=body, capture_output=True,
                               text=True, timeout=30)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr + body)
        online, capacity = players_of(sim)
        self.assertEqual(sample(body, "corvane_up"), 1)
        self.assertEqual(sample(body, "corvane_players_online"), online)
        self.assertEqual(sample(body, "corvane_players_max"), capacity)
        self.assertIsNotNone(sample(body, "corvane_tick_duration_seconds"), body)
        self.assertEqual(len(re.findall(r"^corvane_player_online\{name=", body, re.M)), online)
        self.assertEqual(sample(body, 'corvane_rcon_connects_total{result="success"}'), 1)

        # The shipped dashboard and rules name only series that Corvane writes.
        families = set(re.findall(r"^# TYPE (\w+) ", body, re.M))
        for shipped in ("grafana-dashboard.json", "prometheus-rules.yml"):
            with open(os.path.join(SOURCE, "packaging", "monitoring", shipped)) as f:
                named = set(re.findall(r"\bcorvane_\w+", f.read()))
            self.assertTrue(named, shipped)
            self.assertLessEqual(named, families, shipped)

    @unittest.skipUnless(PROMETHEUS, "prometheus is not installed (Debian package prometheus)")
    def test_prometheus_scrapes_two_corvanes(self):
        sims = [self.enterContext(Gamesim("--speed", "0", "--seed", str(seed), "--tps", tps,
                                          "--max-players", str(capacity)))
                for seed, tps, capacity in ((3, "19.5", 30), (8, "12.25", 50))]
        ports = [self.start(sim)[1] for sim in sims]
        for port in ports:
            scrape_when_polled(port)

        folder = self.enterContext(tempfile.TemporaryDirectory(prefix="corvane-prometheus-"))
        with open(os.path.join(folder, "prometheus.yml"), "w") as f:
            json.dump({
                "global": {"scrape_interval": "1s", "evaluation_interval": "1s"},
                "scrape_configs": [{
                    "job_name": "corvane",
                    "static_configs": [{"targets": ["127.0.0.1:%d" % p for p in ports]}],
                }],
            }, f)  # JSON is YAML
        web = free_port()
        proc = subprocess.Popen(
            [PROMETHEUS, "--config.file=" + os.path.join(folder, "prometheus.yml"),
             "--storage.tsdb.path=" + os.path.join(folder, "data"),
             "--web.listen-address=127.0.0.1:%d" % web],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(lambda: (proc.kill(), proc.wait(10), proc.stderr.close()))

        def values(query):
            url = "http://127.0.0.1:%d/api/v1/query?query=%s" % (web, urllib.parse.quote(query))
            try:
                _, _, body = http_get(url)
            except OSError:
                return None
            result = json.loads(body)["data"]["result"]
            found = {r["metric"]["instance"]: float(r["value"][1]) for r in result}
            return found if len(found) == len(ports) else None

        instances = ["127.0.0.1:%d" % p for p in ports]
        self.assertEqual(wait_until("both targets up", lambda: values("up"), 60),
                         {i: 1.0 for i in instances})
        expected = {
            "corvane_up": {i: 1.0 for i in instances},
            "corvane_tps": {instances[0]: 19.5, instances[1]: 12.25},
            "corvane_players_online": {i: players_of(s)[0] for i, s in zip(instances, sims)},
            "corvane_players_max": {instances[0]: 30, instances[1]: 50},
        }
        for query, want in expected.items():
            with self.subTest(query=query):
                self.assertEqual(wait_until(query, lambda: values(query), 30), want)

    def test_counters_of_what_happened(self):
        robot = self.enterContext(Robot())
        closed = free_port()
        # Each case: the simulator's options (None for no server at all), the robot's URL, and
        # series that must reach at least the given value within the wait.
        announced = 'corvane_alerts_total{kind="startup",channel="dingtalk",result="%s"}'
        cases = [
            ("no server", None, None, {'corvane_rcon_connects_total{result="refused"}': 2}),
            ("wrong password", ["--refuse-login"], None,
             {'corvane_rcon_connects_total{result="wrong_password"}': 1}),
            # A storm of reconnects: every connection ends after its first command.
            ("reconnect storm", ["--drop-after", "1"], None,
             {'corvane_rcon_connects_total{result="success"}': 2,
              "corvane_rcon_command_errors_total": 1}),
            ("samples and the robot", [], robot.url,
             {"corvane_samples_stored_total": 1, announced % "success": 1}),
            ("an unreachable robot", [], "http://127.0.0.1:%d/robot/send" % closed,
             {announced % "failure": 1}),
        ]
        for name, sim_args, robot_url, expected in cases:
            with self.subTest(case=name):
                sim = None if sim_args is None else self.enterContext(Gamesim(*sim_args))
                port = free_port()
                corvane = self.enterContext(Corvane(metrics_config(
                    free_port() if sim is None else sim.port, port, robot_url=robot_url)))
                corvane.wait_listening(port, timeout=30)

                def reached():
                    # Each scrape is answered while the poller reconnects or the sampler stores.
                    status, _, body = http_get("http://127.0.0.1:%d/metrics" % port)
                    self.assertEqual(status, 200)
                    return all((sample(body, series) or 0) >= least
                               for series, least in expected.items()) and body
                wait_until(name, reached, 30)

    def test_a_flood_of_scrapes_holds_up_neither_the_poller_nor_the_sampler(self):
        sim = self.enterContext(Gamesim("--speed", "0"))
        corvane, port = self.start(sim)
        scrape_when_polled(port)
        stop = threading.Event()
        answers = []

        def flood():
            connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
            statuses = []
            while not stop.is_set():
                connection.request("GET", "/metrics")
                response = connection.getresponse()
                response.read()
                statuses.append(response.status)
            connection.close()
            answers.append(statuses)

        threads = [threading.Thread(target=flood) for _ in range(8)]
        for thread in threads:
            thread.start()
        try:
            polls = len([line for line in corvane.log.snapshot() if "[DEBUG] TPS: " in line])
            # Three more polls and two samples stored while the scrapes keep coming.
            for _ in range(3):
                polls = corvane.log.wait_for(r"\[DEBUG\] TPS: ", 20, polls) + 1
            corvane.wait_for_rows("SELECT time_index FROM data", 2, 30)
        finally:
            stop.set()
            for thread in threads:
                thread.join(20)
        statuses = [status for statuses in answers for status in statuses]
        self.assertEqual(len(answers), len(threads))
        self.assertGreater(len(statuses), 1000)
        self.assertEqual(set(statuses), {200})

    def test_feed_connections_are_counted_while_open(self):
        web, port = free_port(), free_port()
        corvane = self.enterContext(Corvane(metrics_config(free_port(), port, web_port=web)))
        corvane.wait_listening(web)
        feeds = [FeedClient(web) for _ in range(3)]
        self.addCleanup(lambda: [feed.close() for feed in feeds])

        def scraped(series, value):
            body = http_get("http://127.0.0.1:%d/metrics" % port)[2]
            return sample(body, series) == value
        wait_until("3 feeds", lambda: scraped("corvane_feed_connections", 3), 10)
        feeds.pop().close()
        wait_until("2 feeds", lambda: scraped("corvane_feed_connections", 2), 10)
        # A feed's request is counted when it ends.
        wait_until("one ended feed", lambda: scraped(
            'corvane_http_requests_total{handler="/ws",code="101"}', 1), 10)

    def test_a_taken_metrics_port_ends_the_start_as_a_listener_failure(self):
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            port = taken.getsockname()[1]
            corvane = self.enterContext(Corvane(metrics_config(free_port(), port)))
            self.assertEqual(corvane.finish(30), 2)
        lines = corvane.log.snapshot()
        panic = lines.index("panic: listen tcp 127.0.0.1:%d: bind: address already in use" % port)
        self.assertIn('metrics.address: "127.0.0.1:%d"' % port, lines[panic:])
        self.assertTrue(any("[INFO] Starting server on " in line for line in lines[:panic]))

    def test_log_levels_and_the_unknown_key_warning(self):
        sim = self.enterContext(Gamesim("--speed", "0"))
        # An unknown key is named at every level: its warning comes before the level applies.
        cases = [
            ("", {"[DEBUG] ", "[INFO] ", "[WARN] "}),
            ("log:\n  level: debug\n", {"[DEBUG] ", "[INFO] ", "[WARN] "}),
            ("log:\n  level: info\n", {"[INFO] ", "[WARN] "}),
            ("log:\n  level: error\n", {"[WARN] "}),
        ]
        for extra, tags in cases:
            with self.subTest(level=extra):
                corvane, port = self.start(sim, "  ofline: 1\n" + extra)
                scrape_when_polled(port)
                # The scrape has seen a poll's TPS: its "[DEBUG] TPS" line is written by then.
                corvane.proc.kill()
                corvane.finish(10)
                lines = corvane.log.snapshot()
                seen = {tag for line in lines for tag in ("[DEBUG] ", "[INFO] ", "[WARN] ")
                        if tag in line}
                self.assertEqual(seen, tags, "\n".join(lines))
                warnings = [line for line in lines if "[WARN] " in line]
                self.assertEqual(len(warnings), 1)
                self.assertTrue(warnings[0].endswith(
                    "[WARN] Unknown key in config.yml, ignored: metrics.ofline (line %d)"
                    % (metrics_config(0, 0).count("\n") + 1)), warnings[0])


if __name__ == "__main__":
    unittest.main()
