"""The command line of the built binary: its help and version, the refusals of a wrong command
line, --config naming a file that cannot be used, and a Corvane started from elsewhere with
--workdir and --config that monitors the simulator, stores samples, answers the API and the
health check."""

import json
import os
import sqlite3
import subprocess
import tempfile
import unittest
import urllib.request

from gamesim_support import PASSWORD, Gamesim
from monitor_support import Corvane, config_text, free_port

CORVANE_BIN = os.environ.get("CORVANE_BIN", "")
# Under an emulator (the arm64 build under qemu) everything takes longer.
SLOW = float(os.environ.get("CORVANE_TEST_SLOWDOWN", "1"))


def corvane(*args, cwd=None):
    return subprocess.run([CORVANE_BIN, *args], capture_output=True, text=True,
                          timeout=30 * SLOW, cwd=cwd, stdin=subprocess.DEVNULL)


@unittest.skipUnless(CORVANE_BIN, "CORVANE_BIN is not set")
class CommandLineTest(unittest.TestCase):
    def test_help_names_every_form_and_version_the_build(self):
        shown = corvane("--help")
        self.assertEqual((shown.returncode, shown.stderr), (0, ""))
        for form in ("--config PATH", "--workdir DIR", "--help", "--version", "test-alert",
                     "health"):
            self.assertIn(form, shown.stdout)
        version = corvane("--version")
        self.assertEqual((version.returncode, version.stderr), (0, ""))
        self.assertRegex(version.stdout, r"^corvane \d+\.\d+\.\d+ \(git [^)\s]+\)\n")
        # The SQLite that Corvane loaded is the host's, as Python's own module sees it.
        self.assertIn("\nSQLite %s\n" % sqlite3.sqlite_version, version.stdout)
        for library in ("yaml-cpp", "RE2", "Boost", "libcurl", "OpenSSL"):
            self.assertRegex(version.stdout, r"\n%s \S*\d" % library)

    def test_a_wrong_command_line_is_refused_with_the_usage(self):
        # Run in an empty folder: a refusal reads no configuration and makes nothing.
        folder = self.enterContext(tempfile.TemporaryDirectory())
        cases = [
            (["--bogus"], "unknown option --bogus"),
            (["frobnicate"], "unknown command frobnicate"),
            (["--config"], "--config needs a value"),
            (["--workdir"], "--workdir needs a value"),
            (["--config="], "--config needs a value that is not empty"),
            (["--config", "a.yml", "--config", "b.yml"], "--config is given twice"),
            (["test-alert", "now"], "test-alert takes no operand"),
            (["--workdir", os.path.join(folder, "absent")],
             "--workdir %s: No such file or directory" % os.path.join(folder, "absent")),
        ]
        for args, reason in cases:
            with self.subTest(args=args):
                refused = corvane(*args, cwd=folder)
                self.assertEqual(refused.returncode, 2, refused.stderr)
                self.assertTrue(refused.stderr.startswith("corvane: " + reason), refused.stderr)
                self.assertIn("\nUsage: corvane ", refused.stderr)
                self.assertEqual(refused.stdout, "")
                self.assertEqual(os.listdir(folder), [])

    def test_a_config_that_cannot_be_used_stops_the_start_naming_it(self):
        folder = self.enterContext(tempfile.TemporaryDirectory())
        missing = os.path.join(folder, "missing.yml")
        not_yaml = os.path.join(folder, "broken.yml")
        with open(not_yaml, "w") as f:
            f.write("web:\n  port: [8080\n")
        cases = [
            (missing, r"Error reading YAML file: open %s: No such file or directory$" % missing),
            (folder, r"Error reading YAML file: read %s: Is a directory$" % folder),
            (not_yaml, r"Error parsing YAML data: .*line \d"),
        ]
        for path, line in cases:
            for command in ([], ["test-alert"]):
                with self.subTest(path=path, command=command):
                    stopped = corvane("--config", path, *command, cwd=folder)
                    self.assertEqual(stopped.returncode, 1, stopped.stderr)
                    first = stopped.stderr.splitlines()[0]
                    self.assertRegex(first, r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d " + line)
        # A relative path is taken from where Corvane starts, also with --workdir.
        os.mkdir(os.path.join(folder, "elsewhere"))
        stopped = corvane("--workdir", "elsewhere", "--config", "missing.yml", cwd=folder)
        self.assertIn("open %s: No such file" % missing, stopped.stderr)

    def test_started_from_elsewhere_it_monitors_stores_and_answers(self):
        configs = self.enterContext(tempfile.TemporaryDirectory())
        path = os.path.join(configs, "survival.yml")
        with Gamesim("--password", PASSWORD) as sim:
            port = free_port()
            with open(path, "w") as f:
                f.write(config_text(web_port=port, rcon_port=sim.port,
                                    server_info={"name": "Survival"}))
            # Started in the folder of its configuration, which is not its working directory.
            with Corvane(None, args=["--workdir", "{dir}", "--config", path],
                         cwd=configs) as monitor:
                monitor.wait_listening(port, timeout=10 * SLOW)
                rows = monitor.wait_for_rows("SELECT online, online_player FROM data", 2,
                                             timeout=40 * SLOW)
                self.assertEqual(rows[-1], ["1", "2"])  # the simulator's two players
                url = "http://127.0.0.1:%d/api/?type=server_info" % port
                with urllib.request.urlopen(url, timeout=10 * SLOW) as answer:
                    self.assertEqual(json.load(answer)["data"]["server_name"], "Survival")
                healthy = corvane("health", "--config", path)
                self.assertEqual(healthy.returncode, 0, healthy.stdout + healthy.stderr)
                self.assertEqual(healthy.stdout,
                                 "healthy: http://127.0.0.1:%d/ answered 200\n" % port)
                self.assertEqual(os.listdir(configs), ["survival.yml"])
            unhealthy = corvane("--health", "--config", path)
            self.assertEqual(unhealthy.returncode, 1, unhealthy.stdout)
            self.assertRegex(unhealthy.stdout, r"^unhealthy: http://127\.0\.0\.1:%d/: " % port)

if __name__ == "__main__":
    unittest.main()
