"""tools/gamesim speaks Source RCON the way a game server of this kind does: a real client that
nobody here wrote logs in and runs "list"; the fault options and control lines do what they say."""

import re
import socket
import subprocess
import tempfile
import time
import unittest

from gamesim_support import PASSWORD, Gamesim, RawClient, player_names, players_file

LIST = re.compile(r"^There are (\d+) of a max of (\d+) players online: (.*)$")
TPS = re.compile(r"^§6TPS from last 1m, 5m, 15m: §[ace](\S+), §[ace](\S+), §[ace](\S+)$")


def names_of(list_answer):
    online, _, names = LIST.match(list_answer).groups()
    return int(online), [n for n in names.split(", ") if n]


class RealClient(unittest.TestCase):
    def rconclt(self, port, password, command):
        return subprocess.run(
            ["rconclt", "%s@127.0.0.1:%d" % (password, port), command],
            capture_output=True,
            text=True,
            timeout=10,
        )

    def test_list_and_tps(self):
        with Gamesim("--max-players", "30") as sim:
            listed = self.rconclt(sim.port, PASSWORD, "list")
            self.assertEqual(listed.returncode, 0, listed.stderr)
            answer = listed.stdout.rstrip("\n")
            self.assertRegex(answer, LIST)
            self.assertEqual(LIST.match(answer).group(2), "30")
            online, names = names_of(answer)
            self.assertEqual(online, len(names))

            tps = self.rconclt(sim.port, PASSWORD, "tps")
            self.assertEqual(tps.returncode, 0, tps.stderr)
            self.assertRegex(tps.stdout.rstrip("\n"), TPS)

    def test_wrong_password_is_refused(self):
        with Gamesim() as sim:
            result = self.rconclt(sim.port, "not-the-password", "list")
            self.assertNotEqual(result.returncode, 0)
            sim.log.wait_for("login refused", 5)
            self.assertNotIn("not-the-password", "\n".join(sim.log.snapshot()))


class FaultOptions(unittest.TestCase):
    def test_refuse_login_answers_with_id_minus_one(self):
        with Gamesim("--refuse-login") as sim, RawClient(sim.port) as client:
            self.assertEqual(client.login(packet_id=7), (-1, 2, ""))

    def test_silent_never_answers(self):
        with Gamesim("--silent") as sim, RawClient(sim.port, timeout=0.5) as client:
            with self.assertRaises(socket.timeout):
                client.login()

    def test_drop_after_closes_the_connection(self):
        with Gamesim("--drop-after", "2") as sim, RawClient(sim.port) as client:
            self.assertEqual(client.login(packet_id=7), (7, 2, ""))
            self.assertRegex(client.command("list", packet_id=8)[2], LIST)
            self.assertRegex(client.command("tps", packet_id=9)[2], TPS)
            with self.assertRaises((EOFError, ConnectionResetError, BrokenPipeError)):
                client.command("list")

    def test_split_answers_arrive_in_pieces(self):
        with Gamesim("--split") as sim, RawClient(sim.port) as client:
            client.send(7, 3, PASSWORD)
            first = client.recv_some()
            self.assertLess(len(first), 14, "the login answer came whole")
            client.buffer = first
            self.assertEqual(client.read(), (7, 2, ""))
            self.assertRegex(client.command("list")[2], LIST)

    def test_forced_tps(self):
        with Gamesim("--tps", "12.5") as sim, RawClient(sim.port) as client:
            client.login()
            self.assertEqual(
                client.command("tps")[2], "§6TPS from last 1m, 5m, 15m: §c12.5, §c12.5, §c12.5"
            )

    def test_world_moves_with_time(self):
        # At 20000 simulated seconds per real second, every few milliseconds is another step.
        with Gamesim("--speed", "20000", "--seed", "7") as sim, RawClient(sim.port) as client:
            client.login()
            lists, rates = set(), set()
            for _ in range(20):
                answer = client.command("list")[2]
                online, names = names_of(answer)
                self.assertEqual(online, len(names))
                self.assertLessEqual(online, 20)
                lists.add(answer)
                rates.update(TPS.match(client.command("tps")[2]).groups())
                time.sleep(0.05)
            self.assertGreater(len(lists), 1, "nobody joined or left")
            self.assertTrue(any(float(r) < 19 for r in rates), rates)


