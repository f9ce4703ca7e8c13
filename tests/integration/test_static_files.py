"""The static pages of the built binary over a real socket, fetched with curl: the index page,
conditional requests, a resumed download, a file changed on disk, and a 1 GiB file sent without
the process's memory growing."""

import os
import subprocess
import tempfile
import unittest

from monitor_support import Corvane, config_text, free_port

CORVANE_BIN = os.environ.get("CORVANE_BIN", "")
HUNDRED = b"0123456789" * 10


def curl(*args):
    """Runs curl with a bounded time and gives its --write-out text."""
    result = subprocess.run(
        ["curl", "--silent", "--show-error", "--noproxy", "*", "--max-time", "60", *args],
        capture_output=True, timeout=90,
    )
    if result.returncode != 0:
        raise AssertionError("curl %s failed: %s" % (args, result.stderr.decode()))
    return result.stdout.decode()


def peak_kib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise AssertionError("no VmHWM for process %d" % pid)


@unittest.skipUnless(CORVANE_BIN, "CORVANE_BIN is not set")
class StaticFilesTest(unittest.TestCase):
    def setUp(self):
        self.port = free_port()
        self.corvane = self.enterContext(Corvane(config_text(web_port=self.port)))
        self.corvane.wait_listening(self.port)
        self.public = os.path.join(self.corvane.dir, "public")
        self.base = "http://127.0.0.1:%d" % self.port

    def put(self, name, content):
        with open(os.path.join(self.public, name), "wb") as f:
            f.write(content)

    def test_pages_conditional_requests_and_a_resumed_download(self):
        self.put("index.html", b"<h1>first</h1>\n")
        self.put("hundred.txt", HUNDRED)
        with tempfile.TemporaryDirectory() as local:
            page = os.path.join(local, "page")
            self.assertEqual(
                curl("--output", page, "--write-out", "%{http_code} %{content_type}",
                     self.base + "/"),
                "200 text/html; charset=utf-8")
            with open(page, "rb") as f:
                self.assertEqual(f.read(), b"<h1>first</h1>\n")

            # A copy newer than the file on the server is not fetched again.
            self.assertEqual(
                curl("--time-cond", page, "--output", os.path.join(local, "again"),
                     "--write-out", "%{http_code}", self.base + "/"),
                "304")
            self.assertFalse(os.path.exists(os.path.join(local, "again")))

            # An interrupted download continues where it stopped.
            part = os.path.join(local, "part")
            with open(part, "wb") as f:
                f.write(HUNDRED[:40])
            self.assertEqual(
                curl("--continue-at", "-", "--output", part, "--write-out", "%{http_code}",
                     self.base + "/hundred.txt"),
                "206")
            with open(part, "rb") as f:
                self.assertEqual(f.read(), HUNDRED)

        self.put("index.html", b"<h1>second</h1>\n")
        self.assertEqual(curl(self.base + "/"), "<h1>second</h1>\n")

    def test_a_large_file_is_sent_without_the_memory_growing(self):
        size = 1 << 30
        with open(os.path.join(self.public, "large.bin"), "wb") as f:
            f.truncate(size)  # sparse: no disk space, no disk time
        before = peak_kib(self.corvane.proc.pid)
        self.assertEqual(
            curl("--output", "/dev/null", "--write-out", "%{http_code} %{size_download}",
                 self.base + "/large.bin"),
            "200 %d" % size)
        grown = peak_kib(self.corvane.proc.pid) - before
        self.assertLess(grown, 64 * 1024, "peak memory grew by %d KiB" % grown)


if __name__ == "__main__":
    unittest.main()
