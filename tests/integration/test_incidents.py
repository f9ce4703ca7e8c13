"""Incidents as they happen: a simulated server that lags and then goes down and comes back is
recorded as one low-TPS and one offline incident, each with its start, end and who was on, and
the API lists them newest first."""

import json
import tempfile
import time
import unittest
import urllib.request

from gamesim_support import Gamesim, player_names, players_file
from monitor_support import Corvane, config_text, free_port

INCIDENTS = "SELECT kind, start, end, seconds, worst_tps, players, player_list, alert " \
            "FROM incidents ORDER BY id"


class Incidents(unittest.TestCase):
    def wait_until(self, corvane, what, check, timeout):
        deadline = time.monotonic() + timeout
        while True:
            rows = corvane.rows(INCIDENTS)
            if check(rows):
                return rows
            if time.monotonic() > deadline:
                raise corvane.failure("%s within %ss: %r" % (what, timeout, rows))
            time.sleep(0.5)

    def test_a_lag_and_an_outage_are_recorded_as_they_happen(self):
        names = player_names(3)
        folder = tempfile.mkdtemp(prefix="corvane-incidents-")
        sim = Gamesim("--tps", "20", "--speed", "0", "--players", players_file(folder, names))
        self.addCleanup(sim.stop)
        web_port = free_port()
        corvane = self.enterContext(Corvane(config_text(
            web_port=web_port, rcon_port=sim.port, offline=True, low_tps=15)))
        corvane.wait_for_rows("SELECT time_index FROM data WHERE online = 1 AND tps = 20", 1, 30)

        sim.control("tps 12")
        self.wait_until(corvane, "a low-TPS incident", lambda rows: len(rows) == 1, 25)
        sim.control("tps 20")
        low = self.wait_until(corvane, "the low-TPS incident's end",
                              lambda rows: rows and rows[0][2] != "", 25)[0]
        self.assertEqual(low[0], "low_tps")
        self.assertEqual(float(low[4]), 12)
        self.assertEqual(int(low[5]), 3)
        self.assertEqual(sorted(low[6].split(",")), sorted(names))
        self.assertEqual(low[7], "sent")  # the rule fires at once, with no robot to hear it

        sim.control("down")
        self.wait_until(corvane, "an offline incident", lambda rows: len(rows) == 2, 25)
        time.sleep(12)
        sim.control("up")
        down = self.wait_until(corvane, "the offline incident's end",
                               lambda rows: len(rows) == 2 and rows[1][2] != "", 30)[1]
        self.assertEqual(down[0], "offline")
        self.assertEqual(down[4], "")  # no TPS while down
        self.assertEqual(sorted(down[6].split(",")), sorted(names))
        # From the last answer before the outage to the first answer after it: the 12 s down, and
        # at most the poll interval on either side.
        self.assertEqual(int(down[3]), int(down[2]) - int(down[1]))
        self.assertGreaterEqual(int(down[3]), 12)
        self.assertLessEqual(int(down[3]), 12 + 5 + 10 + 5)

        url = ("http://127.0.0.1:%d/api/?type=incidents&from=2000/01/01+00:00:00"
               "&to=2100/01/01+00:00:00" % web_port)
        with urllib.request.urlopen(url, timeout=5) as response:
            listed = json.load(response)["data"]
        self.assertEqual(listed["total"], 2)
        self.assertEqual([i["kind"] for i in listed["incidents"]], ["offline", "low_tps"])
        self.assertEqual(listed["incidents"][0]["duration"], int(down[3]))
        self.assertEqual(sorted(listed["incidents"][1]["player_list"]), sorted(names))
        corvane.assert_alive()


if __name__ == "__main__":
    unittest.main()
