"""What the poller tests read in corvane's log: its lines for each step of the connection, and
the times in its lines and in the simulator's."""

import datetime
import re

CONNECTING = r"\[INFO\] Connecting to RCON server 127\.0\.0\.1:%d\.\.\.$"
SUCCESS = r"\[INFO\] RCON connection success$"
CONNECTION_ERROR = r"\[ERROR\] RCON connection error$"
EXECUTION_ERROR = r"\[ERROR\] RCON execution error$"
DISCONNECTED = r"\[INFO\] RCON server has disconnected\. Trying to reconnect in 1 seconds\.\.\.$"
PLAYERS = r"\[DEBUG\] Player online: \d+/\d+$"
TPS = r"\[DEBUG\] TPS: \d+(\.\d+)?$"


def logged_at(line):
    """The wall-clock time in the logger's prefix (whole seconds)."""
    return datetime.datetime.strptime(line[:19], "%Y/%m/%d %H:%M:%S")


def gamesim_time(line):
    """Seconds since midnight in a gamesim log line's stamp, to the millisecond."""
    h, m, s = re.match(r"\[gamesim (\d\d):(\d\d):(\d\d\.\d\d\d)\]", line).groups()
    return int(h) * 3600 + int(m) * 60 + float(s)
