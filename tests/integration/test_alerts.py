"""Alerts on several channels end to end: the built binary against tools/gamesim and local
endpoints that stand in for DingTalk, Feishu, Discord and a generic webhook, one of them hanging;
the start-up announcement of a start that fails; and corvane --test-alert."""

import json
import os
import re
import socket
import subprocess
import tempfile
import time
import unittest

from gamesim_support import PASSWORD, Gamesim
from monitor_support import Corvane, Endpoint, Robot, config_text, free_port

# The success answer of each stand-in.
ANSWERS = {
    "dingtalk": (200, b'{"errcode":0,"errmsg":"ok"}'),
    "feishu": (200, b'{"code":0,"msg":"success","data":{}}'),
    "discord": (204, b""),
    "webhook": (200, b""),
}


def stand_in(kind, hang=False, status=None):
    """A stand-in for `kind`'s service that answers as the service does (or with `status`)."""
    code, answer = ANSWERS[kind]
    return Endpoint(status or code, answer, hang=hang)


def alert_config(rcon_port, dingtalk, channels, web_port=None, tuning=(), style=(), rcon=()):
    """A config.yml with the robot of warn.dingtalkBot at `dingtalk` (or none) and `channels`,
    each a list of "key: value" texts."""
    lines = [
        "web:", '  host: "127.0.0.1"', "  port: %d" % (web_port or free_port()),
        "rcon:", '  host: "127.0.0.1"', "  port: %d" % rcon_port,
        "  password: " + json.dumps(PASSWORD), *["  " + line for line in rcon],
        "server_info:", '  name: "Survival"',
        "warn:", *["  " + line for line in style],
        "  enabledType:", "    offline: true", *["    " + line for line in tuning],
        "  dingtalkBot:",
    ]
    if dingtalk:
        lines += ["    enabled: true", '    accessToken: "dt-secret"', '    secret: "dt-secret"',
                  "    endpoint: " + json.dumps(dingtalk.base + "/robot/send")]
    else:
        lines.append("    enabled: false")
    if channels:
        lines.append("  channels:")
        for entry in channels:
            lines += ["    - " + entry[0]] + ["      " + line for line in entry[1:]]
    return "\n".join(lines) + "\n"


def texts(endpoint, kind):
    """The message texts an endpoint of `kind` received."""
    out = []
    for body in endpoint.bodies():
        if kind == "dingtalk":
            out.append(body["markdown"]["text"] if "markdown" in body else body["text"]["content"])
        elif kind == "feishu":
            post = body["content"]["post"]["en_us"]
            out.append("\n".join([post["title"]] + [line[0]["text"] for line in post["content"]]))
        elif kind == "discord":
            out.append(body["content"])
        else:
            out.append(body["text"])
    return out


