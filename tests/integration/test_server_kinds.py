"""Corvane against every kind of game server that gamesim plays: each shows online with its
players, stores rows (with TPS NULL only for the kind that offers no TPS), logs the TPS source it
settles on and never reconnects while the server is up; a kind switched across a reconnect is
read from its own source; lists far longer than one packet are read whole."""

import datetime
import json
import re
import tempfile
import unittest
import urllib.parse
import urllib.request

from gamesim_support import Gamesim, player_names, players_file
from monitor_support import Corvane, config_text, free_port
from poller_support import CONNECTING, EXECUTION_ERROR, SUCCESS
from test_api_feed import FeedClient

ROWS = ("SELECT time_index, online, ifnull(tps, 'NULL'), typeof(tps), online_player, max_player, "
        "player_list FROM data WHERE online = 1 ORDER BY time_index")

# kind: the source line it logs (none for a server that keeps "tps"), and the TPS its rows hold
# with the world standing still at the full rate.
KINDS = {
    "paper": (None, "20"),
    "purpur": (None, "20"),
    "spigot": (None, "20"),
    "essentials": (None, "20"),
    "vanilla": ("tick query", "20"),
    "fabric": ("tick query", "20"),
    "forge": ("forge tps", "20"),
    "neoforge": ("neoforge tps", "20"),
    "vanilla-legacy": ("none (players only)", "NULL"),
}


def source_line(name):
    return r"\[INFO\] TPS source: %s$" % name.replace("(", r"\(").replace(")", r"\)")


def just_before(storage):
    """The query time text of the second before a storage time text."""
    t = datetime.datetime.strptime(storage, "%Y-%m-%d %H:%M:%S") - datetime.timedelta(seconds=1)
    return t.strftime("%Y/%m/%d %H:%M:%S")


class EveryKind(unittest.TestCase):
    def test_every_kind_is_online_and_stored(self):
        # All kinds at once: each needs up to four polls to find its source and two samples.
        runs = {}
        for kind in KINDS:
            sim = Gamesim("--kind", kind, "--speed", "0")
            self.addCleanup(sim.stop)
            web_port = free_port()
            corvane = self.enterContext(Corvane(config_text(web_port=web_port,
                                                            rcon_port=sim.port)))
            runs[kind] = (sim, corvane, web_port)

        for kind, (sim, corvane, web_port) in runs.items():
            with self.subTest(kind=kind):
                source, tps = KINDS[kind]
                rows = corvane.wait_for_rows(ROWS, 2, 60)
                for row in rows:
                    self.assertEqual(row[1:], ["1", tps, "null" if tps == "NULL" else "integer",
                                               "2", "20", "amber_fox,BlockSmith"])
                corvane.assert_alive()
                lines = corvane.log.snapshot()
                self.assertEqual(len([l for l in lines if "Connecting to RCON server" in l]), 1,
                                 "\n".join(lines))
                self.assertEqual([l for l in lines if "[ERROR]" in l], [])
                corvane.log.wait_for(SUCCESS, 1)
                found = [l for l in lines if "TPS source:" in l]
                if source is None:
                    self.assertEqual(found, [])
                else:
                    self.assertEqual(len(found), 1, found)
                    self.assertRegex(found[0], source_line(source))
                self.check_api_and_feed(web_port, rows[0], None if tps == "NULL" else 20)

    def check_api_and_feed(self, web_port, row, tps):
        """The API's detailed answer and the feed's rows for the sample `row`."""
        before = just_before(row[0])
        url = "http://127.0.0.1:%d/api/?%s" % (web_port, urllib.parse.urlencode(
            {"type": "detailed_info", "time": before}))
        with urllib.request.urlopen(url, timeout=5) as answer:
            detailed = json.load(answer)["data"]
        self.assertIn("tps", detailed)
        self.assertEqual(detailed["tps"], tps)
        self.assertEqual(detailed["player_list"], "amber_fox,BlockSmith")

        feed = FeedClient(web_port)
        try:
            reply = json.loads(feed.ask("later than " + before))
        finally:
            feed.close()
        self.assertEqual(reply["data"][0]["tps"], tps)
        self.assertEqual(reply["data"][0]["online_player"], 2)


