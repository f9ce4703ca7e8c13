"""The alerts end to end: the built binary against tools/gamesim and a local robot endpoint, over
plain HTTP and over HTTPS with a throw-away certificate, and a robot that never answers."""

import base64
import hashlib
import hmac
import os
import re
import shutil
import tempfile
import time
import unittest
import urllib.parse

from gamesim_support import Gamesim
from monitor_support import SECRET, TOKEN, Corvane, Robot, config_text, make_certificate

STARTED = "【成功】Corvane 监控已上线"
OFFLINE = "【紧急】服务器离线\n经监测，服务器已离线，请尽快处理\n时间："
ONLINE = "【恢复】服务器已恢复在线\n时间："
LOW_TPS = "【警告】TPS过低报警\n服务器TPS低于设定值(18.00)\n当前TPS：15.00\n时间："
TPS_BACK = "【恢复】服务器TPS恢复正常\n时间："
SUCCESS = "[INFO] 钉钉机器人推送[%s]成功"
FAILURE = "[ERROR] 钉钉机器人推送失败，原因:  "
# Every alert on, the low-TPS one below LOW_TPS's threshold.
ALERTS = {"offline": True, "low_tps": 18}


class RobotTest(unittest.TestCase):
    def assert_no_secret_logged(self, corvane):
        for line in corvane.log.snapshot():
            self.assertNotIn(TOKEN, line)
            self.assertNotIn(SECRET, line)
            self.assertNotIn("access_token", line)

    def test_alerts_and_recoveries_reach_the_robot(self):
        with Gamesim("--tps", "20") as sim, Robot() as robot, \
                Corvane(config_text(rcon_port=sim.port, robot_url=robot.url, **ALERTS)) as corvane:
            robot.wait_for(STARTED, 15)
            announced = corvane.log.wait_for("^.{20}" + re.escape(SUCCESS % "成功消息"), 5)
            # The announcement goes out once the listener is bound, after the start line.
            self.assertLess(corvane.log.wait_for(re.escape("[INFO] Starting server on "), 5),
                            announced)

            sim.control("tps 15")
            robot.wait_for(LOW_TPS, 30)
            corvane.log.wait_for("^.{20}" + re.escape(SUCCESS % "异常告警"), 5)
            sim.control("tps 20")
            robot.wait_for(TPS_BACK, 30)
            sim.control("down")
            robot.wait_for(OFFLINE, 30)
            sim.control("up")
            robot.wait_for(ONLINE, 40)

            # Each condition was announced once, in order, and its time is a stored sample's.
            contents = robot.contents()
            self.assertEqual([c.split("\n")[0] for c in contents],
                             [STARTED] + [m.split("\n")[0] for m in
                                          (LOW_TPS, TPS_BACK, OFFLINE, ONLINE)])
            stored = {r[0] for r in corvane.rows("SELECT time_index FROM data")}
            for content in contents[1:]:
                self.assertIn(content.rsplit("时间：", 1)[1], stored)

            # Every request was signed for its own timestamp, the values percent-encoded.
            for request in robot.requests:
                path, _, query = request["path"].partition("?")
                self.assertEqual(path, "/robot/send")
                self.assertEqual(request["content_type"], "application/json")
                names = [pair.split("=")[0] for pair in query.split("&")]
                self.assertEqual(names, ["access_token", "timestamp", "sign"])
                values = dict(urllib.parse.parse_qsl(query))
                self.assertEqual(values["access_token"], TOKEN)
                digest = hmac.new(SECRET.encode(), (values["timestamp"] + "\n" + SECRET).encode(),
                                  hashlib.sha256).digest()
                self.assertEqual(values["sign"], base64.b64encode(digest).decode())
            self.assert_no_secret_logged(corvane)

    def test_https_follows_the_trust_store(self):
        folder = tempfile.mkdtemp(prefix="corvane-tls-")
        self.addCleanup(shutil.rmtree, folder)
        cert = make_certificate(folder)
        with Robot(tls=cert) as robot:
            with Corvane(config_text(robot_url=robot.url, **ALERTS),
                         env={**os.environ, "SSL_CERT_FILE": cert[0]}) as corvane:
                robot.wait_for(STARTED, 15)
                corvane.log.wait_for("^.{20}" + re.escape(SUCCESS % "成功消息"), 5)

            env = {k: v for k, v in os.environ.items() if k != "SSL_CERT_FILE"}
            with Corvane(config_text(robot_url=robot.url, **ALERTS), env=env) as corvane:
                line = corvane.log.wait_for(re.escape(FAILURE), 15)
                self.assertIn('Post "%s": ' % robot.url, corvane.log.snapshot()[line])
                self.assert_no_secret_logged(corvane)
            self.assertEqual(len(robot.contents()), 1)

    def test_a_hanging_robot_is_bounded(self):
        with Robot(hang=True) as robot, \
                Corvane(config_text(robot_url=robot.url, **ALERTS)) as corvane:
            robot.wait_for(STARTED, 10)
            line = corvane.log.wait_for(re.escape(FAILURE), 20)
            waited = time.monotonic() - corvane.started
            self.assertLess(waited, 16)
            self.assertIn("timed out", corvane.log.snapshot()[line])
            self.assert_no_secret_logged(corvane)
            # The start goes on: the sampler stores its samples.
            corvane.wait_for_rows("SELECT time_index FROM data", 1, 25)


if __name__ == "__main__":
    unittest.main()
