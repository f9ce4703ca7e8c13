"""What hostile visitors cost Corvane in memory and whether it gives the memory back: the header
flood, trickle readers and whole-year feeds nobody reads (tests/soak/memory_attacks.py), with a
fresh visitor's waits while they press, and the resident memory in the minute after they leave.

Run by itself it compares allocators on one burst (a fast whole-history reply, eight at once,
then the visitors), each Corvane started afresh, the others by LD_PRELOAD:
    python3 bench/harness/memory.py --build build-bench --history FILE [--variants glibc,...]
with FILE a history of about 30 days (gen_history), whose whole reply is about 23 MiB."""

import argparse
import contextlib
import math
import os
import resource
import sqlite3
import subprocess
import sys
import tempfile
import time

import peers
from report import Figure

sys.path.insert(0, os.path.join(peers.ROOT, "tests", "integration"))
sys.path.insert(0, os.path.join(peers.ROOT, "tests", "soak"))
from memory_attacks import HeaderFlood, TrickleReaders, UnreadFeeds, fresh_timings  # noqa: E402

MIB = 1024 * 1024
RETURN_WINDOW = 60  # seconds after the visitors leave
RETURNED_KIB = 16 * 1024
TICK = 10


def rss_after(corvane, seconds):
    """RSS in KiB, each second for `seconds`; the first second it was under RETURNED_KIB."""
    samples, under = [], None
    start = time.monotonic()
    while time.monotonic() - start < seconds:
        time.sleep(1)
        samples.append(corvane.rss_kib())
        if under is None and samples[-1] < RETURNED_KIB:
            under = time.monotonic() - start
    return samples, under


def press(corvane, detailed_time, seconds, flood=2048, trickle=256, unread=1024):
    """The three kinds at once for `seconds`, a fresh visitor every second meanwhile. Gives
    (peak RSS KiB, fresh server_info times, fresh detailed_info times, the kinds' figures)."""
    port = corvane.port
    attacks = {"header flood": HeaderFlood(port, flood).start(),
               "trickle readers": TrickleReaders(port, trickle).start(),
               "unread whole-history feeds": UnreadFeeds(port, unread).start()}
    peak, info, detailed = 0, [], []
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        peak = max(peak, corvane.rss_kib())
        a, b = fresh_timings(port, detailed_time)
        info.append(a)
        detailed.append(b)
        time.sleep(max(0.0, 1 - (a or 0) - (b or 0)))
    peak = max(peak, corvane.peak_rss_kib())
    figures = {name: attack.finish() for name, attack in attacks.items()}
    return peak, info, detailed, figures


def worst(times):
    return max((t if t is not None else float("inf")) for t in times)


def stored_times(db, first, last):
    """Times (whole seconds) of the rows stored from `first` to `last` (seconds)."""
    form = "%Y-%m-%d %H:%M:%S"
    with contextlib.closing(sqlite3.connect(db, timeout=10)) as connection:
        rows = connection.execute(
            "SELECT time_index FROM data WHERE time_index BETWEEN ? AND ? ORDER BY time_index",
            (time.strftime(form, time.localtime(first)),
             time.strftime(form, time.localtime(last)))).fetchall()
    return [int(time.mktime(time.strptime(t, form))) for t, in rows]