# With the world standing still in its first state: two players, the full tick rate.
MODERN_LIST = "There are 2 of a max of 20 players online: amber_fox, BlockSmith"
BRIGADIER = "Unknown or incomplete command, see below for error%s<--[HERE]"
TICK_QUERY = ("The game is running normallyTarget tick rate: 20.0 per second.\nAverage time per "
              "tick: 7.5ms (Target: 50.0ms)Percentiles: P50: 7.1ms P95: 9.8ms P99: 12.0ms, "
              "sample: 100")
FORGE_TPS = "".join(
    "Dim %s (%s): Mean tick time: %s ms. Mean TPS: 20.000" % (d, d, t)
    for d, t in (("minecraft:overworld", "6.750"), ("minecraft:the_nether", "0.450"),
                 ("minecraft:the_end", "0.300"))) + "Overall: Mean tick time: 7.500 ms. Mean TPS: 20.000"
NEOFORGE_TPS = ("§aOverworld§r: 20.000 TPS (6.750 ms/tick)§aThe Nether§r: 20.000 TPS (0.450 "
                "ms/tick)§aThe End§r: 20.000 TPS (0.300 ms/tick)Overall: 20.000 TPS (7.500 ms/tick)")
PAPER_TPS = "§6TPS from last 1m, 5m, 15m: §a20.0, §a20.0, §a20.0"
PAPER_UNKNOWN = "Unknown or incomplete command, see below for error"
# kind: its "list" answer, its TPS command and answer, and a command it lacks with its reply
KINDS = {
    "paper": (MODERN_LIST, "tps", PAPER_TPS, "tick query", PAPER_UNKNOWN),
    "purpur": (MODERN_LIST, "tps", "§6TPS from last 5s, 1m, 5m, 15m: §a20.0, §a20.0, §a20.0, "
               "§a20.0", "tick query", PAPER_UNKNOWN),
    "spigot": (MODERN_LIST, "tps", "§6TPS from last 1m, 5m, 15m: §a*20.0, §a*20.0, §a*20.0",
               "tick query", 'Unknown command. Type "/help" for help.'),
    "vanilla": (MODERN_LIST, "tick query", TICK_QUERY, "tps", BRIGADIER % "tps"),
    "fabric": (MODERN_LIST, "tick query", TICK_QUERY, "forge tps", BRIGADIER % "forge tps"),
    "vanilla-legacy": ("There are 2/20 players online:amber_fox, BlockSmith", None, None,
                       "tps", "Unknown command. Try /help for a list of commands"),
    "forge": (MODERN_LIST, "forge tps", FORGE_TPS, "neoforge tps", BRIGADIER % "neoforge tps"),
    "neoforge": (MODERN_LIST, "neoforge tps", NEOFORGE_TPS, "tick query",
                 BRIGADIER % "tick query"),
    "essentials": ("§6There are §c2§6 out of maximum §c20§6 players online.\n§6Admins§r: "
                   "amber_fox§f\n§6Default§r: BlockSmith§f\n", "tps", PAPER_TPS, "forge tps",
                   PAPER_UNKNOWN),
}


class Kinds(unittest.TestCase):
    def test_each_kind_answers_in_its_own_words(self):
        for kind, (listed, command, tps, lacking, unknown) in KINDS.items():
            with self.subTest(kind=kind), Gamesim("--kind", kind, "--speed", "0") as sim, \
                    RawClient(sim.port) as client:
                client.login()
                self.assertEqual(client.command("list")[2], listed)
                if command:
                    self.assertEqual(client.command(command)[2], tps)
                self.assertEqual(client.command(lacking)[2], unknown)

    def test_the_paper_kinds_answer_mspt_in_papers_form(self):
        """Paper's two messages, each with its colour codes and a line feed; Spigot lacks it."""
        window = "§a7.5§7/§a6.0§7/§a12.0"
        paper = ("§6Server tick times §e(§7avg§e/§7min§e/§7max§e)§6 from last 5s§7,§6 10s§7,§6 "
                 "1m§e:\n§6\u25f4 " + "§e, ".join([window] * 3) + "\n")
        for kind, answer in (("paper", paper), ("purpur", paper), ("essentials", paper),
                             ("spigot", 'Unknown command. Type "/help" for help.')):
            with self.subTest(kind=kind), Gamesim("--kind", kind, "--speed", "0") as sim, \
                    RawClient(sim.port) as client:
                client.login()
                self.assertEqual(client.command("mspt")[2], answer)
        with Gamesim("--kind", "paper", "--tps", "10") as sim, RawClient(sim.port) as client:
            client.login()
            self.assertIn("§c100.0§7/§c80.0§7/§c160.0§e, ", client.command("mspt")[2])

    def test_a_stuck_server_answers_zero(self):
        with Gamesim("--kind", "vanilla", "--tps", "0") as sim, RawClient(sim.port) as client:
            client.login()
            self.assertTrue(client.command("tick query")[2].startswith(
                "The game is frozenTarget tick rate: 20.0 per second."))
            sim.control("kind forge")
            self.assertTrue(client.command("forge tps")[2].endswith(
                "Overall: Mean tick time: 60000.000 ms. Mean TPS: 0.000"))


