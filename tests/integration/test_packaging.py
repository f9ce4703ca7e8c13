"""The Debian package as built by CPack from the build folder: its contents and control fields,
lintian, the units under systemd-analyze, the start condition of the service, and the shipped
Prometheus rules under promtool."""

import gzip
import os
import re
import shutil
import subprocess
import tempfile
import textwrap
import unittest

CORVANE_BIN = os.environ.get("CORVANE_BIN", "")
SOURCE = os.environ.get("CORVANE_SOURCE_DIR", "")
CPACK = shutil.which("cpack")
PROMTOOL = shutil.which("promtool")
LINTIAN = shutil.which("lintian")
SYSTEMD_ANALYZE = shutil.which("systemd-analyze")


def run(*args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, timeout=120, **kwargs)


@unittest.skipUnless(CORVANE_BIN and SOURCE and CPACK and shutil.which("dpkg-deb"),
                     "CORVANE_BIN, CORVANE_SOURCE_DIR, cpack or dpkg-deb missing")
class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="corvane-package-")
        config = os.path.join(os.path.dirname(CORVANE_BIN), "CPackConfig.cmake")
        packed = run(CPACK, "-G", "DEB", "--config", config, "-B", cls.folder)
        if packed.returncode != 0:
            raise AssertionError(packed.stdout + packed.stderr)
        cls.deb = next(os.path.join(cls.folder, f) for f in os.listdir(cls.folder)
                       if f.endswith(".deb"))
        cls.root = os.path.join(cls.folder, "root")
        subprocess.run(["dpkg-deb", "-x", cls.deb, cls.root], check=True, timeout=60)
        cls.share = os.path.join(cls.root, "usr", "share", "corvane")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def test_contents_and_control_fields(self):
        listing = run("dpkg-deb", "-c", self.deb).stdout
        paths = {line.split()[-1].lstrip(".") for line in listing.splitlines()}
        for path in ["/usr/bin/corvane", "/lib/systemd/system/corvane.service",
                     "/lib/systemd/system/corvane@.service",
                     "/usr/share/corvane/config.example.yml",
                     "/usr/share/corvane/setup-workdir", "/usr/share/corvane/check-config",
                     "/usr/share/corvane/grafana-dashboard.json",
                     "/usr/share/corvane/prometheus-rules.yml",
                     "/usr/share/corvane/public/index.html",
                     "/usr/share/doc/corvane/copyright", "/usr/share/doc/corvane/changelog.gz",
                     "/usr/share/doc/corvane/README.md",
                     "/usr/share/doc/corvane/docs/container.md",
                     "/usr/share/doc/corvane/docs/packaging.md",
                     "/usr/share/man/man1/corvane.1.gz"]:
            self.assertIn(path, paths)
        info = run("dpkg-deb", "-I", self.deb).stdout
        fields = dict(re.findall(r"^ (\w[\w-]*): (.*)$", info, re.M))
        self.assertNotRegex(fields["Maintainer"], r"@localhost|@localdomain")
        self.assertRegex(fields["Maintainer"], r"^[^<>]+ <[^@<>\s]+@[^@<>\s]+\.[^@<>\s]+>$")
        self.assertIn("adduser", fields["Depends"])
        self.assertIn("ucf", fields["Depends"])  # keeps /etc/corvane/config.yml
        self.assertRegex(info, r"\n  Corvane watches one game server")  # an extended description
        self.assertRegex(info, r"Discord, Slack, Telegram, ntfy")
        with open(os.path.join(SOURCE, "packaging", "debian", "changelog")) as f:
            self.assertTrue(f.readline().startswith("corvane (%s) " % fields["Version"]))

    def test_the_example_fits_a_production_host(self):
        # It listens on this machine only, holds nothing of the demo, logs at info, and the
        # binary reads it as the package installs it.
        path = os.path.join(self.share, "config.example.yml")
        with open(path) as f:
            example = f.read()
        web = example[example.index("\nweb:"):example.index("\nrcon:")]
        self.assertRegex(web, r'\n  host: "127\.0\.0\.1"')
        self.assertNotIn("corvane-demo", example)
        self.assertNotIn("Corvane demo", example)
        self.assertRegex(example, r'\n  password: ""')
        for key in ("name", "address", "website", "description"):
            self.assertRegex(example, r'\n  %s: ""' % key)
        self.assertRegex(example, r"\n  level: info\b")
        self.assertIn("EDIT", example.split("\n")[0])
        checked = run(CORVANE_BIN, "--config", path, "test-alert")
        self.assertEqual(checked.returncode, 1, checked.stderr)  # no channel, but read
        self.assertNotIn("Error", checked.stderr)

    def test_the_units_documentation_is_in_the_package(self):
        for unit in ("corvane.service", "corvane@.service"):
            with open(os.path.join(self.root, "lib", "systemd", "system", unit)) as f:
                line = next(l for l in f if l.startswith("Documentation="))
            for uri in line.split("=", 1)[1].split():
                with self.subTest(unit=unit, uri=uri):
                    if uri.startswith("file://"):
                        self.assertTrue(os.path.isfile(self.root + uri[len("file://"):]))
                    else:
                        self.assertEqual(uri, "man:corvane(1)")
                        self.assertTrue(os.path.isfile(os.path.join(
                            self.root, "usr", "share", "man", "man1", "corvane.1.gz")))

    def test_the_manual_is_whole_in_the_package(self):
        # Every page the man page names, and every file a page of the installed manual links to,
        # is installed: a page left out of the install list shows here.
        doc = os.path.join(self.root, "usr", "share", "doc", "corvane")
        with gzip.open(os.path.join(self.root, "usr", "share", "man", "man1", "corvane.1.gz"),
                       "rt") as f:
            man = f.read()
        named = {p for p in re.findall(r"/usr/share/doc/corvane/(\S*?)\s*,?$", man, re.M)}
        named |= {"docs/" + n.replace("\\-", "-")
                  for n in re.findall(r"^\.IR? ([\w\\-]+\.md)\b", man, re.M)}
        self.assertIn("docs/architecture.md", named)
        for path in sorted(named):
            with self.subTest(man=path):
                self.assertTrue(os.path.exists(os.path.join(doc, path)))
        pages = ["README.md"] + ["docs/" + n for n in os.listdir(os.path.join(doc, "docs"))
                                 if n.endswith(".md")]
        for page in pages:
            with open(os.path.join(doc, page), encoding="utf-8") as f:
                text = re.sub(r"```.*?```", "", f.read(), flags=re.S)
            for target in re.findall(r"\]\(([^)\s#:]+)(?:#[^)\s]*)?\)", text):
                with self.subTest(page=page, link=target):
                    self.assertTrue(os.path.exists(
                        os.path.join(doc, os.path.dirname(page), target)))

    @unittest.skipUnless(LINTIAN, "lintian is not installed")
    def test_lintian_gives_no_error_or_warning(self):
        checked = run(LINTIAN, "--tag-display-limit", "0", self.deb)
        tags = [line for line in checked.stdout.splitlines() if re.match(r"[EW]: ", line)]
        self.assertEqual(tags, [], checked.stdout + checked.stderr)

    @unittest.skipUnless(SYSTEMD_ANALYZE, "systemd-analyze is not installed")
    def test_the_units_verify(self):
        # The units are checked inside the package's own tree, beside the host's system units,
        # so that their programs are the packaged ones.
        units = os.path.join(self.root, "lib", "systemd", "system")
        for host in ("/lib/systemd/system", "/usr/lib/systemd/system"):
            if os.path.isdir(host):
                for name in os.listdir(host):
                    if not os.path.lexists(os.path.join(units, name)):
                        subprocess.run(["cp", "-a", os.path.join(host, name), units], check=True)
                break
        for unit in ("corvane.service", "corvane@survival.service"):
            with self.subTest(unit=unit):
                # man:corvane(1) is looked for in the package by the documentation test.
                verified = run(SYSTEMD_ANALYZE, "verify", "--man=no", "--root=" + self.root, unit)
                self.assertEqual((verified.returncode, verified.stderr), (0, ""), verified.stdout)
        with open(os.path.join(units, "corvane@.service")) as f:
            template = f.read()
        for line in ("WorkingDirectory=/var/lib/corvane/%i", "StateDirectory=corvane/%i",
                     "ExecCondition=/usr/share/corvane/check-config /etc/corvane/%i.yml"):
            self.assertIn("\n" + line + "\n", template)

    def test_the_service_waits_for_the_operators_own_config(self):
        check = os.path.join(self.share, "check-config")
        with open(os.path.join(self.share, "config.example.yml")) as f:
            example = f.read()
        with open(os.path.join(SOURCE, "config.example.yml")) as f:
            demo = f.read()
        own = example.replace('password: ""', 'password: "s3cret"')
        folder = self.enterContext(tempfile.TemporaryDirectory())
        cases = [
            ("absent", None, 1, "does not exist. Make it from "),
            ("the package's example", example, 1, "is still the package's example. Set rcon."),
            ("the demo's", demo, 1, "still holds the demo's RCON password. Set rcon.password"),
            ("the demo's, unquoted", "rcon:\n  password: corvane-demo\n", 1, "demo's RCON"),
            ("the operator's own", own, 0, None),
            ("a password that only begins like the demo's", "rcon:\n  password: corvane-demo2\n",
             0, None),
        ]
        for name, content, status, message in cases:
            with self.subTest(config=name):
                path = os.path.join(folder, "survival.yml")
                if content is None:
                    if os.path.exists(path):
                        os.remove(path)
                else:
                    with open(path, "w") as f:
                        f.write(content)
                checked = run(check, path)
                self.assertEqual(checked.returncode, status, checked.stderr)
                if message is None:
                    self.assertEqual(checked.stderr, "")
                else:
                    self.assertIn(message, checked.stderr)
                    self.assertTrue(checked.stderr.startswith("corvane: " + path), checked.stderr)
                    # An instance may not be enabled yet.
                    self.assertTrue(checked.stderr.endswith(
                        "then: sudo systemctl enable --now corvane@survival\n"), checked.stderr)

    def test_setup_workdir_refuses_names_that_are_not_plain(self):
        for name in ("../etc", "a b", "config", "x/y"):
            with self.subTest(name=name):
                refused = run(os.path.join(self.share, "setup-workdir"), name)
                self.assertEqual(refused.returncode, 2, refused.stdout + refused.stderr)
                self.assertIn("a name is letters, digits", refused.stderr)


