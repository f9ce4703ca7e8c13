// The dashboard behind real reverse proxies, in headless Chromium: Debian's nginx at the root
// and under a sub-path, with nginx's own Host header and with the public one, and Caddy at the
// root and under a sub-path. The proxies' configurations are the ones docs/reverse-proxy.md
// shows, with the ports of the test in place of 8080 and the public name.
import { describe, before, after, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import WebSocket from 'ws';
import {
  child,
  corvaneBin,
  freePort,
  hostEnv,
  launchBrowser,
  makeWorkdir,
  sourceDir,
  startCorvane,
  startGamesim,
  stop,
  until,
} from './harness.mjs';

const NGINX_ROOT = `location / {
    proxy_pass http://127.0.0.1:8080;
    proxy_http_version 1.1;
    proxy_set_header Upgrade $http_upgrade;
    proxy_set_header Connection "upgrade";
}`;

const NGINX_SUBPATH = `location /mc/ {
    proxy_pass http://127.0.0.1:8080/;
    proxy_http_version 1.1;
    proxy_set_header Upgrade $http_upgrade;
    proxy_set_header Connection "upgrade";
}`;

const CADDY_ROOT = `status.example.org {
	reverse_proxy 127.0.0.1:8080
}`;

const CADDY_SUBPATH = `status.example.org {
	redir /mc /mc/
	handle_path /mc/* {
		reverse_proxy 127.0.0.1:8080
	}
}`;

// nginx's block with one more header line.
const withHost = (block, value) => block.replace('{\n', `{\n    proxy_set_header Host ${value};\n`);

// Each way of publishing the dashboard: the proxy, its configuration, the path it serves the
// page at, and whether Corvane is told the public address.
const CASES = [
  { name: 'nginx at the root', proxy: 'nginx', block: NGINX_ROOT, prefix: '/', publicUrl: true },
  { name: 'nginx under a sub-path', proxy: 'nginx', block: NGINX_SUBPATH, prefix: '/mc/', publicUrl: true },
  {
    name: 'nginx under a sub-path, Host without the port',
    proxy: 'nginx',
    block: withHost(NGINX_SUBPATH, '$host'),
    prefix: '/mc/',
    publicUrl: true,
  },
  {
    name: 'nginx under a sub-path passing the public Host, without publicUrl',
    proxy: 'nginx',
    block: withHost(NGINX_SUBPATH, '$http_host'),
    prefix: '/mc/',
    publicUrl: false,
  },
  { name: 'Caddy at the root', proxy: 'caddy', block: CADDY_ROOT, prefix: '/', publicUrl: true },
  { name: 'Caddy under a sub-path', proxy: 'caddy', block: CADDY_SUBPATH, prefix: '/mc/', publicUrl: true },
];

// An hour of samples, the lowest TPS 7.25 and the peak 17 among them.
const SEED = `
INSERT INTO data WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 359)
  SELECT datetime('now', 'localtime', printf('-%d seconds', 60 + 10 * i)), 1,
         CASE WHEN i = 30 THEN 7.25 ELSE 19.5 END, CASE WHEN i = 40 THEN 17 ELSE 5 END, 20, '' FROM n;
`;
const SIM_PLAYERS = ['amber_fox', 'BlockSmith'];

const text = (page, selector) => page.locator(selector).innerText();

// A proxy reads nothing from stdin.
const spawnPeer = (bin, args, options) => child(bin, args, { stdio: ['ignore', 'pipe', 'pipe'], ...options });

async function listening(proc, port) {
  await until(`${path.basename(proc.spawnfile)} to listen on ${port}`, async () => {
    if (proc.exitCode !== null) throw new Error(`${proc.spawnfile} exited with ${proc.exitCode}:\n${proc.output}`);
    try {
      await fetch(`http://127.0.0.1:${port}/`, { redirect: 'manual' });
      return true;
    } catch {
      return false;
    }
  });
}

// The proxy's configuration as the document shows it, with the test's ports.
const configured = (c, corvanePort, proxyPort) =>
  c.block
    .replaceAll('127.0.0.1:8080', `127.0.0.1:${corvanePort}`)
    .replace('status.example.org', `http://127.0.0.1:${proxyPort}`);

function nginxConfig(dir, servers) {
  return `worker_processes 1;
daemon off;
pid ${dir}/nginx.pid;
error_log ${dir}/error.log warn;
events {
    worker_connections 64;
}
http {
    access_log off;
    client_body_temp_path ${dir}/client_body;
    proxy_temp_path ${dir}/proxy;
    fastcgi_temp_path ${dir}/fastcgi;
    uwsgi_temp_path ${dir}/uwsgi;
    scgi_temp_path ${dir}/scgi;
${servers.map(({ port, block }) => `    server {\n        listen 127.0.0.1:${port};\n${block.replace(/^/gm, '        ')}\n    }`).join('\n')}
}
`;
}

// Caddy listens on every address unless told otherwise.
const caddyConfig = (sites) => `{
	admin off
	auto_https off
	default_bind 127.0.0.1
}
${sites.join('\n')}
`;

describe('behind a reverse proxy', () => {
  const env = hostEnv();
  let sim, browser, dir, nginx, caddy;
  const corvanes = [];

  before(async () => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-proxy-'));
    sim = await startGamesim(['--speed', '0', '--tps', '19.5', '--max-players', '20']);
    const servers = { nginx: [], caddy: [] };
    // The proxies open their ports only once every Corvane runs: no port may be drawn twice.
    const taken = new Set();
    const port = async () => {
      for (;;) {
        const p = await freePort();
        if (!taken.has(p)) {
          taken.add(p);
          return p;
        }
      }
    };
    for (const c of CASES) {
      c.corvanePort = await port();
      c.proxyPort = await port();
      c.url = `http://127.0.0.1:${c.proxyPort}${c.prefix}`;
      c.workdir = makeWorkdir({
        webPort: c.corvanePort,
        rconPort: sim.port,
        serverInfo: { name: c.name },
        seedSql: SEED,
        env,
        publicUrl: c.publicUrl ? c.url : undefined,
      });
      corvanes.push(await startCorvane(c.workdir, c.corvanePort, env));
      servers[c.proxy].push({ port: c.proxyPort, block: configured(c, c.corvanePort, c.proxyPort) });
    }
    fs.writeFileSync(path.join(dir, 'nginx.conf'), nginxConfig(dir, servers.nginx));
    nginx = spawnPeer('nginx', ['-p', dir, '-e', path.join(dir, 'error.log'), '-c', path.join(dir, 'nginx.conf')]);
    fs.writeFileSync(path.join(dir, 'Caddyfile'), caddyConfig(servers.caddy.map((s) => s.block)));
    caddy = spawnPeer('caddy', ['run', '--adapter', 'caddyfile', '--config', path.join(dir, 'Caddyfile')], {
      env: { ...process.env, HOME: dir, XDG_DATA_HOME: dir, XDG_CONFIG_HOME: dir },
    });
    for (const c of CASES) await listening(c.proxy === 'nginx' ? nginx : caddy, c.proxyPort);
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    for (const proc of [nginx, caddy, ...corvanes, sim]) if (proc) await stop(proc);
    for (const c of CASES) if (c.workdir) fs.rmSync(c.workdir, { recursive: true, force: true });
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
  });

  test('docs/reverse-proxy.md shows the configurations tested here', () => {
    const doc = fs.readFileSync(path.join(sourceDir, 'docs/reverse-proxy.md'), 'utf8');
    for (const block of [NGINX_ROOT, NGINX_SUBPATH, CADDY_ROOT, CADDY_SUBPATH]) assert.ok(doc.includes(block), block);
  });

  for (const c of CASES) {
    test(`${c.name}: live card, charts and the Players page`, async () => {
      const context = await browser.newContext({ locale: 'en-US', viewport: { width: 1280, height: 900 } });
      const page = await context.newPage();
      const errors = [];
      const requested = [];
      page.on('pageerror', (err) => errors.push(err.message));
      page.on('request', (r) => requested.push(r.url()));
      const sent = [];
      page.on('websocket', (ws) => ws.on('framesent', ({ payload }) => sent.push(String(payload))));
      await page.goto(c.url);

      await until('the live feed', async () => (await text(page, '#connection')) === 'Live updates');
      await until(
        'a sample from the simulator',
        async () => (await text(page, '#live-names')).includes(SIM_PLAYERS[0]),
        30_000,
      );
      assert.equal(await text(page, '#live-badge'), 'Online');
      assert.equal(await text(page, '#live-players'), '2 / 20');
      await until(
        'the hour of history',
        async () => Number((await text(page, '#window-count')).replace(/\D/g, '')) >= 360,
      );
      assert.equal(await text(page, '#stat-min'), '7.25');
      assert.equal(await text(page, '#stat-peak'), '17');
      assert.ok(
        sent.some((command) => command.startsWith('range ')),
        sent.join('\n'),
      );

      await page.click('#players-link');
      await until('the players', async () =>
        (await page.locator('#top tr').allInnerTexts()).some((row) => row.startsWith(SIM_PLAYERS[0])),
      );
      await until('the heat map', async () => (await page.locator('#heatmap .slot').count()) === 168);
      assert.equal(page.url(), `${c.url}players.html`);

      // Every request of both pages stayed under the path the proxy serves.
      const outside = requested.filter((u) => !u.startsWith(c.url) && !u.startsWith('data:'));
      assert.deepEqual(outside, []);
      assert.deepEqual(errors, []);
      await context.close();
    });
  }

  test('nginx under a sub-path before a private front: a viewer logs in, sees the dashboard live, logs out', async () => {
    const password = 'viewer pass \u00e9';
    const hash = execFileSync(corvaneBin, ['hash-password'], { input: password }).toString().trim();
    const port = await freePort();
    const proxyPort = await freePort();
    const url = `http://127.0.0.1:${proxyPort}/mc/`;
    const workdir = makeWorkdir({
      webPort: port,
      rconPort: sim.port,
      serverInfo: { name: 'Private' },
      seedSql: SEED,
      env,
      publicUrl: url,
      webLines: ['  access: private', '  viewers:', '    - name: ops', `      passwordHash: ${JSON.stringify(hash)}`],
    });
    const corvane = await startCorvane(workdir, port, env);
    const prefix = fs.mkdtempSync(path.join(dir, 'private-'));
    const block = NGINX_SUBPATH.replaceAll('127.0.0.1:8080', `127.0.0.1:${port}`);
    fs.writeFileSync(path.join(prefix, 'nginx.conf'), nginxConfig(prefix, [{ port: proxyPort, block }]));
    const proxy = spawnPeer('nginx', [
      '-p',
      prefix,
      '-e',
      path.join(prefix, 'error.log'),
      '-c',
      path.join(prefix, 'nginx.conf'),
    ]);
    const context = await browser.newContext({ locale: 'en-US', viewport: { width: 1280, height: 900 } });
    try {
      await listening(proxy, proxyPort);
      assert.equal((await fetch(`${url}api/?type=server_info`)).status, 401);
      const page = await context.newPage();
      const errors = [];
      page.on('pageerror', (err) => errors.push(err.message));
      await page.goto(url);
      assert.equal(page.url(), `${url}login.html`);
      await page.fill('#password', 'wrong');
      await page.fill('#name', 'ops');
      await page.click('button[type=submit]');
      await until('the failed login', async () => page.url() === `${url}login.html#failed`);
      assert.ok(await page.locator('#failed').isVisible());
      await page.fill('#name', 'ops');
      await page.fill('#password', password);
      await page.click('button[type=submit]');
      await until('the dashboard', async () => page.url() === url);
      await until('the live feed', async () => (await text(page, '#connection')) === 'Live updates');
      await until(
        'a sample from the simulator',
        async () => (await text(page, '#live-names')).includes(SIM_PLAYERS[0]),
        30_000,
      );
      const cookies = await context.cookies();
      assert.deepEqual(
        cookies.map((k) => [k.name, k.httpOnly, k.sameSite, k.path]),
        [['corvane_session', true, 'Strict', '/']],
      );
      assert.ok(!corvane.output.includes(password) && !corvane.output.includes(cookies[0].value));
      // The logout control posts beside the page, under the sub-path, and the session ends there.
      await page.click('#logout button');
      await until('the login page again', async () => page.url() === `${url}login.html`);
      await page.goto(url);
      assert.equal(page.url(), `${url}login.html`);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
      await stop(proxy);
      await stop(corvane);
      fs.rmSync(workdir, { recursive: true, force: true });
    }
  });

  test("nginx's redirect to the sub-path's folder, and a Host of nginx's own without publicUrl", async () => {
    const sub = CASES[1];
    const folder = await fetch(sub.url.slice(0, -1), { redirect: 'manual' });
    assert.equal(folder.status, 301);
    assert.equal(new URL(folder.headers.get('location'), sub.url).href, sub.url);

    // The same nginx block before a Corvane that is not told the public address: nginx names
    // Corvane's own address as the Host, which is not the page's origin.
    const port = await freePort();
    const workdir = makeWorkdir({ webPort: port, rconPort: sim.port, serverInfo: {}, seedSql: '', env });
    const untold = await startCorvane(workdir, port, env);
    const proxyPort = await freePort();
    const prefix = fs.mkdtempSync(path.join(dir, 'untold-'));
    fs.writeFileSync(
      path.join(prefix, 'nginx.conf'),
      nginxConfig(prefix, [{ port: proxyPort, block: configured(sub, port, proxyPort) }]),
    );
    const proxy = spawnPeer('nginx', [
      '-p',
      prefix,
      '-e',
      path.join(prefix, 'error.log'),
      '-c',
      path.join(prefix, 'nginx.conf'),
    ]);
    try {
      await listening(proxy, proxyPort);
      const status = await new Promise((resolve, reject) => {
        const ws = new WebSocket(`ws://127.0.0.1:${proxyPort}/mc/ws`, { origin: `http://127.0.0.1:${proxyPort}` });
        ws.on('unexpected-response', (request, response) => {
          request.destroy();
          resolve(response.statusCode);
        });
        ws.on('open', () => resolve(101));
        ws.on('error', reject);
      });
      assert.equal(status, 403);
      await until('the refusal in the log', () =>
        untold.output.includes('Error upgrading to WebSocket: the Origin header does not name the requested host'),
      );
    } finally {
      await stop(proxy);
      await stop(untold);
      fs.rmSync(workdir, { recursive: true, force: true });
    }
  });
});