class LongLists(unittest.TestCase):
    def test_every_name_of_a_list_over_many_packets(self):
        # kind, players, and whether the parts come slowly, a piece at a time
        cases = [("vanilla", 3000, False), ("essentials", 400, False), ("paper", 400, True)]
        tmp = self.enterContext(tempfile.TemporaryDirectory())
        runs = []
        for kind, count, slow in cases:
            names = player_names(count)
            folder = tempfile.mkdtemp(dir=tmp)
            sim = Gamesim("--kind", kind, "--players", players_file(folder, names),
                          "--max-players", "5000", "--speed", "0", *(["--split"] if slow else []))
            self.addCleanup(sim.stop)
            corvane = self.enterContext(Corvane(config_text(rcon_port=sim.port)))
            runs.append((kind, names, corvane))
        for kind, names, corvane in runs:
            with self.subTest(kind=kind):
                rows = corvane.wait_for_rows(ROWS, 2, 60)
                for row in rows:
                    # (vanilla's TPS comes from its tick time, which grows with the players)
                    self.assertEqual([row[1], row[4], row[5]], ["1", str(len(names)), "5000"])
                    self.assertGreater(float(row[2]), 0)
                    self.assertEqual(row[6].split(","), names)
                corvane.assert_alive()
                lines = corvane.log.snapshot()
                self.assertEqual([l for l in lines if "[ERROR]" in l], [])
                self.assertEqual(len([l for l in lines if "Connecting to RCON server" in l]), 1)
                self.assertTrue(any(l.endswith("[DEBUG] Player online: %d/5000" % len(names))
                                    for l in lines))


class KindSwitch(unittest.TestCase):
    def test_a_new_connection_finds_the_new_source(self):
        sim = Gamesim("--speed", "0")
        self.addCleanup(sim.stop)
        corvane = self.enterContext(Corvane(config_text(rcon_port=sim.port)))
        at = corvane.log.wait_for(r"\[DEBUG\] TPS: 20$", 10)

        # Paper to vanilla: the next connection starts with "tps" again and moves on.
        sim.control("kind vanilla")
        sim.control("kick")
        at = corvane.log.wait_for(EXECUTION_ERROR, 7, at)
        at = corvane.log.wait_for(SUCCESS, 7, at)
        at = corvane.log.wait_for(source_line("tick query"), 12, at)
        at = corvane.log.wait_for(r"\[DEBUG\] TPS: 20, MSPT: \d+(\.\d+)?$", 2, at)

        # And back: "tps" answers at once, and nothing new is logged about the source.
        sim.control("kind paper")
        sim.control("kick")
        at = corvane.log.wait_for(EXECUTION_ERROR, 7, at)
        back = corvane.log.wait_for(SUCCESS, 7, at)
        corvane.log.wait_for(r"\[DEBUG\] TPS: 20$", 7, back)
        corvane.assert_alive()
        lines = corvane.log.snapshot()
        self.assertEqual([l for l in lines[back:] if "TPS source" in l], [])
        self.assertEqual(len([l for l in lines if "Connecting to RCON" in l]), 3)
        # The simulator's side, read from its own log, which may lag Corvane's: the third
        # connection asks "tps" and nothing else for the TPS; the second asked "tick query".
        logins = re.compile(r"\] connection (\d+): login accepted$")
        at = 0
        for _ in range(3):
            at = sim.log.wait_for(logins.pattern, 7, at) + 1
        ids = [m.group(1) for m in map(logins.search, sim.log.snapshot()[:at]) if m]
        sim.log.wait_for(re.escape('connection %s: command "tps"' % ids[2]), 7, at)

        def tps_commands(connection):
            marker = "] connection %s: command " % connection
            lines = sim.log.snapshot()
            return {l.split(marker, 1)[1] for l in lines if marker in l} - {'"list"'}

        self.assertEqual(tps_commands(ids[2]), {'"tps"'})
        self.assertIn('"tick query"', tps_commands(ids[1]))


if __name__ == "__main__":
    unittest.main()
