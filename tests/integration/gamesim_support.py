"""Helpers for the tests that drive tools/gamesim: start it on a free loopback port, steer it
through its control lines, and speak Source RCON to it directly."""

import os
import queue
import re
import socket
import struct
import subprocess
import threading
import time

PASSWORD = "corvane-demo"
SERVERDATA_AUTH = 3
SERVERDATA_EXECCOMMAND = 2


class LineReader:
    """Collects the lines of one stream of a child process on a thread of its own."""

    def __init__(self, stream):
        self.lines = []
        self._cond = threading.Condition()
        self._thread = threading.Thread(target=self._run, args=(stream,), daemon=True)
        self._thread.start()

    def _run(self, stream):
        for raw in stream:
            with self._cond:
                self.lines.append(raw.decode("utf-8", "replace").rstrip("\n"))
                self._cond.notify_all()

    def wait_for(self, pattern, timeout, start=0):
        """The index of the first line from `start` on that matches `pattern`; fails after
        `timeout` seconds."""
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for i in range(start, len(self.lines)):
                    if regex.search(self.lines[i]):
                        return i
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(
                        "no line matching %r within %ss; lines:\n%s"
                        % (pattern, timeout, "\n".join(self.lines[start:]))
                    )
                self._cond.wait(left)

    def wait_closed(self, timeout):
        """Returns once the stream has ended and every line of it is collected."""
        self._thread.join(timeout)
        if self._thread.is_alive():
            raise AssertionError("the stream did not end within %ss" % timeout)

    def snapshot(self):
        with self._cond:
            return list(self.lines)


class Gamesim:
    """One running simulator on 127.0.0.1; a context manager that stops it on exit."""

    def __init__(self, *args, port=0):
        binary = os.environ.get("GAMESIM_BIN")
        if not binary:
            raise RuntimeError("GAMESIM_BIN is not set")
        self.proc = subprocess.Popen(
            [binary, "--port", str(port), *args],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
        )
        self.out = LineReader(self.proc.stdout)
        self.log = LineReader(self.proc.stderr)
        first = self.out.lines[self.out.wait_for(r"^listening on ", 5)]
        self.port = int(first.rsplit(":", 1)[1])

    def control(self, line):
        """Sends one control line and waits for its acknowledgement."""
        start = len(self.out.snapshot())
        self.proc.stdin.write((line + "\n").encode())
        self.proc.stdin.flush()
        self.out.wait_for("^ok " + re.escape(line) + "$", 5, start)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait(5)
        for stream in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            stream.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def player_names(count):
    """`count` player names of 3 to 16 characters, every third with letters beyond ASCII, so
    that characters and bytes differ; none holds a comma."""
    accents = ["é", "Ø", "ß", "ж", "字", "ñ"]
    names = []
    for i in range(count):
        name = "P%d" % i + (accents[i // 3 % len(accents)] * 3 if i % 3 == 0 else "")
        names.append((name + "_abcdefghijklmn")[: 3 + i % 14] if len(name) < 3 + i % 14
                     else name[:16])
    return names


def players_file(directory, names):
    """A --players file of `names` in `directory`; gives its path."""
    path = os.path.join(directory, "players.txt")
    with open(path, "w", encoding="utf-8") as f:
        f.write("".join(name + "\n" for name in names))
    return path


def encode(packet_id, packet_type, body):
    payload = struct.pack("<ii", packet_id, packet_type) + body + b"\0\0"
    return struct.pack("<i", len(payload)) + payload


class RawClient:
    """A Source RCON client that shows the bytes: for the fault options a ready-made client
    would hide."""

    def __init__(self, port, timeout=5):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.buffer = b""

    def send(self, packet_id, packet_type, body):
        self.sock.sendall(encode(packet_id, packet_type, body.encode()))

    def recv_some(self):
        data = self.sock.recv(4096)
        if not data:
            raise EOFError("the server closed the connection")
        return data

    def read(self):
        """(id, type, body) of the next whole packet."""
        while len(self.buffer) < 4 or len(self.buffer) < 4 + struct.unpack("<i", self.buffer[:4])[0]:
            self.buffer += self.recv_some()
        size = struct.unpack("<i", self.buffer[:4])[0]
        packet, self.buffer = self.buffer[: 4 + size], self.buffer[4 + size :]
        packet_id, packet_type = struct.unpack("<ii", packet[4:12])
        return packet_id, packet_type, packet[12:-2].decode("utf-8")

    def login(self, password=PASSWORD, packet_id=7):
        self.send(packet_id, SERVERDATA_AUTH, password)
        return self.read()

    def command(self, text, packet_id=8):
        self.send(packet_id, SERVERDATA_EXECCOMMAND, text)
        return self.read()

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
