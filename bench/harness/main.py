"""Measures Corvane against the reference tools on this machine and prints the table of figures.
Started by bench/run, which builds everything first; see bench/run for the options."""

import argparse
import datetime
import json
import math
import os
import re
import resource
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

import measure
import memory
import peers
import statements
from report import Figure, percentile, render

sys.path.insert(0, os.path.join(peers.ROOT, "tests", "soak"))
from source_attacks import LOG_LIMIT, SourceAttacks  # noqa: E402

MIB = 1024 * 1024
DAYS = 365
TEXT_FORM = "%Y/%m/%d %H:%M:%S"


def year_start(today):
    """The first day of the month 13 months back: the year ends a month or more before today,
    and the file, named by its start, is made again only once a month."""
    months = today.year * 12 + today.month - 1 - 13
    return datetime.datetime(months // 12, months % 12 + 1, 1)


# The year lies in the past; the samples Corvane adds while it runs come after it, so every read
# compared with the sqlite3 CLI or counted is bounded to the year.
YEAR_START = year_start(datetime.datetime.now(datetime.timezone.utc).date())
YEAR_END = YEAR_START + datetime.timedelta(days=DAYS)
START = YEAR_START.date().isoformat()
POINTS = {  # query time texts at the start, the middle and the end of the year
    "start": (YEAR_START + datetime.timedelta(minutes=10)).strftime(TEXT_FORM),
    "middle": (YEAR_START + datetime.timedelta(days=DAYS / 2)).strftime(TEXT_FORM),
    "end": (YEAR_END - datetime.timedelta(minutes=10)).strftime(TEXT_FORM),
}
BEFORE_YEAR = (YEAR_START - datetime.timedelta(seconds=1)).strftime(TEXT_FORM)
LAST_SAMPLE = (YEAR_END - datetime.timedelta(seconds=10)).strftime(TEXT_FORM)
AFTER_YEAR = YEAR_END.strftime(TEXT_FORM)
LAST_DAY = (YEAR_END - datetime.timedelta(days=1)).date().isoformat()
TICK = 10  # seconds between samples
DASHBOARDS = 10000
IDLE_CONNECTIONS = 20000
WHOLE_YEAR_AT_ONCE = 8
# Open files wanted for Corvane and the load tools: the idle crowd with room to spare.
DESCRIPTORS = 1 << 16
# The dashboard page gives up on a poll after 15 s; so does each simulated one.
POLL_TIMEOUT = 15


class Settings:
    def __init__(self, quick):
        self.runs = 3
        self.wrk_seconds = 2 if quick else 5
        self.lookups = 300 if quick else 2000
        self.pages = 200 if quick else 1000
        self.later_runs = 1 if quick else 3
        self.paging_seconds = 3 if quick else 10
        self.idle_seconds = 20 if quick else 60
        self.crowd_seconds = 30 if quick else 60  # dashboards and idle connections held


def progress(text):
    print("bench: " + text, file=sys.stderr, flush=True)


def storage_text(query_text):
    return query_text.replace("/", "-")


def tool_version(argv, pattern):
    result = subprocess.run(argv, capture_output=True, text=True, timeout=10)
    match = re.search(pattern, result.stdout + result.stderr)
    return match.group(1) if match else "unknown"


def machine_lines(settings, server_cpus, client_cpus, history, load_before, descriptors):
    model = "unknown CPU"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    commit = subprocess.run(["git", "-C", peers.ROOT, "describe", "--always", "--dirty"],
                            capture_output=True, text=True).stdout.strip()
    limit, raised = descriptors
    return [
        "Corvane %s, %s" % (commit or "(no git)", time.strftime("%Y-%m-%d %H:%M")),
        "Machine: %d cores, %d of them for this run (%s), Linux %s" % (
            os.cpu_count(), len(os.sched_getaffinity(0)), model, os.uname().release),
        "Servers on CPUs %s, load generators on CPUs %s (the static files and server_info also "
        "unpinned: servers and wrk free on every CPU); load average before the run %.1f" % (
            cpu_list(server_cpus), cpu_list(client_cpus), load_before),
        "Open files allowed to Corvane and to each load tool: %d%s" % (
            limit, "" if raised else " (the hard limit here; raising it needs CAP_SYS_RESOURCE)"),
        "References: nginx %s, sqlite3 CLI %s, wrk %s" % (
            tool_version(["nginx", "-v"], r"nginx/(\S+)"),
            tool_version(["sqlite3", "--version"], r"^(\S+)"),
            tool_version(["wrk", "-v"], r"wrk (\S+)")),
        "History: %d days of 10-s samples from %s, %.0f MiB" % (DAYS, START,
                                                                os.path.getsize(history) / MIB),
        "Each figure is the median of %d runs (\"later than\" whole year: %d; crowds and idle: "
        "one)" % (settings.runs, settings.later_runs),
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


def recent_history(build, work):
    """Two days of samples up to the start of today (UTC), so that the samples Corvane adds
    while it runs are the newest: the history a dashboard follows."""
    path = os.path.join(work, "recent.db")
    start = datetime.datetime.now(datetime.timezone.utc).date() - datetime.timedelta(days=2)
    subprocess.run([os.path.join(build, "gen_history"), "--start", start.isoformat(), "--days",
                    "2", path], check=True, timeout=120, stdout=subprocess.DEVNULL)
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
    """Samples stored after the generated year: those Corvane's sampler adds."""
    with sqlite3.connect(db, timeout=10) as connection:
        return connection.execute("SELECT count(*) FROM data WHERE time_index > ?",
                                  (storage_text(LAST_SAMPLE),)).fetchone()[0]


def year_samples(db):
    """Samples of the generated year."""
    with sqlite3.connect(db, timeout=10) as connection:
        return connection.execute("SELECT count(*) FROM data WHERE time_index <= ?",
                                  (storage_text(LAST_SAMPLE),)).fetchone()[0]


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


class Layout:
    """Where the servers and the load generators run: `server_cpus` and `client_cpus` (None:
    free on every CPU, the servers with their default of one worker or event loop per CPU), and
    wrk's threads, the same for both servers."""

    def __init__(self, name, server_cpus, client_cpus, wrk_threads):
        self.name = name
        self.server_cpus = server_cpus
        self.client_cpus = client_cpus
        self.wrk_threads = wrk_threads

    def text(self):
        if self.server_cpus is None:
            return ("servers and wrk (%d threads) free on every CPU, each server with one worker "
                    "per CPU" % self.wrk_threads)
        return "servers on CPUs %s, wrk (%d threads) on CPUs %s" % (
            cpu_list(self.server_cpus), self.wrk_threads, cpu_list(self.client_cpus))


def cpu_list(cpus):
    return ",".join(map(str, cpus))


# wrk's threads when it shares the CPUs with the servers, as a host runs without tuning.
UNPINNED_WRK_THREADS = 4
# What Corvane has to reach against nginx: (figure, ratio at 64 connections, at 1,024).
WEB_TARGETS = {"index": (1.2, 1.0), "1m": (1.0, 1.0), "info": (1.2, 1.2)}


def throughput(name, corvane_url, nginx_url, settings, layout, connections, target, meaning):
    """Corvane and nginx measured in turn, run after run, so that other work on the machine
    weighs on both alike; the meaning gives the spread of the runs' ratios."""
    ours, theirs = [], []

    def rate(url, seconds):
        return measure.wrk_requests_per_second(url, seconds, layout.client_cpus, connections,
                                               layout.wrk_threads)

    for url in (corvane_url, nginx_url):
        rate(url, 1)  # warm up
    for _ in range(settings.runs):
        ours.append(rate(corvane_url, settings.wrk_seconds))
        theirs.append(rate(nginx_url, settings.wrk_seconds))
    ratios = sorted(o / t for o, t in zip(ours, theirs))
    return [Figure("%s, %d connections, %s" % (name, connections, layout.name), "req/s", ours,
                   "%s; %s; the runs' ratios %.2f–%.2f." % (meaning, layout.text(), ratios[0],
                                                           ratios[-1]),
                   "nginx", theirs, target=">= %.1f x nginx" % target,
                   met=lambda v, r: v >= target * r)]


def static_and_info(corvane, nginx, public, settings, layout):
    page = os.path.getsize(os.path.join(public, "index.html"))
    _, info = measure.http_latencies_us(corvane.port, "/api/?type=server_info", 1)
    with open(os.path.join(public, "bench-server-info.json"), "wb") as f:
        f.write(info)
    c, n = "http://127.0.0.1:%d" % corvane.port, "http://127.0.0.1:%d" % nginx.port
    targets = [
        ("index", "static index.html (%.1f KB)" % (page / 1000), "/", "/",
         "the dashboard's page: requests per second"),
        ("1m", "static 1 MiB file", "/bench-1m.bin", "/bench-1m.bin",
         "a 1 MiB file: mostly the cost of moving bytes"),
        ("info", "server_info API", "/api/?type=server_info", "/bench-server-info.json",
         "/api/?type=server_info against nginx sending the same %d bytes as a file: the ceiling "
         "for any dynamic answer" % len(info)),
    ]
    figures = []
    for column, connections in enumerate((64, 1024)):
        for key, name, ours, theirs, what in targets:
            meaning = "wrk, %d keep-alive connections, %s" % (connections, what)
            target = WEB_TARGETS[key][column]
            figures += attempt(
                corvane, "%s, %d connections, %s" % (name, connections, layout.name),
                lambda: throughput(name, c + ours, n + theirs, settings, layout, connections,
                                   target, meaning))
    return figures


SCRAPES = 300
SCRAPE_CROWD = 5000


def scrape_times(corvane, layout):
    """A /metrics scrape with no client connected, then with SCRAPE_CROWD idle connections open
    to the web front (each a descriptor of the process)."""
    quiet, _ = measure.http_latencies_us(corvane.metrics_port, "/metrics", SCRAPES)
    crowd = []
    try:
        for _ in range(SCRAPE_CROWD):
            crowd.append(socket.create_connection(("127.0.0.1", corvane.port), timeout=10))
        time.sleep(1)  # every one accepted
        busy, _ = measure.http_latencies_us(corvane.metrics_port, "/metrics", SCRAPES)
    finally:
        for s in crowd:
            s.close()
    return [Figure("metrics scrape p50, %d connections open, %s" % (SCRAPE_CROWD, layout.name),
                   "µs",
                   [percentile(busy, 0.5)],
                   "GET /metrics one at a time, %d times, with %d idle connections open to the "
                   "web front, against the same with none open (p99 %.0f µs against %.0f µs)."
                   % (SCRAPES, SCRAPE_CROWD, percentile(busy, 0.99), percentile(quiet, 0.99)),
                   "no connection open", [percentile(quiet, 0.5)], target="<= 1.2 x none open",
                   met=lambda v, r: v <= 1.2 * r)]


def web_figures(build, work, public, settings, layout):
    """The static files and server_info on a Corvane and an nginx of their own in `layout`, then
    that Corvane's metrics scrapes."""
    progress("static files and server_info against nginx, %s" % layout.name)
    with peers.start_gamesim(build, layout.server_cpus) as sim, \
            peers.start_corvane(build, work, sim.port, layout.server_cpus,
                                metrics=True) as corvane:
        with peers.start_nginx(os.path.join(work, "nginx-" + layout.name), public,
                               layout.server_cpus) as nginx:
            figures = static_and_info(corvane, nginx, public, settings, layout)
        progress("metrics scrapes with and without %d connections open" % SCRAPE_CROWD)
        return figures + attempt(corvane, "metrics scrape", lambda: scrape_times(corvane, layout))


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


def year_range(corvane, db, settings, cpus):
    """The range read of the whole year in 500 buckets, answered from the hour rollup, against
    the sqlite3 CLI merging the raw rows into the same buckets."""
    target = "/api/?type=range&from=%s&to=%s&points=500" % (
        BEFORE_YEAR.replace(" ", "+"), AFTER_YEAR.replace(" ", "+"))
    ours, theirs = [], []
    for _ in range(settings.runs):
        times, body = measure.http_latencies_us(corvane.port, target, settings.lookups)
        ours.append(times)
    data = json.loads(body)["data"]
    width = data["bucket_seconds"]
    samples = sum(bucket["samples"] for bucket in data["buckets"])
    if data["source"] != "hour" or samples < DAYS * 86400 // TICK:
        raise RuntimeError("the year's range: %s buckets of %s, %d samples"
                           % (len(data["buckets"]), data["source"], samples))
    sql = ("SELECT (s - %d) / %d AS k, count(*), sum(online = 1), min(tps), avg(tps), max(tps), "
           "max(online_player), avg(online_player) FROM (SELECT CAST(strftime('%%s', time_index) "
           "AS INTEGER) AS s, * FROM data WHERE time_index <= '%s') GROUP BY k;"
           % (int((YEAR_START - datetime.timedelta(hours=1)).replace(
               tzinfo=datetime.timezone.utc).timestamp()), width, storage_text(LAST_SAMPLE)))
    for _ in range(settings.runs):
        with measure.SqliteSession(db, cpus) as session:
            theirs.append(session.latencies_us(sql, 1, reopen=False)[0])
    return latency_figures(
        "range, whole year in 500 buckets", ours, theirs, "sqlite3 CLI over the raw rows", False,
        "GET /api/?type=range for the year in at most 500 buckets, one request at a time; the "
        "reference merges the year's raw rows into the same buckets.")[:1] + [
        Figure("range, whole year in 500 buckets, target", "µs",
               [percentile(run, 0.99) for run in ours],
               "The same request's 99th percentile against its target.", target="< 200 ms",
               met=lambda v, _: v < 200_000)]


def start_fold(workdir):
    """Seconds from the start's first fold line to the listener's start line: the rows of a file
    written without rollups or sessions (gen_history's), folded into both."""
    with open(os.path.join(workdir, "corvane.log"), errors="replace") as f:
        log = f.read()
    stamps = re.findall(r"^(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d) \[INFO\] (Folding|Starting server)",
                        log, re.MULTILINE)
    first = next((t for t, what in stamps if what == "Folding"), None)
    served = next((t for t, what in stamps if what == "Starting server"), None)
    if not first or not served:
        raise RuntimeError("no fold in the log (was the file folded before?)")
    parse = lambda t: datetime.datetime.strptime(t, "%Y/%m/%d %H:%M:%S")
    seconds = (parse(served) - parse(first)).total_seconds()
    return [Figure("start: one-year file folded into rollups and sessions", "s", [seconds],
                   "From the first progress line to the listener's start line (1 s resolution).",
                   target="< 60 s", met=lambda v, _: v < 60)]


def dashboard_views(corvane, settings, cpus):
    """Each dashboard range and the Players page in headless Chromium on the one-year file."""
    runs = max(1, settings.runs)
    out = subprocess.run(peers.pinned(cpus, ["node", os.path.join(peers.ROOT, "bench", "dashboard_views.mjs"),
                                             "http://127.0.0.1:%d/" % corvane.port, str(runs),
                                             LAST_DAY]),
                         check=True, capture_output=True, text=True, timeout=600).stdout
    figures = []
    for name, times in json.loads(out.strip().splitlines()[-1]).items():
        figures.append(Figure("dashboard, %s" % name, "ms", times,
                              "Headless Chromium: from the click (or the page's start) to the "
                              "window's figures, no read pending; the ranges end at the year's "
                              "end (%s picked on the date picker), the page load and the Players "
                              "page show the time before the newest sample, Corvane's own."
                              % LAST_DAY, target="< 1 s",
                              met=lambda v, _: v < 1000))
    return figures


def earlier_pages(corvane, db, build, settings, server_cpus, client_cpus):
    commands = ["earlier than " + when for when in POINTS.values()]
    ours = [[] for _ in POINTS]
    for _ in range(settings.runs):
        replies_per_command, _ = measure.ws_latencies(build, corvane.port, commands,
                                                      settings.pages, client_cpus)
        for i, replies in enumerate(replies_per_command):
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


def later_whole_year(corvane, db, build, settings, server_cpus, client_cpus, at_once):
    """`at_once` connections ask "later than" the day before the year at the same moment."""
    seconds, peaks = [], []
    for _ in range(settings.later_runs):
        corvane.reset_peak_rss()
        (replies,), elapsed = measure.ws_latencies(build, corvane.port, ["later than " + BEFORE_YEAR],
                                                   1, client_cpus, connections=at_once)
        peaks.append(corvane.peak_rss_kib() / 1024)
        seconds.append(elapsed / 1e6)
    sql = statements.later(storage_text(BEFORE_YEAR))
    cli = [measure.sqlite_full_outputs(db, sql, server_cpus, at_once)
           for _ in range(settings.later_runs)]
    cli_size, cli_rows, _ = cli[0][1][0]
    cli_peak_kib = max(peak for _, outputs in cli for _, _, peak in outputs)
    # Both answers hold the year and the few samples Corvane had added by then.
    year, added = year_samples(db), present_samples(db)
    for who, samples in [("Corvane", s) for _, _, s in replies] + [("sqlite3", cli_rows)]:
        if not year <= samples <= year + added:
            raise RuntimeError("later than: %s sent %d samples; the year holds %d, Corvane "
                               "added %d after it" % (who, samples, year, added))
    size = replies[0][1]
    who = "one reply" if at_once == 1 else "the last of %d replies asked for at once" % at_once
    return [
        Figure("later than, whole year, %d at once" % at_once, "s", seconds,
               "Time to the last byte of %s of %d samples (%.0f MiB each: the year and the "
               "%d Corvane added after it); the reference is %s "
               "writing the same rows as JSON (%.0f MiB)." % (
                   who, cli_rows, size / MIB, cli_rows - year,
                   "sqlite3 -json" if at_once == 1 else "%d sqlite3 -json at once" % at_once,
                   cli_size / MIB),
               "sqlite3 -json", [c[0] for c in cli], target="<= 1.0 x sqlite3",
               met=lambda v, r: v <= r),
        Figure("later than, %d at once, peak RSS" % at_once, "MiB", peaks,
               "Corvane's largest resident memory meanwhile (each sqlite3 -json peaked at "
               "%.0f MiB)." % (cli_peak_kib / 1024), target="< 64 MiB", met=lambda v, _: v < 64),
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
               "Corvane's largest resident memory meanwhile."),
    ]


def dashboards(corvane, build, settings, cpus, count=DASHBOARDS):
    """`count` dashboard pages following the newest samples, as browsers would."""
    corvane.reset_peak_rss()
    with measure.Crowd(build, corvane.port, "--dashboards", count, settings.crowd_seconds, cpus,
                       ["--timeout", str(POLL_TIMEOUT)]) as crowd:
        opened, open_seconds = crowd.opened()
        progress("%d dashboards open in %.1f s, polling for %d s" % (opened, open_seconds,
                                                                      settings.crowd_seconds))
        totals, errors = crowd.finish()
    peak = corvane.peak_rss_kib() / 1024
    failed = sum(totals["errors"])
    # Each tool gives its own percentiles; with several, the worst of them stands for all.
    p50, p99 = max(totals["p50_us"]) / 1000, max(totals["p99_us"]) / 1000
    slowest = max(totals["max_us"]) / 1000
    first = "; first: %s" % errors[0].replace("ws_load: ", "") if errors else ""
    return [
        Figure("%d dashboards, errors" % count, "count", [failed],
               "%d feed connections, each asking for the newest page of history as the page does, "
               "then \"later than\" its newest sample every %d s (their turns spread over the "
               "%d s) for %d s: pages that failed (%d of %d opened in %.1f s, %d polls)%s." % (
                   count, TICK, TICK, settings.crowd_seconds, opened, count, open_seconds,
                   sum(totals["requests"]), first),
               target="0", met=lambda v, _: v == 0),
        Figure("%d dashboards, poll p99" % count, "ms", [p99],
               "The 99th percentile of the polls' time to the last byte of their reply (p50 "
               "%.2f ms, slowest %.1f ms)." % (p50, slowest),
               target="< 50 ms", met=lambda v, _: v < 50),
        Figure("%d dashboards, peak RSS" % count, "MiB", [peak],
               "Corvane's largest resident memory while they opened and polled.",
               target="< 256 MiB", met=lambda v, _: v < 256),
    ]


def present_rows_between(db, first, last):
    """Times (whole seconds) of the samples Corvane stored from `first` to `last` (seconds)."""
    with sqlite3.connect(db, timeout=10) as connection:
        rows = connection.execute(
            "SELECT time_index FROM data WHERE time_index BETWEEN ? AND ? ORDER BY time_index",
            (time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(first)),
             time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(last)))).fetchall()
    return [int(time.mktime(time.strptime(t, "%Y-%m-%d %H:%M:%S"))) for t, in rows]


