"""Measures Corvane against the reference tools on this machine and prints the table of figures.
Started by bench/run, which builds everything first; see bench/run for the options."""

import argparse
import json
import os
import re
import resource
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

import measure
import peers
import statements
from report import Figure, percentile, render

MIB = 1024 * 1024
DAYS = 365
START = "2099-01-01"  # after the present, so the samples Corvane adds while it runs stay apart
POINTS = {  # query time texts at the start, the middle and the end of the year
    "start": "2099/01/01 00:10:00",
    "middle": "2099/07/02 12:00:00",
    "end": "2099/12/31 23:50:00",
}
BEFORE_YEAR = "2098/12/31 23:59:59"
LAST_SAMPLE = "2099/12/31 23:59:50"


class Settings:
    def __init__(self, quick):
        self.runs = 3
        self.wrk_seconds = 2 if quick else 5
        self.lookups = 300 if quick else 2000
        self.pages = 200 if quick else 1000
        self.later_runs = 1 if quick else 3
        self.paging_seconds = 3 if quick else 10
        self.idle_seconds = 20 if quick else 60


def progress(text):
    print("bench: " + text, file=sys.stderr, flush=True)


def storage_text(query_text):
    return query_text.replace("/", "-")


def tool_version(argv, pattern):
    result = subprocess.run(argv, capture_output=True, text=True, timeout=10)
    match = re.search(pattern, result.stdout + result.stderr)
    return match.group(1) if match else "unknown"


def machine_lines(settings, server_cpus, client_cpus, history, load_before):
    model = "unknown CPU"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    commit = subprocess.run(["git", "-C", peers.ROOT, "describe", "--always", "--dirty"],
                            capture_output=True, text=True).stdout.strip()
    return [
        "Corvane %s, %s" % (commit or "(no git)", time.strftime("%Y-%m-%d %H:%M")),
        "Machine: %d cores, %d of them for this run (%s), Linux %s" % (
            os.cpu_count(), len(os.sched_getaffinity(0)), model, os.uname().release),
        "Servers on CPUs %s, load generators on CPUs %s; load average before the run %.1f" % (
            server_cpus, client_cpus, load_before),
        "References: nginx %s, sqlite3 CLI %s, wrk %s" % (
            tool_version(["nginx", "-v"], r"nginx/(\S+)"),
            tool_version(["sqlite3", "--version"], r"^(\S+)"),
            tool_version(["wrk", "-v"], r"wrk (\S+)")),
        "History: %d days of 10-s samples, %.0f MiB" % (DAYS, os.path.getsize(history) / MIB),
        "Each figure is the median of %d runs (\"later than\": %d; idle: one window)" % (
            settings.runs, settings.later_runs),
    ]


def ensure_history(build):
    """The one-year file, made once per build folder by gen_history."""
    path = os.path.join(build, "bench-history-%s-%dd.db" % (START, DAYS))
    if not os.path.exists(path):
        start = time.monotonic()
        subprocess.run([os.path.join(build, "gen_history"), "--start", START, "--days", str(DAYS),
                        path], check=True, timeout=600)
        print("gen_history: %d days in %.1f s" % (DAYS, time.monotonic() - start), file=sys.stderr)
    return path


