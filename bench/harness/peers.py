"""The processes a benchmark runs against, all on 127.0.0.1: Corvane in a working directory of
its own, nginx on the same public/ folder, and the simulated game server. Each is pinned to the
server CPUs, and each can be read for its memory and CPU time through /proc."""

import os
import shutil
import socket
import subprocess
import time

BENCH = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ROOT = os.path.dirname(BENCH)
RCON_PASSWORD = "bench-password"
# A first start on gen_history's file folds its year into the rollups and sessions (about 30 s).
START_TIMEOUT = 120


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def pinned(cpus, argv):
    """`argv` run on `cpus`; on every CPU this process may use when `cpus` is None."""
    if cpus is None:
        return argv
    return ["taskset", "-c", ",".join(map(str, cpus))] + argv


class Peer:
    """One running process; a context manager that ends it on exit."""

    def __init__(self, name, argv, port=None, cwd=None, log=None):
        self.name = name
        self.port = port
        self._log = open(log, "wb") if log else subprocess.DEVNULL
        self.proc = subprocess.Popen(
            argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=self._log, stderr=self._log
        )
        if port is not None:
            self._wait_for_port()

    def _wait_for_port(self):
        deadline = time.monotonic() + START_TIMEOUT
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError("%s exited with status %d at start"
                                   % (self.name, self.proc.returncode))
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("%s did not listen on port %d within %d s"
                           % (self.name, self.port, START_TIMEOUT))

    @property
    def pid(self):
        return self.proc.pid

    def _status_kib(self, field):
        with open("/proc/%d/status" % self.pid) as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
        raise RuntimeError("no %s in /proc/%d/status" % (field, self.pid))

    def rss_kib(self):
        return self._status_kib("VmRSS")

    def peak_rss_kib(self):
        return self._status_kib("VmHWM")

    def reset_peak_rss(self):
        """Makes the peak resident size start again from the present one."""
        with open("/proc/%d/clear_refs" % self.pid, "w") as f:
            f.write("5")

    def descriptor_limit(self):
        """The process's soft limit of open files."""
        with open("/proc/%d/limits" % self.pid) as f:
            for line in f:
                if line.startswith("Max open files"):
                    return int(line.split()[3])
        raise RuntimeError("no open-files limit in /proc/%d/limits" % self.pid)

    def exited(self):
        """Why the process is gone, or None while it runs."""
        if self.proc.poll() is None:
            return None
        return "%s exited with status %d" % (self.name, self.proc.returncode)

    def cpu_seconds(self):
        """User and system time of all the process's threads so far."""
        with open("/proc/%d/stat" % self.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=10)
        if self._log is not subprocess.DEVNULL:
            self._log.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def make_workdir(path, history, extra_files):
    """A working directory for Corvane: config.yml is written by start_corvane; data/history.db
    is a copy of `history`; public/ is a copy of the project's public/ plus `extra_files`
    (name -> bytes). Readable by all, since nginx's workers may run as another user."""
    os.makedirs(os.path.join(path, "data"))
    shutil.copyfile(history, os.path.join(path, "data", "history.db"))
    public = os.path.join(path, "public")
    shutil.copytree(os.path.join(ROOT, "public"), public, symlinks=False)
    for name, data in extra_files.items():
        with open(os.path.join(public, name), "wb") as f:
            f.write(data)
    for folder, _, _ in os.walk(path):
        os.chmod(folder, 0o755)
    return public


def start_gamesim(build, cpus):
    port = free_port()
    argv = [os.path.join(build, "gamesim"), "--port", str(port), "--password", RCON_PASSWORD]
    return Peer("gamesim", pinned(cpus, argv), port=port)


def start_corvane(build, workdir, rcon_port, cpus, max_connections=0, metrics=False):
    """Corvane with one event-loop thread per server CPU (a setting older builds ignore), and
    `max_connections` open at once (0: Corvane's own default from its descriptor limit). With
    `cpus` None it runs free on every CPU with its default of one event loop per CPU. With
    `metrics`, it also serves /metrics on the port the Peer gives as metrics_port."""
    port = free_port()
    metrics_port = free_port() if metrics else None
    with open(os.path.join(workdir, "config.yml"), "w") as f:
        f.write(
            "web:\n  host: \"127.0.0.1\"\n  port: %d\n  threads: %d\n  maxConnections: %d\n"
            "rcon:\n  host: \"127.0.0.1\"\n  port: %d\n  password: \"%s\"\n"
            "server_info:\n  name: \"Corvane bench\"\n  address: \"play.example.org\"\n"
            "  website: \"https://example.org\"\n  description: \"A simulated game server\"\n"
            % (port, 0 if cpus is None else len(cpus), max_connections, rcon_port, RCON_PASSWORD)
        )
        if metrics_port:
            f.write("metrics:\n  address: \"127.0.0.1:%d\"\n" % metrics_port)
    argv = pinned(cpus, [os.path.join(build, "corvane")])
    corvane = Peer("corvane", argv, port=port, cwd=workdir, log=os.path.join(workdir, "corvane.log"))
    corvane.metrics_port = metrics_port
    return corvane


def start_nginx(prefix, root, cpus):
    """nginx with one worker per server CPU; with `cpus` None, free on every CPU with one worker
    per CPU ("auto", as Debian's own configuration has it)."""
    port = free_port()
    os.makedirs(prefix, exist_ok=True)
    with open(os.path.join(BENCH, "nginx.conf.in")) as f:
        conf = f.read()
    for name, value in {"WORKERS": "auto" if cpus is None else len(cpus), "PREFIX": prefix, "PORT": port, "ROOT": root}.items():
        conf = conf.replace("@%s@" % name, str(value))
    conf_path = os.path.join(prefix, "nginx.conf")
    with open(conf_path, "w") as f:
        f.write(conf)
    argv = ["nginx", "-p", prefix, "-e", os.path.join(prefix, "error.log"), "-c", conf_path]
    return Peer("nginx", pinned(cpus, argv), port=port, log=os.path.join(prefix, "nginx.out"))
