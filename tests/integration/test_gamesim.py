"""tools/gamesim speaks Source RCON the way a game server of this kind does: a real client that
nobody here wrote logs in and runs "list"; the fault options and control lines do what they say."""

import re
import socket
import subprocess
import time
import unittest

from gamesim_support import PASSWORD, Gamesim, RawClient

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


if __name__ == "__main__":
    unittest.main()
