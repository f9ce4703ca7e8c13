// The JSON query API: the server's description and thresholds, one sample with its player
// names, and the players' report.
import { queryTime, parseSampleTime } from './walltime.js';

async function query(params) {
  const url = new URL('api/', document.baseURI);
  url.search = new URLSearchParams(params).toString();
  const response = await fetch(url, { cache: 'no-store' });
  const body = await response.text();
  if (!response.ok) {
    throw Object.assign(new Error(`HTTP ${response.status}: ${body.trim().slice(0, 200)}`), {
      status: response.status,
    });
  }
  let reply;
  try {
    reply = JSON.parse(body);
  } catch {
    throw new Error(body.trim() ? 'the reply is not JSON' : 'empty reply');
  }
  if (reply?.code !== 200 || typeof reply.data !== 'object') throw new Error('unexpected reply');
  return reply.data;
}

const text = (value) => (typeof value === 'string' ? value : '');

// What the visitor is shown: player names or not, and whether a viewer's session is open.
export async function access() {
  const data = await query({ type: 'access' });
  return { names: data?.names !== false, viewer: data?.viewer === true };
}

export async function serverInfo() {
  const data = (await query({ type: 'server_info' })) ?? {};
  return {
    name: text(data.server_name),
    address: text(data.server_address),
    website: text(data.server_website),
    description: text(data.server_description),
  };
}

// The first sample stored at or after `wallSeconds`, its time, its count and the names in it: the API
// answers with the first sample after the time it is given, and samples are whole seconds
// apart.
export async function playersAt(wallSeconds) {
  const data = await query({ type: 'detailed_info', time: queryTime(wallSeconds - 1) });
  const list = text(data?.player_list);
  return {
    time: parseSampleTime(data?.time),
    players: Number(data?.online_player) || 0,
    names: list ? list.split(',') : [],
  };
}

export async function playerNames(wallSeconds) {
  return (await playersAt(wallSeconds)).names;
}

// The time of the oldest stored sample, NaN when none is stored.
export async function firstSampleTime() {
  try {
    return parseSampleTime((await query({ type: 'detailed_info', time: '0000/01/01 00:00:00' }))?.time);
  } catch (err) {
    if (err.status === 404) return NaN;
    throw err;
  }
}

// What the server fixes and the page must not guess: the seconds between two samples, the
// TPS below which Corvane alerts (null when that alert is off), and the zone of the host's
// clock that every time is written in (offset null when the server does not say).
export async function thresholds() {
  const data = await query({ type: 'thresholds' });
  const sampleInterval = data?.sample_interval;
  if (!Number.isInteger(sampleInterval) || sampleInterval <= 0) throw new Error('no sample interval');
  return {
    sampleInterval,
    lowTps: typeof data.low_tps === 'number' ? data.low_tps : null,
    utcOffset: Number.isInteger(data.utc_offset) ? data.utc_offset : null,
    timeZone: text(data.time_zone),
  };
}

// Only web addresses become links; anything else (a "javascript:" text included) is
// shown as plain text.
export function websiteUrl(value) {
  for (const candidate of value.includes('://') ? [value] : [value, `https://${value}`]) {
    try {
      const url = new URL(candidate);
      if ((url.protocol === 'http:' || url.protocol === 'https:') && url.hostname) return url.href;
    } catch {
      /* not a URL */
    }
  }
  return null;
}

// What the players did in [from, to): the most playtime first, the newcomers, the peak.
export async function players(from, to) {
  const data = await query({ type: 'players', from: queryTime(from), to: queryTime(to) });
  const list = (value) => (Array.isArray(value) ? value : []);
  return {
    playersSeen: Number(data?.players_seen) || 0,
    top: list(data?.top).map((p) => ({
      name: text(p?.name),
      playtime: Number(p?.playtime) || 0,
      sessions: Number(p?.sessions) || 0,
    })),
    newPlayers: list(data?.new_players).map((p) => ({ name: text(p?.name), first: parseSampleTime(p?.first_seen) })),
    peak: data?.peak ? { players: Number(data.peak.players) || 0, time: parseSampleTime(data.peak.time) } : null,
  };
}

// One player's sessions in [from, to), or null for a name never seen.
export async function player(name, from, to) {
  let data;
  try {
    data = await query({ type: 'player', name, from: queryTime(from), to: queryTime(to) });
  } catch (err) {
    if (err.status === 404) return null;
    throw err;
  }
  return {
    firstSeen: parseSampleTime(data?.first_seen),
    lastSeen: parseSampleTime(data?.last_seen),
    playtime: Number(data?.playtime) || 0,
    sessionCount: Number(data?.session_count) || 0,
    sessions: (Array.isArray(data?.sessions) ? data.sessions : []).map((s) => ({
      start: parseSampleTime(s?.start),
      end: parseSampleTime(s?.end),
    })),
  };
}

// One player's time in [from, to) day by day, from all the sessions of the range: the days with
// a session, oldest first, each { day (its midnight), playtime (seconds), sessions }.
export async function playerDays(name, from, to) {
  const data = await query({ type: 'player_days', name, from: queryTime(from), to: queryTime(to) });
  return (Array.isArray(data?.days) ? data.days : []).map((d) => ({
    day: parseSampleTime(d?.day),
    playtime: Number(d?.playtime) || 0,
    sessions: Number(d?.sessions) || 0,
  }));
}

// The outages and lag episodes that overlap [from, to), newest first (at most 1000; `total`
// counts them all). `end` and `duration` are NaN while one lasts.
export async function incidents(from, to) {
  const data = await query({ type: 'incidents', from: queryTime(from), to: queryTime(to) });
  const list = Array.isArray(data?.incidents) ? data.incidents : [];
  return {
    total: Number(data?.total) || 0,
    incidents: list.map((i) => ({
      kind: text(i?.kind),
      start: parseSampleTime(i?.start),
      end: i?.end == null ? NaN : parseSampleTime(i.end),
      duration: typeof i?.duration === 'number' ? i.duration : NaN,
      worstTps: typeof i?.worst_tps === 'number' ? i.worst_tps : NaN,
      players: Number(i?.players) || 0,
      names: Array.isArray(i?.player_list) ? i.player_list.map(text) : [],
      alert: text(i?.alert),
    })),
  };
}

// The names seen in [from, to) that begin with `prefix` (at most 20, in byte order).
export async function findPlayers(prefix, from, to) {
  const data = await query({ type: 'player_search', prefix, from: queryTime(from), to: queryTime(to) });
  return Array.isArray(data?.names) ? data.names.map(text) : [];
}
