"""The history store's three read statements, taken from its source so that the sqlite3 CLI is
given the very queries Corvane runs, with the time written in place of the parameter."""

import os
import re

from peers import ROOT

SOURCE = os.path.join(ROOT, "src", "store", "history_store.cpp")


def _store_reads():
    """The SELECT statements of the store's source, each with its white space collapsed."""
    with open(SOURCE) as f:
        source = f.read()
    reads = set()
    # A statement is a run of adjacent C++ string literals.
    for run in re.findall(r'(?:"(?:[^"\\]|\\.)*"\s*)+', source):
        text = "".join(re.findall(r'"((?:[^"\\]|\\.)*)"', run))
        text = text.replace("\\n", " ").replace("\\t", " ")
        if text.startswith("SELECT") and "FROM data" in text:
            reads.add(" ".join(text.split()))
    return reads


def _pick(reads, *parts):
    found = [r for r in reads if all(p in r for p in parts)]
    if len(found) != 1:
        raise RuntimeError("%s: expected one read with %s, found %r" % (SOURCE, parts, found))
    return found[0]


def _with_time(statement, storage_time):
    return statement.replace("?", "'%s'" % storage_time)


def earlier(storage_time):
    return _with_time(_pick(_store_reads(), "time_index <"), storage_time)


def later(storage_time):
    """Every sample after the time: the whole read, of which Corvane sends pages."""
    reads = {r for r in _store_reads() if "player_list" not in r and "LIMIT" not in r}
    return _with_time(_pick(reads, "time_index >"), storage_time)


def detailed(storage_time):
    """The detailed read as Corvane answers it: only the first row is used, so it stops there."""
    statement = _pick(_store_reads(), "player_list", "time_index >")
    return _with_time(statement, storage_time) + " LIMIT 1"