class AlertsTest(unittest.TestCase):
    def test_an_outage_gives_one_alert_and_one_recovery_on_every_channel(self):
        with Gamesim("--tps", "20") as sim, stand_in("dingtalk") as dingtalk, \
                stand_in("feishu") as feishu, stand_in("discord") as discord, \
                stand_in("discord", hang=True) as hanging, stand_in("webhook") as webhook:
            channels = [
                ["kind: feishu", "url: " + json.dumps(feishu.base + "/open-apis/bot/v2/hook/fs-secret"),
                 "secret: fs-secret"],
                ["kind: discord", "url: " + json.dumps(hanging.base + "/api/webhooks/1/dc-secret")],
                ["kind: discord", "url: " + json.dumps(discord.base + "/api/webhooks/2/dc-secret")],
                ["kind: webhook", "url: " + json.dumps(webhook.base + "/hook?token=wh-secret")],
            ]
            config = alert_config(sim.port, dingtalk, channels, tuning=["offlineAfter: 30"],
                                  style=["style: detailed", "language: en"])
            with Corvane(config) as corvane:
                for endpoint in (dingtalk, feishu, discord, webhook):
                    endpoint.wait_for_count(1, 20)  # the start-up announcement
                corvane.log.wait_for(re.escape("[INFO] Starting server on "), 10)
                corvane.log.wait_for(re.escape("[INFO] RCON connection success"), 15)
                # A whole sample while the server answers, before it goes away. The outage
                # lasts 40 s, or until the alert, which the sampler sends once it has seen the
                # server offline for 30 s (it looks every 10 s, and the poller every 5 s).
                time.sleep(11)
                sim.control("down")
                down = time.monotonic()
                for endpoint in (dingtalk, feishu, discord, webhook):
                    endpoint.wait_for_count(2, 60)
                time.sleep(max(0, 40 - (time.monotonic() - down)))
                sim.control("up")
                for endpoint in (dingtalk, feishu, discord, webhook):
                    endpoint.wait_for_count(3, 60)
                # A little longer, so that a second alert or recovery would have come.
                time.sleep(12)

                for endpoint, kind in ((dingtalk, "dingtalk"), (feishu, "feishu"),
                                       (discord, "discord"), (webhook, "webhook")):
                    got = texts(endpoint, kind)
                    self.assertEqual(len(got), 3, got)
                    self.assertIn("Survival: Corvane monitoring is online", got[0])
                    self.assertIn("[ALERT] Survival is offline", got[1])
                    since = re.search(r"Offline since \d{4}-\d\d-\d\d \d\d:\d\d:\d\d \((\d+) s\)",
                                      got[1])
                    self.assertIsNotNone(since, got[1])
                    self.assertGreaterEqual(int(since.group(1)), 30, got[1])
                    self.assertIn("[RECOVERED] Survival is back online", got[2])
                    # The outage as the sampler saw it, every 10 s: 40 s, give or take a run.
                    lasted = int(re.search(r"Outage lasted (\d+) s", got[2]).group(1))
                    self.assertTrue(30 <= lasted <= 70, got[2])
                self.assertEqual([b["event"] for b in webhook.bodies()],
                                 ["startup", "offline", "online_recovery"])
                # Beside the local time text, the same moment in seconds since the epoch.
                for body in webhook.bodies():
                    local = time.mktime(time.strptime(body["time"], "%Y-%m-%d %H:%M:%S"))
                    self.assertEqual(body["timestamp"], int(local), body)
                    self.assertLess(abs(body["timestamp"] - time.time()), 300, body)
                # The hanging channel got each message too, and held up none of the others.
                self.assertEqual(len(hanging.bodies()), 3)

                # The robot keeps its own lines; the channels' lines are in the chosen language.
                log = corvane.log.snapshot()
                self.assertEqual(sum("[INFO] 钉钉机器人推送[异常告警]成功" in l for l in log), 1)
                self.assertEqual(sum("[INFO] discord #3 delivered [alert]" in l for l in log), 1)
                corvane.log.wait_for(re.escape("[ERROR] discord #2 failed [alert]:"), 20)
                for line in corvane.log.snapshot():
                    self.assertNotIn("secret", line)

    def test_a_lagging_paper_server_gives_one_lag_alert_and_one_recovery(self):
        """rcon.mspt reads Paper's "mspt": at TPS 10 a tick takes 100 ms, twice its budget."""
        with Gamesim("--kind", "paper", "--tps", "20") as sim, stand_in("webhook") as webhook:
            channels = [["kind: webhook", "url: " + json.dumps(webhook.base + "/hook")]]
            config = alert_config(sim.port, None, channels, rcon=["mspt: true"],
                                  tuning=["lag:", "  enabled: true", "  recoverAt: 40"],
                                  style=["style: detailed", "language: en"])
            with Corvane(config) as corvane:
                webhook.wait_for_count(1, 20)  # the start-up announcement
                corvane.wait_for_rows("SELECT 1 FROM tick_times", 1, 30)
                sim.control("tps 10")
                webhook.wait_for_count(2, 40)
                corvane.wait_for_rows("SELECT 1 FROM tick_times WHERE mspt_avg = 100 AND "
                                      "mspt_max = 160", 1, 30)
                sim.control("tps 20")
                webhook.wait_for_count(3, 40)
                time.sleep(12)  # a second alert or recovery would have come by now

                bodies = webhook.bodies()
                self.assertEqual([b["event"] for b in bodies], ["startup", "lag", "lag_recovery"])
                # The lag rule's figures, on its own messages alone.
                self.assertNotIn("mspt", bodies[0])
                self.assertEqual((bodies[1]["mspt"], bodies[1]["msptThreshold"],
                                  bodies[1]["msptRecoverAt"]), (100, 50, 40))
                self.assertLessEqual(bodies[2]["mspt"], 40)
                got = texts(webhook, "webhook")
                self.assertTrue(got[1].startswith("[WARNING] Survival: MSPT is high\nMSPT 100.00 "
                                                  "above 50.00 since "), got[1])
                self.assertIn("Players online (", got[1])
                self.assertTrue(got[2].startswith("[RECOVERED] Survival: MSPT is back to normal\n"),
                                got[2])
                # Each stored tick time belongs to a stored sample; the data table has its rows.
                self.assertEqual(corvane.rows("SELECT count(*) FROM tick_times LEFT JOIN data "
                                              "USING (time_index) WHERE online IS NULL"), [["0"]])
                # The episode is an incident of its own, its alert sent, over at the recovery.
                self.assertEqual(corvane.rows("SELECT alert, end IS NOT NULL FROM incidents "
                                              "WHERE kind = 'lag'"), [["sent", "1"]])

    def test_a_server_that_logs_in_but_cannot_answer_is_not_recovered(self):
        offline = "【紧急】服务器离线"
        online = "【恢复】服务器已恢复在线"
        with Gamesim("--tps", "20") as sim, Robot() as robot, \
                Corvane(config_text(rcon_port=sim.port, robot_url=robot.url, offline=True)) \
                as corvane:
            corvane.wait_for_rows("SELECT 1 FROM data WHERE online = 1", 1, 30)
            # The server goes away, and comes back answering every command past the poll's
            # 10-s bound: the poller logs in again and again, and each time its poll fails.
            sim.control("delay 12000")
            sim.control("down")
            robot.wait_for(offline, 30)
            sim.control("up")
            back = corvane.log.wait_for(re.escape("[INFO] RCON connection success"), 30,
                                        len(corvane.log.snapshot()))
            corvane.log.wait_for(re.escape("[ERROR] RCON execution error"), 30, back)
            time.sleep(20)  # more runs that see it logged in, but never answering
            self.assertFalse([c for c in robot.contents() if c.startswith(online)],
                             robot.contents())
            sim.control("delay 0")
            robot.wait_for(online, 60)
            contents = [c.split("\n")[0] for c in robot.contents()]
            self.assertEqual(contents.count(offline), 1, contents)
            self.assertEqual(contents.count(online), 1, contents)

    def test_a_start_that_fails_announces_nothing(self):
        def port_taken(robot):
            taken = socket.socket()
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            self.addCleanup(taken.close)
            return {"config": alert_config(free_port(), robot, [], web_port=taken.getsockname()[1]),
                    "status": 2, "line": "panic: "}

        def no_data_folder(robot):
            return {"config": alert_config(free_port(), robot, []), "data_folder": False,
                    "status": 1, "line": "unable to open database file"}

        def bad_channel(robot):
            return {"config": alert_config(free_port(), robot, [["kind: matrix"]]),
                    "status": 1, "line": 'warn.channels[0]: unknown kind "matrix"'}

        for case in (port_taken, no_data_folder, bad_channel):
            with self.subTest(case.__name__), stand_in("dingtalk") as robot:
                start = case(robot)
                with Corvane(start["config"], data_folder=start.get("data_folder", True)) as corvane:
                    self.assertEqual(corvane.finish(20), start["status"])
                    self.assertTrue(any(start["line"] in l for l in corvane.log.snapshot()),
                                    corvane.log.snapshot())
                # Had an announcement been sent, it would have been sent before the end.
                self.assertEqual(robot.bodies(), [])

    def test_test_alert_reports_each_channel(self):
        with stand_in("dingtalk") as dingtalk, stand_in("discord") as discord, \
                stand_in("discord", status=404) as gone:
            cases = [
                ([["kind: discord", "url: " + json.dumps(discord.base + "/api/webhooks/1/x")]],
                 0, ["钉钉机器人: delivered", "discord #1: delivered"]),
                ([["kind: discord", "url: " + json.dumps(discord.base + "/api/webhooks/1/x")],
                  ["kind: discord", "url: " + json.dumps(gone.base + "/api/webhooks/2/x")]],
                 1, ["钉钉机器人: delivered", "discord #1: delivered",
                     "discord #2: failed: HTTP 404: "]),
            ]
            # In English the classic style is English too.
            cases.append(([], 0, ["钉钉机器人: delivered"], ["language: en"]))
            for channels, status, lines, *style in cases:
                with self.subTest(status=status, style=style):
                    folder = tempfile.mkdtemp(prefix="corvane-test-alert-")
                    with open(os.path.join(folder, "config.yml"), "w") as f:
                        f.write(alert_config(free_port(), dingtalk, channels,
                                             style=style[0] if style else ()))
                    done = subprocess.run([os.environ["CORVANE_BIN"], "--test-alert"], cwd=folder,
                                          capture_output=True, text=True, timeout=60,
                                          env={**os.environ, "no_proxy": "127.0.0.1"})
                    self.assertEqual(done.returncode, status, done.stderr)
                    self.assertEqual(done.stdout.splitlines(), lines)
                    self.assertFalse(os.path.exists(os.path.join(folder, "data")))
            contents = [b["text"]["content"] for b in dingtalk.bodies()]
            self.assertTrue(all(c.startswith("【测试】Corvane 告警测试消息") for c in contents[:-1]),
                            contents)
            self.assertTrue(contents[-1].startswith("[TEST] Corvane alert test message\nTime: "),
                            contents)


if __name__ == "__main__":
    unittest.main()