def missed_ticks(db, began, ended):
    """Ticks from `began` to `ended` without a row, on the grid of the last row before."""
    before = stored_times(db, began - 3 * TICK, began)
    if not before:
        raise RuntimeError("Corvane stored no sample in the %d s before" % (3 * TICK))
    first_tick = before[-1] + math.ceil((began - before[-1]) / TICK) * TICK
    expected = max(0, (math.floor(ended) - first_tick) // TICK + 1)
    return max(0, expected - len(stored_times(db, math.ceil(began), math.floor(ended))))


def visitors_figures(corvane, db, detailed_time, seconds):
    """The bench's rows: the visitors pressing for `seconds`, then leaving."""
    corvane.reset_peak_rss()
    began = time.time()
    peak, info, detailed, kinds = press(corvane, detailed_time, seconds)
    after, under = rss_after(corvane, RETURN_WINDOW)
    time.sleep(3)  # the row of a tick just before the end is being written
    missed = missed_ticks(db, began, time.time() - 3)
    what = "; ".join("%s: %s" % (name, ", ".join("%s %s" % item for item in f.items()))
                     for name, f in kinds.items())
    return [
        Figure("hostile visitors, peak RSS", "MiB", [peak / 1024],
               "2,048 unfinished 1-MB request headers (those closed opened again, 100 a second), "
               "256 feed clients "
               "reading 512 bytes every 20 s of a whole-history reply, 1,024 asking for it and "
               "never reading, all at once for %d s (%s)." % (seconds, what),
               target="< 256 MiB", met=lambda v, _: v < 256),
        Figure("hostile visitors, fresh server_info", "s", [worst(info)],
               "The slowest of %d fresh visitors' server_info, one a second meanwhile, each on "
               "a new connection." % len(info), target="< 1 s", met=lambda v, _: v < 1),
        Figure("hostile visitors, fresh detailed_info", "ms", [worst(detailed) * 1000],
               "The slowest of their detailed_info, asked right after.", target="< 100 ms",
               met=lambda v, _: v < 100),
        Figure("hostile visitors, RSS 60 s after they left", "MiB", [after[-1] / 1024],
               "Resident memory at the end of the minute after (under 16 MiB after %s)." % (
                   "%.0f s" % under if under is not None else "never"),
               target="< 16 MiB", met=lambda v, _: v < 16),
        Figure("hostile visitors, samples missed", "count", [missed],
               "Ticks without a stored row while they pressed and left.", target="0",
               met=lambda v, _: v == 0),
    ]


def allocator_burst(build, history, variant, env):
    """One Corvane with `env` added: idle RSS, one fast whole-history reply, eight at once, the
    visitors for 30 s, then the minute after. Gives a line of figures."""
    work = tempfile.mkdtemp(prefix="corvane-alloc-")
    peers.make_workdir(work, history, {})
    cpus = sorted(os.sched_getaffinity(0))
    saved = dict(os.environ)
    os.environ.update(env)
    try:
        with peers.start_gamesim(build, cpus) as sim, \
                peers.start_corvane(build, work, sim.port, cpus) as corvane:
            os.environ.clear()
            os.environ.update(saved)
            time.sleep(15)
            idle = corvane.rss_kib()
            ws_load = os.path.join(build, "ws_load")
            subprocess.run([ws_load, "--port", str(corvane.port), "--timeout", "120",
                            "later than 2000/01/01 00:00:00"], check=True, capture_output=True)
            time.sleep(2)
            one = corvane.rss_kib()
            subprocess.run([ws_load, "--port", str(corvane.port), "--timeout", "300",
                            "--connections", "8", "later than 2000/01/01 00:00:00"], check=True,
                           capture_output=True)
            eight_after, _ = rss_after(corvane, 60)
            corvane.reset_peak_rss()
            peak, _, _, _ = press(corvane, "2026/11/15 12:00:00", 30)
            after, under = rss_after(corvane, RETURN_WINDOW)
            return ("%-28s idle %5.1f | after one reply %5.1f | 8 at once: +60 s %5.1f | "
                    "visitors: peak %6.1f, +10 s %5.1f, +30 s %5.1f, +60 s %5.1f MiB (under 16 "
                    "after %s)" % (variant, idle / 1024, one / 1024, eight_after[-1] / 1024,
                                   peak / 1024, after[9] / 1024, after[29] / 1024,
                                   after[-1] / 1024,
                                   "%.0f s" % under if under is not None else "never"))
    finally:
        os.environ.clear()
        os.environ.update(saved)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--history", required=True, help="a history file (30 days: ~23 MiB reply)")
    parser.add_argument("--variants", default="all", help="glibc, jemalloc, mimalloc or all")
    args = parser.parse_args()
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    lib = "/usr/lib/x86_64-linux-gnu/"
    # Corvane as built tunes glibc's malloc and trims it; the others replace malloc altogether.
    variants = {
        "glibc": {},
        "jemalloc": {"LD_PRELOAD": lib + "libjemalloc.so.2",
                     "MALLOC_CONF": "background_thread:true,dirty_decay_ms:1000,muzzy_decay_ms:0"},
        "mimalloc": {"LD_PRELOAD": lib + "libmimalloc.so.2"},
    }
    names = list(variants) if args.variants == "all" else args.variants.split(",")
    # One at a time: the figures are each process's own, and the visitors load the machine.
    for name in names:
        print(allocator_burst(os.path.abspath(args.build), args.history, name, variants[name]),
              flush=True)


if __name__ == "__main__":
    main()
