"""Quiet alerts end to end: the built binary against tools/gamesim and a local stand-in for the
DingTalk robot, through a restart of the game server inside a maintenance window, and an outage
under `corvane mute` (with `corvane status`, a restart of Corvane and `corvane unmute`)."""

import datetime
import json
import os
import re
import subprocess
import tempfile
import time
import unittest

from gamesim_support import Gamesim, LineReader
from monitor_support import Corvane, Robot, config_text

# The zone of every Corvane these tests start, so that the windows they write hold at any hour.
UTC = {**os.environ, "TZ": "UTC0"}


def maintenance_now(minutes):
    """Windows in UTC from the start of this minute to `minutes` minutes on, two of them where
    that passes midnight."""
    now = datetime.datetime.now(datetime.timezone.utc).replace(second=0, microsecond=0)
    end = now + datetime.timedelta(minutes=minutes)
    if end.date() == now.date():
        return ["%s-%s" % (now.strftime("%H:%M"), end.strftime("%H:%M"))]
    return ["%s-24:00" % now.strftime("%H:%M"), "00:00-%s" % end.strftime("%H:%M")]


def control(folder, *args):
    """corvane mute/unmute/status run in `folder`: the exit status and what it wrote."""
    done = subprocess.run([os.environ["CORVANE_BIN"], *args], cwd=folder, capture_output=True,
                          text=True, timeout=30, env=UTC)
    return done.returncode, done.stdout, done.stderr


class QuietTest(unittest.TestCase):
    def test_a_restart_inside_a_maintenance_window_sends_nothing(self):
        windows = maintenance_now(10)
        with Gamesim("--tps", "20") as sim, Robot() as robot:
            config = config_text(rcon_port=sim.port, robot_url=robot.url, offline=True)
            config += "  announceStart: false\n  maintenance: %s\n" % json.dumps(windows)
            with Corvane(config, env=UTC) as corvane:
                corvane.wait_for_rows("SELECT 1 FROM data WHERE online = 1", 1, 30)
                sim.control("down")
                held = corvane.log.wait_for(re.escape(
                    '[INFO] Held back the offline alert: maintenance window "%s"' % windows[0]), 30)
                time.sleep(10)  # the outage goes on for another run
                sim.control("up")
                corvane.wait_for_rows("SELECT 1 FROM data WHERE online = 1", 2, 30)
                back = corvane.log.wait_for(re.escape("[INFO] RCON connection success"), 5, held)
                time.sleep(12)  # a run after the return, where a recovery would have been sent
                self.assertEqual(robot.contents(), [])
                log = corvane.log.snapshot()
                self.assertEqual(sum("Held back" in line for line in log), 1, log[back:])

    def test_corvane_mute_silences_a_real_outage_and_status_shows_it(self):
        with Gamesim("--tps", "20") as sim, Robot() as robot:
            config = config_text(rcon_port=sim.port, robot_url=robot.url, offline=True)
            with Corvane(config, env=UTC) as corvane:
                robot.wait_for("【成功】Corvane 监控已上线", 20)
                corvane.wait_for_rows("SELECT 1 FROM data WHERE online = 1", 1, 30)
                status, out, _ = control(corvane.dir, "status")
                self.assertEqual(status, 0)
                self.assertEqual(out.splitlines()[1:], [
                    "alerts: on", "maintenance windows: none", "open alert: none"])
                self.assertRegex(out.splitlines()[0],
                                 r"^server: online, TPS 20\.00, \d+/\d+ players$")

                self.assertEqual(control(corvane.dir, "mute", "2x")[0], 2)
                status, out, err = control(corvane.dir, "mute", "1h")
                self.assertEqual(status, 0, err)
                self.assertRegex(out, r"^alerts muted until [-0-9]+ [:0-9]+ \(1 h 0 min\)\n$")
                status, out, _ = control(corvane.dir, "status")
                self.assertRegex(out, r"\nalerts: muted until [-0-9]+ [:0-9]+ "
                                      r"\((59 min \d+ s|1 h 0 min) left\)\n")

                sim.control("down")
                corvane.log.wait_for(re.escape("[INFO] Held back the offline alert: muted until "),
                                     30)
                status, out, _ = control(corvane.dir, "status")
                self.assertRegex(out, r"^server: offline, last answered ")
                self.assertIn("\nopen alert: none\n", out)
                self.assertEqual(len(robot.contents()), 1, robot.contents())

                # Killed, the process leaves its socket behind; the mute outlives it.
                corvane.proc.kill()
                corvane.proc.wait(5)
                status, _, err = control(corvane.dir, "status")
                self.assertEqual(status, 1)
                self.assertEqual(err, "corvane is not running here: data/control.sock is left "
                                      "from a process that has ended\n")
                again = subprocess.Popen([os.environ["CORVANE_BIN"]], cwd=corvane.dir,
                                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.PIPE,
                                         env={**UTC, "no_proxy": "127.0.0.1"})
                try:
                    log = LineReader(again.stderr)
                    log.wait_for(re.escape("[INFO] Alerts stay muted until "), 10)
                    log.wait_for(re.escape("[INFO] Held back the offline alert: muted until "), 30)
                    status, out, _ = control(corvane.dir, "status")
                    self.assertIn("\nalerts: muted until ", out)
                    self.assertEqual(control(corvane.dir, "unmute")[1],
                                     "alerts are no longer muted\n")
                    robot.wait_for("【紧急】服务器离线", 30)  # the outage, once unmuted
                finally:
                    again.kill()
                    again.wait(5)
                    again.stderr.close()

        # Where no process runs at all.
        folder = tempfile.mkdtemp(prefix="corvane-mute-")
        status, _, err = control(folder, "mute", "1h")
        self.assertEqual(status, 1)
        self.assertEqual(err, "corvane is not running here: there is no data/control.sock (run "
                              "this in the folder corvane runs in)\n")
        os.rmdir(folder)


if __name__ == "__main__":
    unittest.main()
