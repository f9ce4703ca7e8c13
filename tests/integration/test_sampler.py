"""The sampler end to end: the built binary stores a sample every 10 seconds on whole seconds,
offline before the game server is reachable and online once it is, in the storage classes the
sqlite3 tool reads back; in WAL journal mode, and without losing a sample to a lock held
elsewhere."""

import datetime
import http.client
import json
import os
import sqlite3
import subprocess
import time
import unittest

from gamesim_support import Gamesim
from monitor_support import CREATE_TABLE, Corvane, config_text, free_port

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

    def test_an_exclusive_lock_longer_than_the_busy_timeout_loses_no_sample(self):
        with Corvane(config_text()) as corvane:
            corvane.wait_for_rows(ROWS, 1, 25)
            # The sqlite3 tool takes the write lock and keeps it for 26 s, across two ticks.
            path = os.path.join(corvane.dir, "data", "history.db")
            marker = os.path.join(corvane.dir, "locked")
            lock = subprocess.Popen(
                ["sqlite3", "-bail", "-cmd", ".timeout 5000", "-cmd", "BEGIN EXCLUSIVE",
                 "-cmd", ".system touch " + marker, "-cmd", ".system sleep 26",
                 "-cmd", "COMMIT", path, ".quit"],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            try:
                self.assertEqual(lock.wait(40), 0, lock.stderr.read())
            finally:
                if lock.poll() is None:
                    lock.kill()
                lock.stderr.close()
            released = datetime.datetime.now()
            taken = datetime.datetime.fromtimestamp(os.path.getmtime(marker))
            rows = corvane.wait_for_rows(ROWS, len(corvane.rows(ROWS)) + 2, 25)

            failed = [line for line in corvane.log.snapshot()
                      if line.endswith(" [ERROR] Failed to insert data into database:]  "
                                       "database is locked (5) (SQLITE_BUSY)")]
            self.assertGreaterEqual(len(failed), 1, corvane.log.snapshot())
            # A row for every tick, the two or three that fell while the lock was held included.
            times = [parse_time(r[0]) for r in rows]
            for earlier, later in zip(times, times[1:]):
                self.assertEqual(later - earlier, datetime.timedelta(seconds=10))
            during = [t for t in times if taken.replace(microsecond=0) <= t <= released]
            self.assertGreaterEqual(len(during), 2, (taken, released, times))

    def test_a_file_in_rollback_mode_is_switched_to_wal_and_keeps_its_rows(self):
        seeded = [("2024-05-01 20:00:%02d" % s, 1, 19.5, 2, 20, "a,b") for s in (0, 10, 20)]
        # The seeded file is in SQLite's default rollback mode; Corvane switches it as it opens it.
        with Corvane(config_text(), history=seeded) as corvane:
            corvane.wait_for_rows(ROWS, 4, 25)
            self.assertEqual(corvane.rows("PRAGMA journal_mode"), [["wal"]])
            self.assertEqual(
                corvane.rows("SELECT * FROM data WHERE time_index LIKE '2024-05-01 20:%'"),
                [[t, "1", "19.5", "2", "20", "a,b"] for t, *_ in seeded])
            self.assertFalse([line for line in corvane.log.snapshot() if "WAL" in line])

    def test_a_server_that_logs_in_but_never_answers_is_stored_offline(self):
        rcon_port = free_port()
        # Every login is accepted, and no command is answered within the poll's time-limit: the
        # poller reconnects again and again. Once 15 s pass without an answer, every tick stores
        # an offline row.
        with Gamesim("--delay", "600000", port=rcon_port), \
                Corvane(config_text(rcon_port=rcon_port)) as corvane:
            corvane.log.wait_for(r"RCON connection success", 15)
            rows = corvane.wait_for_rows(ROWS, 3, 55)
            times = [parse_time(r[0]) for r in rows]
            for earlier, later in zip(times, times[1:]):
                self.assertEqual(later - earlier, datetime.timedelta(seconds=10), times)
            for row in rows:
                self.assertEqual(row[1:9], ["0", "integer", "0", "integer", "0", "integer",
                                            "0", "integer"])

    def test_a_removed_or_replaced_history_file_is_taken_up(self):
        web_port = free_port()
        with Corvane(config_text(web_port=web_port)) as corvane:
            corvane.wait_for_rows(ROWS, 1, 25)
            data = os.path.join(corvane.dir, "data")
            path = os.path.join(data, "history.db")
            for suffix in ("", "-wal", "-shm"):
                if os.path.exists(path + suffix):
                    os.remove(path + suffix)
            line = corvane.log.wait_for(r"\[ERROR\] The history file data/history.db was removed "
                                        r"while running", 25)
            corvane.wait_for_rows(ROWS, 1, 25)
            self.assertEqual(corvane.rows("SELECT sum(samples) FROM rollup_minute"),
                             corvane.rows("SELECT count(*) FROM data"))

            # Another history moved into its place: taken as the history, its rollups built, and
            # read by the web front.
            other = sqlite3.connect(os.path.join(data, "other.db"))
            other.execute(CREATE_TABLE)
            other.executemany("INSERT INTO data VALUES (?, ?, ?, ?, ?, ?)",
                              [("2024-05-01 20:00:%02d" % s, 1, 19.5, 2, 20, "a,b")
                               for s in (0, 10)])
            other.commit()
            other.close()
            os.rename(os.path.join(data, "other.db"), path)
            corvane.log.wait_for(r"\[ERROR\] The history file data/history.db was replaced "
                                 r"while running", 25, start=line + 1)
            # Read through Corvane until it has taken the file up: until then the old file's
            # -wal lies beside the new one, and any other program that opens the file in that
            # time (the sqlite3 tool here) would take it for the new file's own.
            deadline = time.monotonic() + 25
            while True:
                conn = http.client.HTTPConnection("127.0.0.1", web_port, timeout=5)
                conn.request("GET", "/api/?type=detailed_info&time=2024/05/01%2020:00:05")
                reply = json.loads(conn.getresponse().read())
                conn.close()
                taken_up = (reply["data"] or {}).get("time") == "2024-05-01T20:00:10Z"
                if taken_up or time.monotonic() > deadline:
                    break
                time.sleep(0.5)
            self.assertEqual(reply["data"]["time"], "2024-05-01T20:00:10Z")
            rows = corvane.wait_for_rows(ROWS, 3, 25)
            self.assertEqual([r[0] for r in rows[:2]], ["2024-05-01 20:00:00", "2024-05-01 20:00:10"])
            self.assertEqual(corvane.rows("SELECT sum(samples) FROM rollup_minute"),
                             corvane.rows("SELECT count(*) FROM data"))
            self.assertEqual(corvane.rows("PRAGMA integrity_check"), [["ok"]])
            self.assertEqual(
                len([l for l in corvane.log.snapshot() if "The history file" in l]), 2)

    def test_a_row_ahead_of_the_clock_is_logged_at_start(self):
        ahead = (datetime.datetime.now() + datetime.timedelta(hours=2)).strftime(
            "%Y-%m-%d %H:%M:%S")
        with Corvane(config_text(), history=[(ahead, 1, 20, 1, 20, "a")]) as corvane:
            corvane.log.wait_for(r"\[ERROR\] The history holds 1 sample more than a minute ahead "
                                 r"of the clock, the newest at " + ahead, 15)
            # The rows of the clock go on beside it.
            corvane.wait_for_rows(ROWS, 2, 25)

    def test_a_missing_data_folder_stops_the_start(self):
        with Corvane(config_text(), data_folder=False) as corvane:
            self.assertEqual(corvane.finish(10), 1)
            line = corvane.log.wait_for(r"unable to open database file", 5)
            self.assertRegex(corvane.log.snapshot()[line],
                             r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d unable to open database file \(14\)$")
            self.assertEqual(line, len(corvane.log.snapshot()) - 1)


if __name__ == "__main__":
    unittest.main()