def vanilla_parts(text):
    """Vanilla's remote console: 4096 characters a part (every name here is inside the BMP)."""
    return [text[i:i + 4096] for i in range(0, len(text), 4096)]


def forge_parts(text):
    """Forge and NeoForge: 4096 bytes a part, each decoded again, a cut character replaced."""
    data = text.encode()
    return [data[i:i + 4096].decode("utf-8", "replace") for i in range(0, len(data), 4096)]


class LongAnswers(unittest.TestCase):
    def test_cut_as_each_server_cuts_and_ended_by_a_request_of_unknown_type(self):
        # Every part carries the command's ID; a packet of a type the server does not know is
        # answered in its turn, after the last part.
        # With these names and this capacity two of Forge's cuts fall inside a character, each
        # leaving U+FFFD on both sides.
        names = player_names(3000)
        text = "There are 3000 of a max of 50000 players online: " + ", ".join(names)
        tmp = self.enterContext(tempfile.TemporaryDirectory())
        for kind, parts in (("vanilla", vanilla_parts(text)), ("forge", forge_parts(text))):
            if kind == "forge":
                self.assertEqual(sum(part.count("\ufffd") for part in parts), 4)
            with self.subTest(kind=kind), \
                    Gamesim("--kind", kind, "--players", players_file(tmp, names),
                            "--max-players", "50000", "--speed", "0", "--split") as sim, \
                    RawClient(sim.port) as client:
                client.login()
                client.send(8, 2, "list")
                got = [client.read()]
                client.send(-9, 0, "")
                while got[-1][0] == 8:
                    got.append(client.read())
                self.assertEqual(got.pop(), (-9, 0, "Unknown request 0"))
                self.assertEqual(got, [(8, 0, part) for part in parts])
                self.assertEqual(client.command("tps", packet_id=10)[0], 10)


class ControlLines(unittest.TestCase):
    def test_behaviour_changes_while_running(self):
        with Gamesim() as sim:
            with RawClient(sim.port, timeout=0.5) as client:
                client.login()
                sim.control("tps 16")
                self.assertEqual(client.command("tps")[2], "§6TPS from last 1m, 5m, 15m: §e16, §e16, §e16")
                sim.control("tps auto")
                self.assertRegex(client.command("tps")[2], TPS)
                sim.control("silent on")
                with self.assertRaises(socket.timeout):
                    client.command("list")
                sim.control("silent off")

            sim.control("refuse-login on")
            with RawClient(sim.port) as client:
                self.assertEqual(client.login()[0], -1)
            sim.control("refuse-login off")

            with RawClient(sim.port) as client:
                client.login()
                sim.control("kick")
                with self.assertRaises((EOFError, ConnectionResetError, BrokenPipeError)):
                    client.command("list")

            sim.control("down")
            with self.assertRaises(ConnectionRefusedError):
                RawClient(sim.port)
            sim.control("up")
            with RawClient(sim.port) as client:
                self.assertEqual(client.login(packet_id=3), (3, 2, ""))

            with RawClient(sim.port, timeout=0.5) as client:
                client.login()
                sim.control("kind vanilla-legacy")
                self.assertRegex(client.command("list")[2], r"^There are \d+/20 players online:")
                sim.control("delay 1500")
                client.send(9, 2, "list")
                with self.assertRaises(socket.timeout):  # not yet
                    client.read()
                client.sock.settimeout(5)
                self.assertEqual(client.read()[0], 9)
                sim.control("delay 0")


if __name__ == "__main__":
    unittest.main()
