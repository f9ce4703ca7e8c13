"""The status poller through outages of the game server: one that stops answering is given up
after a bounded wait, and one that is killed and started again is reconnected to; corvane itself
never stops."""

import unittest

from gamesim_support import Gamesim
from monitor_support import Corvane, config_text
from poller_support import (
    CONNECTING,
    CONNECTION_ERROR,
    DISCONNECTED,
    EXECUTION_ERROR,
    SUCCESS,
    TPS,
    logged_at,
)


class Outages(unittest.TestCase):
    def test_silent_server_is_given_up_and_reconnected(self):
        sim = Gamesim()
        self.addCleanup(sim.stop)
        corvane = self.enterContext(Corvane(config_text(rcon_port=sim.port)))
        at = corvane.log.wait_for(TPS, 10)
        sim.control("silent on")
        # The next poll waits at most 10 s for its answer.
        failed = corvane.log.wait_for(EXECUTION_ERROR, 5 + 10 + 2, at)
        corvane.log.wait_for(DISCONNECTED, 2, failed)
        sim.control("silent off")
        corvane.log.wait_for(SUCCESS, 5, failed)
        corvane.assert_alive()
        lines = corvane.log.snapshot()
        stalled = (logged_at(lines[failed]) - logged_at(lines[at])).total_seconds()
        self.assertGreaterEqual(stalled, 10)
        self.assertLessEqual(stalled, 16)

    def test_killed_server_is_reconnected_when_it_returns(self):
        sim = Gamesim()
        self.addCleanup(sim.stop)
        corvane = self.enterContext(Corvane(config_text(rcon_port=sim.port)))
        at = corvane.log.wait_for(SUCCESS, 5)
        sim.stop()
        # The next poll fails; every attempt after it fails until the server is back.
        at = corvane.log.wait_for(EXECUTION_ERROR, 7, at)
        at = corvane.log.wait_for(DISCONNECTED, 2, at)
        at = corvane.log.wait_for(CONNECTING % sim.port, 5, at)
        at = corvane.log.wait_for(CONNECTION_ERROR, 2, at)
        at = corvane.log.wait_for(DISCONNECTED, 2, at)
        back = Gamesim(port=sim.port)
        self.addCleanup(back.stop)
        corvane.log.wait_for(SUCCESS, 5, at)
        corvane.log.wait_for(TPS, 7, at)
        corvane.assert_alive()


if __name__ == "__main__":
    unittest.main()
