"""The sampler end to end: the built binary stores a sample every 10 seconds on whole seconds,
offline before the game server is reachable and online once it is, in the storage classes the
sqlite3 tool reads back."""

import datetime
import time
import unittest

from gamesim_support import Gamesim
from monitor_support import Corvane, config_text, free_port

ROWS = ("SELECT time_index, online, typeof(online), tps, typeof(tps), online_player, "
        "typeof(online_player), max_player, typeof(max_player), player_list, "
        "typeof(player_list) FROM data ORDER BY time_index")


def parse_time(text):
    return datetime.datetime.strptime(text, "%Y-%m-%d %H:%M:%S")


class SamplerTest(unittest.TestCase):
    def test_samples_every_ten_seconds_offline_then_online(self):
        rcon_port = free_port()
        with Corvane(config_text(rcon_port=rcon_port)) as corvane:
            offline = corvane.wait_for_rows(ROWS, 2, 25)
            for row in offline:
                self.assertRegex(row[0], r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$")
                self.assertEqual(row[1:], ["0", "integer", "0", "integer", "0", "integer",
                                           "0", "integer", "", "text"])
            first = parse_time(offline[0][0])
            self.assertLess(abs((datetime.datetime.now() - first).total_seconds()), 15)
            self.assertEqual(parse_time(offline[1][0]) - first, datetime.timedelta(seconds=10))

            with Gamesim("--tps", "19.5", "--max-players", "30", port=rcon_port) as sim:
                online = self.wait_for_online(corvane, 35)
                self.assertEqual(online[1:9], ["1", "integer", "19.5", "real", online[5],
                                               "integer", "30", "integer"])
                self.assertEqual(online[10], "text")
                names = online[9].split(",") if online[9] else []
                self.assertEqual(len(names), int(online[5]))

                sim.control("tps 20")
                deadline = time.monotonic() + 30
                while True:
                    last = corvane.rows(ROWS)[-1]
                    if last[3:5] == ["20", "integer"]:
                        break
                    self.assertLess(time.monotonic(), deadline, "no sample with TPS 20")
                    time.sleep(0.5)

            # Every sample fell 10 seconds after the one before it.
            times = [parse_time(r[0]) for r in corvane.rows(ROWS)]
            for earlier, later in zip(times, times[1:]):
                self.assertEqual((later - earlier).total_seconds() % 10, 0)

    def wait_for_online(self, corvane, timeout):
        deadline = time.monotonic() + timeout
        while True:
            rows = [r for r in corvane.rows(ROWS) if r[1] == "1"]
            if rows:
                return rows[0]
            self.assertLess(time.monotonic(), deadline, "no online sample")
            time.sleep(0.5)

    def test_a_missing_data_folder_stops_the_start(self):
        with Corvane(config_text(), data_folder=False) as corvane:
            self.assertEqual(corvane.finish(10), 1)
            line = corvane.log.wait_for(r"unable to open database file", 5)
            self.assertRegex(corvane.log.snapshot()[line],
                             r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d unable to open database file \(14\)$")
            self.assertEqual(line, len(corvane.log.snapshot()) - 1)


if __name__ == "__main__":
    unittest.main()
