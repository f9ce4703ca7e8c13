"""scripts/check-includes on a small tree of its own: an include the wrong way, or a file in a
folder it does not know, fails it with the line named; the includes the layering allows pass."""

import os
import pathlib
import subprocess
import tempfile
import unittest

SOURCE = os.environ.get("CORVANE_SOURCE_DIR", "")


@unittest.skipUnless(SOURCE, "CORVANE_SOURCE_DIR missing")
class CheckIncludesTest(unittest.TestCase):
    def check(self, path, include):
        """Runs the script on a tree holding one file, `path`, that includes `include`."""
        with tempfile.TemporaryDirectory() as root:
            file = pathlib.Path(root, path)
            file.parent.mkdir(parents=True)
            file.write_text(f'#pragma once\n#include "{include}"\n', encoding="utf-8")
            (pathlib.Path(root) / "tools").mkdir(exist_ok=True)
            return subprocess.run([os.path.join(SOURCE, "scripts/check-includes"), root],
                                  capture_output=True, text=True, timeout=60)

    def test_refuses_an_include_the_wrong_way(self):
        cases = [
            ("src/common/a.h", "config/config.h", "common/ must not include config/config.h"),
            ("src/store/a.cpp", "monitor/sampler.h", "store/ must not include monitor/sampler.h"),
            ("src/web/a.cpp", "monitor/live_status.h",
             "web/ must not include monitor/live_status.h"),
            ("src/monitor/a.cpp", "web/router.h", "monitor/ must not include web/router.h"),
            ("src/monitor/notify/a.cpp", "monitor/sampler.h",
             "monitor/notify/ must not include monitor/sampler.h"),
            ("src/store/a.cpp", "monitor/notify/notifier.h",
             "store/ must not include monitor/notify/notifier.h"),
            ("src/control/a.cpp", "web/router.h", "control/ must not include web/router.h"),
            ("src/metrics/a.cpp", "cli/subcommands.h",
             "metrics/ must not include cli/subcommands.h"),
            ("tools/gamesim/a.cpp", "monitor/sampler.h",
             "tools/gamesim/ must not include monitor/sampler.h"),
            ("src/newfolder/a.cpp", "common/log.h", "its folder has no place in the layering"),
        ]
        for path, include, message in cases:
            with self.subTest(path=path, include=include):
                result = self.check(path, include)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn(message, result.stdout)
                self.assertTrue(result.stdout.startswith(path), result.stdout)

    def test_passes_the_includes_the_layering_allows(self):
        cases = [
            ("src/monitor/a.cpp", "monitor/notify/notifier.h"),
            ("src/monitor/notify/a.cpp", "monitor/webhook_client.h"),
            ("src/web/a.cpp", "store/history_store.h"),
            ("src/cli/a.cpp", "control/commands.h"),
            ("tools/gamesim/a.cpp", "rcon/packet.h"),
            ("src/main.cpp", "cli/subcommands.h"),
        ]
        for path, include in cases:
            with self.subTest(path=path, include=include):
                result = self.check(path, include)
                self.assertEqual(result.returncode, 0, result.stdout)


if __name__ == "__main__":
    unittest.main()