@unittest.skipUnless(SOURCE and PROMTOOL, "CORVANE_SOURCE_DIR or promtool missing")
class RulesTest(unittest.TestCase):
    RULES = os.path.join(SOURCE, "packaging", "monitoring", "prometheus-rules.yml")

    def test_the_rules_check_and_fire_when_they_should(self):
        checked = run(PROMTOOL, "check", "rules", self.RULES)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        # Each alert fires after its time and not before: one series per case, one sample a
        # minute (up for the first minute, then down).
        tests = textwrap.dedent("""\
            rule_files: [%s]
            evaluation_interval: 1m
            tests:
              - interval: 1m
                input_series:
                  - series: 'corvane_up{instance="a:9940", job="corvane"}'
                    values: '1 0 0 0'
                  - series: 'corvane_tps{instance="a:9940", job="corvane"}'
                    values: '20 14 14 14 14'
                  - series: 'up{instance="a:9940", job="corvane"}'
                    values: '1 0 0 0'
                alert_rule_test:
                  - {eval_time: 1m, alertname: GameServerDown, exp_alerts: []}
                  - eval_time: 2m
                    alertname: GameServerDown
                    exp_alerts:
                      - exp_labels: {severity: critical, instance: "a:9940", job: corvane}
                        exp_annotations:
                          summary: "The game server watched by a:9940 is offline"
                          description: "Corvane at a:9940 has not reached its game server over RCON for a minute."
                  - {eval_time: 2m, alertname: GameServerLowTps, exp_alerts: []}
                  - eval_time: 3m
                    alertname: GameServerLowTps
                    exp_alerts:
                      - exp_labels: {severity: warning, instance: "a:9940", job: corvane}
                        exp_annotations:
                          summary: "TPS of the game server watched by a:9940 is 14"
                          description: "The game server has run below 15 ticks per second for two minutes."
                  - {eval_time: 1m, alertname: CorvaneUnreachable, exp_alerts: []}
                  - eval_time: 2m
                    alertname: CorvaneUnreachable
                    exp_alerts:
                      - exp_labels: {severity: critical, instance: "a:9940", job: corvane}
                        exp_annotations:
                          summary: "Corvane at a:9940 cannot be scraped"
                          description: "Prometheus has not reached the metrics endpoint of a:9940 for a minute: Corvane is stopped, or metrics.address is not where Prometheus looks."
            """) % self.RULES
        folder = self.enterContext(tempfile.TemporaryDirectory())
        path = os.path.join(folder, "rules_test.yml")
        with open(path, "w") as f:
            f.write(tests)
        tested = run(PROMTOOL, "test", "rules", path)
        self.assertEqual(tested.returncode, 0, tested.stdout + tested.stderr)


if __name__ == "__main__":
    unittest.main()
