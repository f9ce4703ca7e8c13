// Runs the real pieces for the dashboard tests on loopback: Corvane in a temporary
// working directory with a seeded history file, the game simulator, and Debian's
// Chromium through playwright-core.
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
export const screenshotDir = path.join(path.dirname(corvaneBin), 'screenshots');

// The table exactly as Corvane creates it.
const TABLE =
  '\n\tCREATE TABLE IF NOT EXISTS data (\n\t\ttime_index DATETIME NOT NULL PRIMARY KEY,\n\t\tonline BOOLEAN,\n\t\ttps INTEGER,\n\t\tonline_player INTEGER,\n\t\tmax_player INTEGER,\n\t\tplayer_list TEXT\n\t);\n\t';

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

function child(bin, args, options) {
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
export function makeWorkdir({ webPort, rconPort, serverInfo, seedSql, env }) {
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
      'rcon:',
      '  host: "127.0.0.1"',
      `  port: ${rconPort}`,
      '  password: "browser-test"',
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
