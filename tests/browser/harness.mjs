// Runs the real pieces for the dashboard tests on loopback: Corvane in a temporary
// working directory with a seeded history file, the game simulator, and Debian's
// Chromium through playwright-core. Corvane runs in a host zone and at a host clock of the
// test's choosing (hostEnv).
import { spawn, execFileSync } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const sourceDir = process.env.CORVANE_SOURCE_DIR ?? path.resolve(fileURLToPath(import.meta.url), '../../..');
export const corvaneBin = process.env.CORVANE_BIN ?? path.join(sourceDir, 'build/corvane');
export const gamesimBin = process.env.GAMESIM_BIN || path.join(path.dirname(corvaneBin), 'gamesim');

// The table exactly as Corvane creates it.
const TABLE =
  '\n\tCREATE TABLE IF NOT EXISTS data (\n\t\ttime_index DATETIME NOT NULL PRIMARY KEY,\n\t\tonline BOOLEAN,\n\t\ttps INTEGER,\n\t\tonline_player INTEGER,\n\t\tmax_player INTEGER,\n\t\tplayer_list TEXT\n\t);\n\t';

// The host zone of a run: CORVANE_TEST_ZONE, or a zone far from UTC. Each of these keeps one
// offset all year, shown as the dashboard names it.
export const HOST_OFFSETS = {
  'Asia/Shanghai': 'UTC+8',
  'Pacific/Kiritimati': 'UTC+14',
  'Pacific/Honolulu': 'UTC-10',
  'Asia/Kathmandu': 'UTC+5:45',
};
export const hostZone = process.env.CORVANE_TEST_ZONE || 'Asia/Shanghai';
// Runs in several zones at once keep their screenshots apart.
export const screenshotDir = path.join(
  path.dirname(corvaneBin),
  'screenshots',
  process.env.CORVANE_TEST_ZONE ? hostZone.replace('/', '-') : '',
);

// The seconds of the day in `zone` now.
function secondOfDay(zone) {
  const parts = new Intl.DateTimeFormat('en-US', {
    timeZone: zone,
    hourCycle: 'h23',
    hour: 'numeric',
    minute: 'numeric',
    second: 'numeric',
  }).formatToParts(new Date());
  const field = (type) => Number(parts.find((p) => p.type === type).value);
  return field('hour') * 3600 + field('minute') * 60 + field('second');
}

function fakeTimeLibrary() {
  for (const dir of fs.readdirSync('/usr/lib')) {
    const file = path.join('/usr/lib', dir, 'faketime/libfaketimeMT.so.1');
    if (fs.existsSync(file)) return file;
  }
  throw new Error('libfaketime is missing (scripts/install-deps installs it)');
}

// The environment of Corvane and of the sqlite3 tool that seeds its history: the host zone,
// and a host clock that libfaketime sets forward to between 23:50 and 00:05 in that zone, so
// that a run crosses the host's midnight at whatever hour it starts. The clock moves on a whole
// number of quarter hours, as zone offsets do: the page, which takes the host's offset from a
// fresh sample's time and its own clock, reads it as part of the zone, and the browser's clock
// stays as it is. The monotonic clock is left alone.
const QUARTER_HOUR = 900;
// 23:57:30; the rounding to quarter hours puts the start within 7.5 minutes of it.
const START_TIME_OF_DAY = 23 * 3600 + 57 * 60 + 30;
let hostShift;
export function hostEnv() {
  hostShift ??=
    (Math.round(((START_TIME_OF_DAY - secondOfDay(hostZone) + 86400) % 86400) / QUARTER_HOUR) * QUARTER_HOUR) % 86400;
  return {
    ...process.env,
    TZ: hostZone,
    LD_PRELOAD: fakeTimeLibrary(),
    FAKETIME: `+${hostShift}`,
    FAKETIME_DONT_FAKE_MONOTONIC: '1',
    // A sanitizer build must otherwise be the first library loaded.
    ASAN_OPTIONS: [process.env.ASAN_OPTIONS, 'verify_asan_link_order=0'].filter(Boolean).join(':'),
  };
}