def wait_for_log(path, text, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        with open(path, errors="replace") as f:
            if text in f.read():
                return
        time.sleep(0.2)
    raise RuntimeError("no %r in %s within %d s" % (text, path, timeout))


def present_samples(db):
    """Samples stored before the generated year: those Corvane's sampler adds."""
    with sqlite3.connect(db, timeout=10) as connection:
        return connection.execute("SELECT count(*) FROM data WHERE time_index < ?",
                                  (START,)).fetchone()[0]


def idle(corvane, workdir, settings):
    wait_for_log(os.path.join(workdir, "corvane.log"), "[INFO] RCON connection success", 30)
    time.sleep(11)  # past the first poll and the first sample
    db = os.path.join(workdir, "data", "history.db")
    samples = present_samples(db)
    corvane.reset_peak_rss()
    cpu, start = corvane.cpu_seconds(), time.monotonic()
    time.sleep(settings.idle_seconds)
    cpu_share = (corvane.cpu_seconds() - cpu) / (time.monotonic() - start) * 100
    rss = corvane.peak_rss_kib() / 1024
    stored = present_samples(db) - samples
    if stored < settings.idle_seconds // 10 - 1:
        raise RuntimeError("Corvane stored only %d samples while idle" % stored)
    window = "%d s connected to gamesim, %d samples stored" % (settings.idle_seconds, stored)
    return [
        Figure("idle peak RSS", "MiB", [rss], "Largest resident memory over %s." % window,
               target="< 8 MiB", met=lambda v, _: v < 8),
        Figure("idle CPU", "% of a core", [cpu_share], "CPU time of all threads over %s." % window,
               target="< 0.5 %", met=lambda v, _: v < 0.5),
    ]


def throughput(name, corvane_url, nginx_url, settings, cpus, meaning):
    ours, theirs = [], []
    for url in (corvane_url, nginx_url):
        measure.wrk_requests_per_second(url, 1, cpus)  # warm up
    for _ in range(settings.runs):
        ours.append(measure.wrk_requests_per_second(corvane_url, settings.wrk_seconds, cpus))
        theirs.append(measure.wrk_requests_per_second(nginx_url, settings.wrk_seconds, cpus))
    return Figure(name, "req/s", ours, meaning, "nginx", theirs, target=">= 0.8 x nginx",
                  met=lambda v, r: v >= 0.8 * r)


def static_and_info(corvane, nginx, public, settings, cpus):
    page = os.path.getsize(os.path.join(public, "index.html"))
    _, info = measure.http_latencies_us(corvane.port, "/api/?type=server_info", 1)
    with open(os.path.join(public, "bench-server-info.json"), "wb") as f:
        f.write(info)
    c, n = "http://127.0.0.1:%d" % corvane.port, "http://127.0.0.1:%d" % nginx.port
    return [
        throughput("static index.html (%.1f KB)" % (page / 1000), c + "/", n + "/", settings, cpus,
                   "wrk, 64 keep-alive connections, the dashboard's page: requests per second."),
        throughput("static 1 MiB file", c + "/bench-1m.bin", n + "/bench-1m.bin", settings, cpus,
                   "The same for a 1 MiB file: mostly the cost of moving bytes."),
        throughput("server_info API", c + "/api/?type=server_info", n + "/bench-server-info.json",
                   settings, cpus, "/api/?type=server_info against nginx sending the same %d bytes "
                   "as a file: the ceiling for any dynamic answer." % len(info)),
    ]


def latency_figures(name, ours, theirs, reference, target_p50, meaning):
    """A p50 and a p99 figure from per-run lists of microseconds."""
    figures = []
    for label, fraction in (("p50", 0.5), ("p99", 0.99)):
        has_target = target_p50 and label == "p50"
        figures.append(Figure(
            "%s %s" % (name, label), "µs", [percentile(run, fraction) for run in ours],
            meaning if label == "p50" else "The 99th percentile of the same requests.", reference,
            [percentile(run, fraction) for run in theirs],
            target="< 1 ms" if has_target else "",
            met=(lambda v, _: v < 1000) if has_target else None))
    return figures


def detailed(corvane, db, settings, cpus):
    figures = []
    for point, when in POINTS.items():
        sql = statements.detailed(storage_text(when))
        measure.require_index_search(db, sql)
        target = "/api/?type=detailed_info&time=" + when.replace(" ", "+")
        ours, theirs = [], []
        for _ in range(settings.runs):
            times, body = measure.http_latencies_us(corvane.port, target, settings.lookups)
            ours.append(times)
            with measure.SqliteSession(db, cpus) as session:
                times, rows = session.latencies_us(sql, settings.lookups, reopen=True)
                theirs.append(times)
        answer, row = json.loads(body)["data"], json.loads(rows)[0]
        if answer["time"] != row["time_index"].replace(" ", "T") + "Z":
            raise RuntimeError("detailed_info at %s: %r, sqlite3: %r" % (when, answer, row))
        figures += latency_figures(
            "detailed_info, %s of year" % point, ours, theirs, "sqlite3 CLI", True,
            "One request at a time on a keep-alive connection, sample after %s; the reference "
            "opens the file and runs the same indexed query through a pipe." % when)
    return figures


def earlier_pages(corvane, db, build, settings, server_cpus, client_cpus):
    commands = ["earlier than " + when for when in POINTS.values()]
    ours = [[] for _ in POINTS]
    for _ in range(settings.runs):
        for i, replies in enumerate(measure.ws_latencies(build, corvane.port, commands,
                                                         settings.pages, client_cpus)):
            if any(samples != 60 for _, _, samples in replies):
                raise RuntimeError("%r did not answer 60 samples" % commands[i])
            ours[i].append([micros for micros, _, _ in replies])
    figures = []
    for i, (point, when) in enumerate(POINTS.items()):
        sql = statements.earlier(storage_text(when))
        measure.require_index_search(db, sql)
        theirs = []
        for _ in range(settings.runs):
            with measure.SqliteSession(db, server_cpus) as session:
                theirs.append(session.latencies_us(sql, settings.pages, reopen=False)[0])
        figures += latency_figures(
            "earlier than, %s of year" % point, ours[i], theirs, "sqlite3 CLI", False,
            "One WebSocket asking for the 60 samples before %s, one command at a time; the "
            "reference keeps one connection open and runs the same query." % when)
    return figures


def later_whole_year(corvane, db, build, settings, server_cpus, client_cpus):
    seconds, peaks = [], []
    for _ in range(settings.later_runs):
        corvane.reset_peak_rss()
        (reply,), = measure.ws_latencies(build, corvane.port, ["later than " + BEFORE_YEAR], 1,
                                         client_cpus)
        peaks.append(corvane.peak_rss_kib() / 1024)
        seconds.append(reply[0] / 1e6)
    _, size, samples = reply
    sql = statements.later(storage_text(BEFORE_YEAR))
    cli = [measure.sqlite_full_output(db, sql, server_cpus) for _ in range(settings.later_runs)]
    _, cli_size, cli_rows, cli_peak_kib = cli[0]
    if samples != cli_rows:
        raise RuntimeError("later than: Corvane sent %d samples, sqlite3 %d" % (samples, cli_rows))
    return [
        Figure("later than, whole year", "s", seconds,
               "Time to the last byte of one reply of %d samples (%.0f MiB); the reference writes "
               "the same rows as JSON (%.0f MiB)." % (samples, size / MIB, cli_size / MIB),
               "sqlite3 -json", [c[0] for c in cli], target="<= 2 x sqlite3",
               met=lambda v, r: v <= 2 * r),
        Figure("later than, peak RSS", "MiB", peaks,
               "Corvane's largest resident memory while answering it, against the reply's size "
               "(sqlite3 -json peaked at %.0f MiB)." % (cli_peak_kib / 1024),
               "reply size", [size / MIB], target="< 2 x reply", met=lambda v, r: v < 2 * r),
    ]


def paging(corvane, build, settings, cpus, clients=1000):
    rates, peaks = [], []
    for _ in range(settings.runs):
        corvane.reset_peak_rss()
        rates.append(measure.ws_paging_replies_per_second(
            build, corvane.port, clients, settings.paging_seconds, POINTS["start"], LAST_SAMPLE,
            cpus))
        peaks.append(corvane.peak_rss_kib() / 1024)
    return [
        Figure("%d clients paging" % clients, "replies/s", rates,
               "%d WebSockets at once, each walking back 60 samples per command from a random "
               "time, for %d s." % (clients, settings.paging_seconds)),
        Figure("%d clients, peak RSS" % clients, "MiB", peaks,
               "Corvane's largest resident memory meanwhile (%d threads and SQLite connections)."
               % clients),
    ]


def split_cpus():
    cpus = sorted(os.sched_getaffinity(0))
    half = max(1, len(cpus) // 2)
    return cpus[:half], cpus[half:] or cpus


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", required=True, help="the Release build folder")
    parser.add_argument("--quick", action="store_true", help="shorter runs, same figures")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    settings = Settings(args.quick)
    server_cpus, client_cpus = split_cpus()
    # 1000 WebSockets need more descriptors than the usual soft limit, on both ends.
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    history = ensure_history(build)
    work = tempfile.mkdtemp(prefix="corvane-bench-")
    try:
        public = peers.make_workdir(work, history, {"bench-1m.bin": os.urandom(MIB)})
        db = os.path.join(work, "data", "history.db")
        figures = []
        # Other work on the machine skews every figure; the table says how busy it was.
        load_before = os.getloadavg()[0]
        started = time.monotonic()
        with peers.start_gamesim(build, server_cpus) as sim, \
                peers.start_corvane(build, work, sim.port, server_cpus) as corvane:
            # Idle first, while the process has served nothing; its rows go last in the table.
            progress("idle, %d s" % settings.idle_seconds)
            idle_figures = idle(corvane, work, settings)
            with peers.start_nginx(os.path.join(work, "nginx"), public, server_cpus) as nginx:
                progress("static files and server_info against nginx")
                figures += static_and_info(corvane, nginx, public, settings, client_cpus)
            progress("detailed_info against the sqlite3 CLI")
            figures += detailed(corvane, db, settings, server_cpus)
            progress("WebSocket feed against the sqlite3 CLI")
            figures += earlier_pages(corvane, db, build, settings, server_cpus, client_cpus)
            figures += later_whole_year(corvane, db, build, settings, server_cpus, client_cpus)
            progress("1000 WebSocket clients")
            figures += paging(corvane, build, settings, client_cpus)
        figures += idle_figures
        lines = machine_lines(settings, server_cpus, client_cpus, history, load_before)
        lines.append("Measured in %.0f s" % (time.monotonic() - started))
        print(render(figures, lines))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