def idle_connections(corvane, db, build, settings, cpus, count=IDLE_CONNECTIONS):
    """`count` connections that never send a byte, while fresh clients ask for server_info and
    the sampler goes on storing a row every tick."""
    limit = corvane.descriptor_limit()
    # Without room for the crowd and the rest of the process, the server's connection cap
    # answers new clients 503 by design; that answer then counts as served.
    room = limit >= count + 1024
    wanted = {200} if room else {200, 503}
    last_before = present_rows_between(db, int(time.time()) - 3 * TICK, int(time.time()))
    if not last_before:
        raise RuntimeError("Corvane stored no sample in the %d s before" % (3 * TICK))
    with measure.Crowd(build, corvane.port, "--idle", count, settings.crowd_seconds,
                       cpus) as crowd:
        opened, open_seconds = crowd.opened()
        began = time.time()
        progress("%d idle connections open in %.1f s, held for %d s" % (
            opened, open_seconds, settings.crowd_seconds))
        # Each fresh client on a thread of its own, so that a slow answer delays no other.
        probes, askers = [], []
        while time.time() < began + settings.crowd_seconds - measure.PROBE_WAIT:
            askers.append(threading.Thread(target=lambda: probes.append(
                measure.fresh_request(corvane.port, "/api/?type=server_info"))))
            askers[-1].start()
            time.sleep(0.5)
        for asker in askers:
            asker.join(measure.PROBE_WAIT + 5)
        totals, _ = crowd.finish()
        ended = began + settings.crowd_seconds
    time.sleep(3)  # the row of a tick just before the end is being written
    # The ticks follow the grid of the last row stored before the crowd came.
    first, last = math.ceil(began), math.floor(ended)
    first_tick = last_before[-1] + math.ceil((first - last_before[-1]) / TICK) * TICK
    expected = max(0, (last - first_tick) // TICK + 1)
    stored = len(present_rows_between(db, first, last))
    missed = max(0, expected - stored)

    statuses = {}
    for seconds, status in probes:
        if seconds is not None:
            statuses[status] = statuses.get(status, 0) + 1
    unanswered = [why for seconds, why in probes if seconds is None]
    worst = max((s if s is not None else measure.PROBE_WAIT) for s, _ in probes)
    served = not unanswered and set(statuses) <= wanted
    answers = ["%d x %d" % (n, status) for status, n in sorted(statuses.items())]
    if unanswered:
        answers.append("%d unanswered: %s" % (len(unanswered), unanswered[0]))
    limit_text = ("" if room else "; Corvane's open-files limit (%d) leaves no room for them all "
                  "beside its own files, so a 503 past its connection cap counts as served"
                  % limit)
    return [
        Figure("%d idle connections, fresh server_info" % count, "s", [worst],
               "%d connections that never send a byte, held %d s (%d opened in %.1f s, %d failed "
               "to open, %d closed by Corvane and opened again); a new connection asks for "
               "server_info every 0.5 s: the slowest of %d answers (%s)%s." % (
                   count, settings.crowd_seconds, opened, open_seconds, sum(totals["failed"]),
                   sum(totals["closed_by_server"]), len(probes), ", ".join(answers), limit_text),
               target="< 1 s", met=lambda v, _: served and v < 1),
        Figure("%d idle connections, samples missed" % count, "count", [missed],
               "Ticks while they were open without a stored row (%d ticks, %d rows)."
               % (expected, stored), target="0", met=lambda v, _: v == 0),
    ]


def attacks_from_sources(corvane, work, settings, crowd=10500):
    """The attacks of tests/soak/source_attacks.py on the one-year history: a crowd of `crowd`
    sockets reconnecting from one address, refused handshakes pipelined on 16 connections, and
    256 reads of the whole year's players at once, while a visitor from another address asks
    for server_info and detailed_info every second."""
    log = os.path.join(work, "corvane.log")
    attacks = SourceAttacks(corvane.port, settings.crowd_seconds, crowd,
                            lambda: os.path.getsize(log), (BEFORE_YEAR, AFTER_YEAR))
    time.sleep(settings.crowd_seconds)
    lines = attacks.finish()
    meaning = "; ".join("%s: %s" % line for line in lines)
    if attacks.failures:
        meaning += "; %d went wrong, first: %s" % (len(attacks.failures), attacks.failures[0])
    times = attacks.times
    return [
        Figure("attacks from one source each, fresh server_info p95", "s",
               [percentile(times["info"], 0.95)] if times["info"] else [],
               "Held %d s: %s." % (settings.crowd_seconds, meaning), target="< 1 s",
               met=lambda v, _: v < 1),
        Figure("attacks from one source each, fresh detailed_info p95", "ms",
               [1000 * percentile(times["detailed"], 0.95)] if times["detailed"] else [],
               "The same visitor's detailed_info of the last minute (its slowest: %.0f ms)."
               % (1000 * attacks.slowest["detailed"]), target="< 100 ms",
               met=lambda v, _: v < 100),
        Figure("attacks from one source each, log growth", "KiB/s", [attacks.log_peak / 1024],
               "The most the log grew in any 10 s of them.", target="< %d KiB/s"
               % (LOG_LIMIT // 1024), met=lambda v, _: v < LOG_LIMIT / 1024),
    ]


def attempt(corvane, title, run):
    """The figures of `run`; if it fails, or Corvane is gone, one row saying why."""
    gone = corvane.exited()
    if gone:
        return [Figure.failed(title, gone)]
    try:
        return run()
    except (RuntimeError, OSError, ValueError, KeyError, subprocess.SubprocessError) as e:
        reason = str(e) or type(e).__name__
        gone = corvane.exited()
        if gone:
            reason += "; " + gone
        progress("%s: not measured: %s" % (title, reason))
        return [Figure.failed(title, reason)]


def split_cpus():
    cpus = sorted(os.sched_getaffinity(0))
    half = max(1, len(cpus) // 2)
    return cpus[:half], cpus[half:] or cpus


def raise_descriptor_limit():
    """Lets this process and its children open DESCRIPTORS files where the system allows it,
    else as many as the hard limit. Gives (the limit, whether it reached DESCRIPTORS)."""
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    try:
        resource.setrlimit(resource.RLIMIT_NOFILE, (DESCRIPTORS, max(hard, DESCRIPTORS)))
        return DESCRIPTORS, True
    except (ValueError, OSError):
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
        return hard, False


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", required=True, help="the Release build folder")
    parser.add_argument("--quick", action="store_true", help="shorter runs, same figures")
    parser.add_argument("--web", action="store_true",
                        help="only the static files and server_info, in both layouts")
    args = parser.parse_args()
    # Ended from outside, the run still stops what it started.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    build = os.path.abspath(args.build)
    settings = Settings(args.quick)
    server_cpus, client_cpus = split_cpus()
    pinned = Layout("pinned", server_cpus, client_cpus, len(client_cpus))
    unpinned = Layout("unpinned", None, None, min(UNPINNED_WRK_THREADS, os.cpu_count()))
    descriptors = raise_descriptor_limit()

    history = ensure_history(build)
    work = tempfile.mkdtemp(prefix="corvane-bench-")
    try:
        public = peers.make_workdir(work, history, {"bench-1m.bin": os.urandom(MIB)})
        db = os.path.join(work, "data", "history.db")
        recent_work = os.path.join(work, "recent")
        peers.make_workdir(recent_work, recent_history(build, work), {})
        # Other work on the machine skews every figure; the table says how busy it was.
        load_before = os.getloadavg()[0]
        started = time.monotonic()
        lines = machine_lines(settings, server_cpus, client_cpus, history, load_before,
                              descriptors)
        if args.web:
            figures = (web_figures(build, work, public, settings, pinned) +
                       web_figures(build, work, public, settings, unpinned))
            lines.append("Measured in %.0f s" % (time.monotonic() - started))
            print(render(figures, lines))
            return
        with peers.start_gamesim(build, server_cpus) as sim, \
                peers.start_corvane(build, work, sim.port, server_cpus) as corvane:
            # Idle first, while the process has served nothing; its rows go last in the table.
            progress("idle, %d s" % settings.idle_seconds)
            idle_figures = attempt(corvane, "idle", lambda: idle(corvane, work, settings))
            with peers.start_nginx(os.path.join(work, "nginx"), public, server_cpus) as nginx:
                progress("static files and server_info against nginx, pinned")
                web = static_and_info(corvane, nginx, public, settings, pinned)
            progress("detailed_info against the sqlite3 CLI")
            feed = attempt(corvane, "detailed_info",
                           lambda: detailed(corvane, db, settings, server_cpus))
            progress("the start's fold, the year's range read and the dashboard's views")
            feed += attempt(corvane, "start fold", lambda: start_fold(work))
            feed += attempt(corvane, "range, whole year",
                            lambda: year_range(corvane, db, settings, server_cpus))
            feed += attempt(corvane, "dashboard views",
                            lambda: dashboard_views(corvane, settings, client_cpus))
            progress("WebSocket feed against the sqlite3 CLI")
            feed += attempt(corvane, "earlier than", lambda: earlier_pages(
                corvane, db, build, settings, server_cpus, client_cpus))

            def whole_year(at_once):
                progress("later than, whole year, %d at once" % at_once)
                return attempt(corvane, "later than, whole year, %d at once" % at_once,
                               lambda: later_whole_year(corvane, db, build, settings,
                                                        server_cpus, client_cpus, at_once))

            feed += whole_year(1)
            progress("1000 WebSocket clients paging")
            feed += attempt(corvane, "1000 clients paging",
                            lambda: paging(corvane, build, settings, client_cpus))
            # After the others: the memory that many large replies leave behind would count in
            # the peaks measured after them.
            feed += whole_year(WHOLE_YEAR_AT_ONCE)
            progress("attacks from one source each, %d s" % settings.crowd_seconds)
            crowds = attempt(corvane, "attacks from one source each",
                             lambda: attacks_from_sources(corvane, work, settings))
            progress("hostile visitors: header flood, trickle readers, unread whole-year feeds")
            visitors = attempt(corvane, "hostile visitors", lambda: memory.visitors_figures(
                corvane, db, POINTS["middle"], settings.crowd_seconds))
            # Last on this process: a server that runs out of descriptors may not recover.
            progress("%d idle connections" % IDLE_CONNECTIONS)
            crowds += attempt(corvane, "%d idle connections" % IDLE_CONNECTIONS,
                              lambda: idle_connections(corvane, db, build, settings, client_cpus))
        # Dashboards hold a feed connection each and never a file, so their Corvane may have
        # as many connections as its descriptors allow, less room for the rest of the process,
        # rather than the default half (which leaves a second descriptor for every connection).
        dashboard_cap = max(descriptors[0] - 1024, 0)
        with peers.start_gamesim(build, server_cpus) as sim, \
                peers.start_corvane(build, recent_work, sim.port, server_cpus,
                                    dashboard_cap) as corvane:
            progress("%d dashboards" % DASHBOARDS)
            crowds = attempt(corvane, "%d dashboards" % DASHBOARDS,
                             lambda: dashboards(corvane, build, settings, client_cpus)) + crowds
        # A Corvane and an nginx of their own, sharing every CPU with wrk.
        web += web_figures(build, work, public, settings, unpinned)
        figures = web + feed + crowds + visitors + idle_figures
        lines.append("Measured in %.0f s" % (time.monotonic() - started))
        print(render(figures, lines))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