export async function until(what, check, timeoutMs = 20_000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => {
      setTimeout(r, 200);
    });
  }
}

export async function freePort() {
  const server = net.createServer().listen(0, '127.0.0.1');
  await once(server, 'listening');
  const { port } = server.address();
  server.close();
  await once(server, 'close');
  return port;
}

export function findChromium() {
  for (const dir of (process.env.PATH ?? '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const file = path.join(dir, name);
      if (fs.existsSync(file)) return file;
    }
  }
  throw new Error('chromium is not on PATH (scripts/install-deps installs it)');
}

export async function launchBrowser() {
  const { chromium } = await import('playwright-core');
  const args = [
    '--disable-gpu',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--no-first-run',
  ];
  // Chromium's sandbox refuses to start as root; as any other user it stays on.
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return chromium.launch({ executablePath: findChromium(), headless: true, args });
}

// Runs SQL through the sqlite3 command-line tool with the host zone the test uses,
// so datetime(..., 'localtime') writes storage time texts as Corvane would.
export function sqlite(db, sql, env) {
  return execFileSync('sqlite3', [db], { input: sql, env, encoding: 'utf8' });
}

// Starts `bin` with all it writes to stdout and stderr gathered in `proc.output`.
export function child(bin, args, options) {
  const proc = spawn(bin, args, { stdio: ['pipe', 'pipe', 'pipe'], ...options });
  proc.output = '';
  proc.stdout.on('data', (d) => {
    proc.output += d;
  });
  proc.stderr.on('data', (d) => {
    proc.output += d;
  });
  return proc;
}

export async function stop(proc) {
  if (proc.exitCode !== null || proc.signalCode !== null) return;
  proc.kill('SIGTERM');
  await once(proc, 'exit');
}

// A working directory: config.yml, data/history.db made with `seedSql`, public/ linked.
// `publicUrl`, when given, is web.publicUrl.
// `mspt`: rcon.mspt, so that a Paper-kind server is asked for its tick times.
// `webLines`: more lines of the web section (web.access and its viewers, say).
export function makeWorkdir({ webPort, rconPort, serverInfo, seedSql, env, publicUrl, mspt, webLines = [] }) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-browser-'));
  fs.mkdirSync(path.join(dir, 'data'));
  fs.symlinkSync(path.join(sourceDir, 'public'), path.join(dir, 'public'));
  const q = (s) => JSON.stringify(s);
  fs.writeFileSync(
    path.join(dir, 'config.yml'),
    [
      'web:',
      '  host: "127.0.0.1"',
      `  port: ${webPort}`,
      ...(publicUrl ? [`  publicUrl: ${q(publicUrl)}`] : []),
      ...webLines,
      'rcon:',
      '  host: "127.0.0.1"',
      `  port: ${rconPort}`,
      '  password: "browser-test"',
      ...(mspt ? ['  mspt: true'] : []),
      'server_info:',
      ...Object.entries(serverInfo).map(([k, v]) => `  ${k}: ${q(v)}`),
      '',
    ].join('\n'),
  );
  sqlite(path.join(dir, 'data/history.db'), TABLE + seedSql, env);
  return dir;
}

export async function startGamesim(args) {
  const proc = child(gamesimBin, ['--port', '0', '--password', 'browser-test', ...args]);
  const port = await until('gamesim to listen', () => /listening on [^:]+:(\d+)/.exec(proc.output)?.[1], 10_000);
  proc.port = Number(port);
  return proc;
}

export async function startCorvane(workdir, port, env) {
  const proc = child(corvaneBin, [], { cwd: workdir, env });
  await until(
    'Corvane to serve the dashboard',
    async () => {
      if (proc.exitCode !== null) throw new Error(`Corvane exited with ${proc.exitCode}:\n${proc.output}`);
      try {
        return (await fetch(`http://127.0.0.1:${port}/`)).ok;
      } catch {
        return false;
      }
    },
    15_000,
  );
  return proc;
}
