"""Starts the built corvane binary in a temporary working directory whose config.yml points at a
simulated game server, and reads its log."""

import datetime
import os
import re
import shutil
import socket
import subprocess
import tempfile
import unittest

from gamesim_support import PASSWORD, LineReader

CONNECTING = r"\[INFO\] Connecting to RCON server 127\.0\.0\.1:%d\.\.\.$"
SUCCESS = r"\[INFO\] RCON connection success$"
CONNECTION_ERROR = r"\[ERROR\] RCON connection error$"
EXECUTION_ERROR = r"\[ERROR\] RCON execution error$"
DISCONNECTED = r"\[INFO\] RCON server has disconnected\. Trying to reconnect in 1 seconds\.\.\.$"
PLAYERS = r"\[DEBUG\] Player online: \d+/\d+$"
TPS = r"\[DEBUG\] TPS: \d+(\.\d+)?$"

CONFIG = """\
web:
  host: "127.0.0.1"
  port: %d
rcon:
  host: "127.0.0.1"
  port: %d
  password: "%s"
warn:
  dingtalkBot:
    enabled: false
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def logged_at(line):
    """The wall-clock time in the logger's prefix (whole seconds)."""
    return datetime.datetime.strptime(line[:19], "%Y/%m/%d %H:%M:%S")


def gamesim_time(line):
    """Seconds since midnight in a gamesim log line's stamp, to the millisecond."""
    h, m, s = re.match(r"\[gamesim (\d\d):(\d\d):(\d\d\.\d\d\d)\]", line).groups()
    return int(h) * 3600 + int(m) * 60 + float(s)


class Corvane:
    """One corvane process polling the simulator on `rcon_port`."""

    def __init__(self, test, rcon_port, password=PASSWORD):
        binary = os.environ.get("CORVANE_BIN")
        if not binary:
            raise RuntimeError("CORVANE_BIN is not set")
        self.dir = tempfile.mkdtemp(prefix="corvane-poller-")
        test.addCleanup(shutil.rmtree, self.dir, True)
        with open(os.path.join(self.dir, "config.yml"), "w") as f:
            f.write(CONFIG % (free_port(), rcon_port, password))
        os.mkdir(os.path.join(self.dir, "data"))
        os.mkdir(os.path.join(self.dir, "public"))
        self.proc = subprocess.Popen(
            [binary], cwd=self.dir, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE
        )
        test.addCleanup(self.stop)
        self.log = LineReader(self.proc.stderr)

    def wait_for(self, pattern, timeout, start=0):
        return self.log.wait_for(pattern, timeout, start)

    def lines(self):
        return self.log.snapshot()

    def assert_alive(self, test):
        test.assertIsNone(self.proc.poll(), "corvane ended:\n" + "\n".join(self.lines()))

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait(5)
        self.proc.stderr.close()
