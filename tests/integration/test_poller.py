"""The status poller end to end: corvane against tools/gamesim over loopback. Polls come every 5
seconds on whole seconds, "list" before "tps"; answers split over several TCP writes still read
whole; a dropped connection and a refused login lead to reconnections 3 seconds apart."""

import unittest

from gamesim_support import PASSWORD, Gamesim
from monitor_support import Corvane, config_text
from poller_support import (
    CONNECTING,
    CONNECTION_ERROR,
    DISCONNECTED,
    EXECUTION_ERROR,
    PLAYERS,
    SUCCESS,
    TPS,
    gamesim_time,
    logged_at,
)


class Poller(unittest.TestCase):
    def test_polls_split_answers_until_the_connection_drops(self):
        # Two whole polls (four commands), then the simulator drops the connection.
        sim = Gamesim("--split", "--drop-after", "4")
        self.addCleanup(sim.stop)
        corvane = self.enterContext(Corvane(config_text(rcon_port=sim.port)))
        connecting = corvane.log.wait_for(CONNECTING % sim.port, 5)
        success = corvane.log.wait_for(SUCCESS, 5, connecting)
        first = corvane.log.wait_for(PLAYERS, 7, success)
        corvane.log.wait_for(TPS, 2, first)
        second = corvane.log.wait_for(PLAYERS, 7, first + 1)
        corvane.log.wait_for(TPS, 2, second)
        failed = corvane.log.wait_for(EXECUTION_ERROR, 7, second)
        disconnected = corvane.log.wait_for(DISCONNECTED, 2, failed)
        again = corvane.log.wait_for(CONNECTING % sim.port, 5, disconnected)
        corvane.log.wait_for(SUCCESS, 5, again)
        corvane.assert_alive()

        lines = corvane.log.snapshot()
        first_poll = (logged_at(lines[first]) - logged_at(lines[success])).total_seconds()
        self.assertIn(first_poll, (4, 5))
        self.assertEqual((logged_at(lines[second]) - logged_at(lines[first])).total_seconds(), 5)
        pause = (logged_at(lines[again]) - logged_at(lines[disconnected])).total_seconds()
        self.assertIn(pause, (3, 4))
        self.assertFalse([l for l in lines if PASSWORD in l])

        # On the simulator's side: "list" before "tps", each poll starting on a whole second.
        commands = [l for l in sim.log.snapshot() if "connection 1: command" in l]
        self.assertEqual(
            [l.split(": command ")[1] for l in commands], ['"list"', '"tps"', '"list"', '"tps"']
        )
        for line in commands[0::2]:
            self.assertLess(gamesim_time(line) % 1, 0.5, line)

    def test_refused_login_retries_every_three_seconds(self):
        sim = Gamesim("--refuse-login")
        self.addCleanup(sim.stop)
        corvane = self.enterContext(Corvane(config_text(rcon_port=sim.port)))
        at = 0
        for _ in range(3):
            at = corvane.log.wait_for(CONNECTING % sim.port, 6, at)
            at = corvane.log.wait_for(CONNECTION_ERROR, 2, at)
            at = corvane.log.wait_for(DISCONNECTED, 2, at) + 1
        corvane.assert_alive()
        lines = corvane.log.snapshot()
        self.assertNotIn(SUCCESS, "\n".join(lines))
        self.assertFalse([l for l in lines if PASSWORD in l])
        # The simulator's own line for the third refusal may still be on its way.
        at = 0
        for _ in range(3):
            at = sim.log.wait_for("login refused", 2, at) + 1
        refusals = [gamesim_time(l) for l in sim.log.snapshot() if "login refused" in l]
        for earlier, later in zip(refusals, refusals[1:]):
            self.assertGreaterEqual(later - earlier, 2.9)
            self.assertLess(later - earlier, 4)


if __name__ == "__main__":
    unittest.main()
