// Starts the real TIKRO-Brio servers in a throw-away data root and a
// headless Debian Chromium driven by playwright-core (no browser download).
//
//   TIKRO_BRIO_EXE     the program under test (required)
//   TIKRO_E2E_SHOTS    folder for the screenshots (default: a temp folder)
//   TIKRO_E2E_CHROMIUM the browser (default /usr/bin/chromium)
//
// The screen gateway listens on 127.0.0.1:5174, one of the origins the API
// allows; the two API servers take free ports, given to the page in its
// address (?setup_api_port=…&pos_api_port=…).
import { execFileSync, spawn } from 'node:child_process';
import { createHmac } from 'node:crypto';
import { crc32, deflateSync } from 'node:zlib';
import { mkdtempSync, mkdirSync, rmSync, existsSync, openSync, readdirSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

export const SCREEN_PORT = 5174;
const LOOPBACK = '127.0.0.1';

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, LOOPBACK, () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function portTaken(port) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: LOOPBACK, port, timeout: 500 });
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
    socket.once('timeout', () => { socket.destroy(); resolve(false); });
  });
}

export async function waitFor(check, { timeoutMs = 20000, everyMs = 200, what = 'condition' } = {}) {
  const until = Date.now() + timeoutMs;
  let last;
  while (Date.now() < until) {
    try {
      const value = await check();
      if (value) return value;
    } catch (e) { last = e; }
    await new Promise((r) => setTimeout(r, everyMs));
  }
  throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ''}`);
}

export async function getJson(url, init = {}) {
  const response = await fetch(url, { ...init, signal: AbortSignal.timeout(5000) });
  const body = await response.json().catch(() => null);
  return { status: response.status, body };
}

/** The 8-digit code of an authenticator app for a Base32 secret
 *  (HMAC-SHA256, 30-second steps), as the API checks it. */
export function totp(secret, when = Date.now()) {
  const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ234567';
  let bits = '';
  for (const ch of secret.replace(/=+$/, '').toUpperCase()) {
    const v = alphabet.indexOf(ch);
    if (v < 0) throw new Error('bad base32');
    bits += v.toString(2).padStart(5, '0');
  }
  const bytes = [];
  for (let i = 0; i + 8 <= bits.length; i += 8) bytes.push(parseInt(bits.slice(i, i + 8), 2));
  const counter = Buffer.alloc(8);
  counter.writeBigUInt64BE(BigInt(Math.floor(when / 1000 / 30)));
  const digest = createHmac('sha256', Buffer.from(bytes)).update(counter).digest();
  const offset = digest[digest.length - 1] & 0x0f;
  const number = digest.readUInt32BE(offset) & 0x7fffffff;
  return String(number % 100_000_000).padStart(8, '0');
}

export class Servers {
  constructor() {
    this.exe = process.env.TIKRO_BRIO_EXE;
    if (!this.exe || !existsSync(this.exe)) throw new Error('TIKRO_BRIO_EXE must name the TIKRO-Brio program');
    this.root = mkdtempSync(path.join(os.tmpdir(), 'tikro-e2e-'));
    this.children = [];
  }

  async start() {
    // CTest's lock holds within one run; another checkout's run may hold the
    // port for a while, so wait for it (bounded) before giving up.
    await waitFor(async () => !(await portTaken(SCREEN_PORT)),
      { timeoutMs: 8 * 60_000, everyMs: 1000, what: `port ${SCREEN_PORT} (the browser tests need it) to be free` });
    this.setupPort = await freePort();
    this.posPort = await freePort();
    const closed = `http://${LOOPBACK}:9`; // nothing listens: cloud calls fail at once
    this.env = {
      ...process.env,
      TIKRO_DATA_DIR: path.join(this.root, 'data'),
      // The inventory folder (CSV exports, pictures) lies under the home folder.
      HOME: this.root,
      TIKRO_API_HOST: LOOPBACK,
      TIKRO_API_PORT: String(this.setupPort),
      POS_API_PORT: String(this.posPort),
      TIKRO_SCREEN_HOST: LOOPBACK,
      TIKRO_SCREEN_PORT: String(SCREEN_PORT),
      APP_ENV: 'test',
      NIMBRA_SYNC_URL: closed,
      TIKRO_UPDATE_MANIFEST_URL: `${closed}/update.json`,
      TIKRO_AI_ENABLED: 'false',
    };
    mkdirSync(this.env.TIKRO_DATA_DIR, { recursive: true });
    this.spawn('screen', ['--serve-screen'], {});
    this.spawn('api', ['--serve-api'], { TIKRO_MODE: 'activation' });
    await waitFor(async () => (await getJson(`${this.setupUrl}/health`)).status === 200, { what: 'the setup server' });
    await waitFor(async () => (await getJson(`${this.screenUrl}/health`)).status === 200, { what: 'the screen gateway' });
  }

  spawn(kind, args, extraEnv) {
    const log = openSync(path.join(this.root, `${kind}.log`), 'a');
    // Own process group: the POS server that the setup server starts joins
    // it, so stopping the group stops that one too.
    const child = spawn(this.exe, args, { env: { ...this.env, ...extraEnv }, cwd: this.root, detached: true, stdio: ['ignore', log, log] });
    this.children.push(child);
    return child;
  }

  /** Stops the POS server (started by the setup server) as if it had
   *  crashed, and waits until its port is closed. */
  async stopPosServer() {
    const listing = execFileSync('ss', ['-ltnpH', `sport = :${this.posPort}`], { encoding: 'utf8' });
    const pids = [...listing.matchAll(/pid=(\d+)/g)].map((m) => Number(m[1]));
    if (pids.length === 0) throw new Error(`nothing listens on port ${this.posPort}`);
    for (const pid of new Set(pids)) process.kill(pid, 'SIGKILL');
    await waitFor(async () => !(await portTaken(this.posPort)), { timeoutMs: 10000, what: 'the POS server to stop' });
  }

  /** Starts a POS server again on the same port and data root. */
  async startPosServer() {
    this.spawn('pos', ['--serve-api'], { TIKRO_MODE: 'pos' });
    await waitFor(async () => (await getJson(`${this.posUrl}/health`)).status === 200, { timeoutMs: 30000, what: 'the POS server' });
  }

  get setupUrl() { return `http://${LOOPBACK}:${this.setupPort}`; }
  get posUrl() { return `http://${LOOPBACK}:${this.posPort}`; }
  get screenUrl() { return `http://${LOOPBACK}:${SCREEN_PORT}`; }
  get appUrl() { return `${this.screenUrl}/?setup_api_port=${this.setupPort}&pos_api_port=${this.posPort}`; }

  async stop() {
    for (const child of this.children) {
      try { process.kill(-child.pid, 'SIGTERM'); } catch { /* already gone */ }
    }
    await new Promise((r) => setTimeout(r, 300));
    for (const child of this.children) {
      try { process.kill(-child.pid, 'SIGKILL'); } catch { /* already gone */ }
    }
    // The POS server started by the setup server outlives it in the group.
    if (this.posPort && await portTaken(this.posPort)) {
      await waitFor(async () => !(await portTaken(this.posPort)), { timeoutMs: 5000, what: 'the POS server to stop' }).catch(() => {});
    }
    if (!process.env.TIKRO_E2E_KEEP) rmSync(this.root, { recursive: true, force: true });
  }
}

/** `options` go to the browser context (for example a `timezoneId`). */
export async function launchBrowser(root, options = {}) {
  const profile = mkdtempSync(path.join(root ?? os.tmpdir(), 'chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    ...options,
    executablePath: process.env.TIKRO_E2E_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    viewport: { width: 1280, height: 800 },
    locale: 'es-CO',
    timeout: 30000,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run', '--disable-quic', '--disable-dev-shm-usage'],
  });
  return context;
}

let shots = null;

/** The run's screenshot folder; pictures of an earlier run are removed the
 *  first time, so the folder shows this run only. */
export function shotsFolder() {
  if (shots) return shots;
  shots = process.env.TIKRO_E2E_SHOTS || mkdtempSync(path.join(os.tmpdir(), 'tikro-shots-'));
  mkdirSync(shots, { recursive: true });
  for (const name of readdirSync(shots)) {
    if (name.endsWith('.png') || name.endsWith('.txt')) rmSync(path.join(shots, name), { force: true });
  }
  return shots;
}

export async function shot(page, name) {
  await page.screenshot({ path: path.join(shotsFolder(), `${name}.png`), fullPage: false });
}

/** Registers the store administrator through the setup API (two-factor on)
 *  and waits for the POS server; returns the administrator's secret. */
export async function registerAdmin(servers, admin) {
  const response = await fetch(`${servers.setupUrl}/api/setup/register-store-admin`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ ...admin, two_factor_enabled: true }),
    signal: AbortSignal.timeout(10000),
  });
  const body = await response.json();
  if (response.status !== 200) throw new Error(`registration answered ${response.status}: ${JSON.stringify(body)}`);
  await waitFor(async () => (await getJson(`${servers.posUrl}/health`)).status === 200, { timeoutMs: 30000, what: 'the POS server' });
  return body.security_code;
}

/** Signs in through the screens, with the second step. */
export async function signIn(page, admin, secret) {
  await page.getByRole('heading', { name: 'Iniciar sesión' }).waitFor({ timeout: 30000 });
  await page.getByLabel('Usuario o correo').fill(admin.username);
  await page.getByLabel('Contraseña o PIN').fill(admin.password);
  await page.getByRole('button', { name: 'Entrar' }).click();
  await page.getByLabel('Código de 8 dígitos').fill(totp(secret));
  await page.getByRole('button', { name: 'Verificar' }).click();
  await page.getByRole('navigation', { name: 'Secciones' }).waitFor();
}

/** A JSON call to the POS API with the page's own token. */
export async function apiAs(page, servers, method, path, body) {
  const token = await page.evaluate(() => JSON.parse(sessionStorage.getItem('tikro.session')).token);
  const response = await fetch(`${servers.posUrl}${path}`, {
    method,
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(10000),
  });
  const answer = await response.json().catch(() => null);
  if (!response.ok) throw new Error(`${method} ${path} answered ${response.status}: ${JSON.stringify(answer)}`);
  return answer;
}

/** A small RGB PNG of one colour, for a picture upload. */
export function pngPicture(width, height, [r, g, b]) {
  const chunk = (type, data) => {
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    out.write(type, 4, 'ascii');
    data.copy(out, 8);
    out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8); // 8-bit RGB
  const row = Buffer.concat([Buffer.from([0]), Buffer.from(Array.from({ length: width }, () => [r, g, b]).flat())]);
  const pixels = deflateSync(Buffer.concat(Array.from({ length: height }, () => row)));
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', header), chunk('IDAT', pixels), chunk('IEND', Buffer.alloc(0))]);
}

/** Steps that build on each other: after a failure the rest are skipped
 *  rather than each waiting out its own timeout behind a stale dialog, and
 *  the page of the failure is kept as `{failShot}.png`. With
 *  TIKRO_E2E_KEEP_GOING=1 every step runs anyway (to see each one against
 *  an older build of the screens). */
export function stepper(pageOf, failShot) {
  let failed = false;
  const keepGoing = process.env.TIKRO_E2E_KEEP_GOING === '1';
  return (t, name, fn) => t.test(name, async (st) => {
    if (failed && !keepGoing) { st.skip('an earlier step failed'); return; }
    try { await fn(); } catch (e) {
      failed = true;
      await shot(pageOf(), failShot).catch(() => {});
      throw e;
    }
  });
}

/** A signed-in administrator at the counter: the servers started, the
 *  administrator registered, a browser page signed in. `stop()` ends it all. */
export async function signedInCounter(admin, { context = {}, viewport } = {}) {
  const day = { servers: new Servers() };
  day.stop = async () => {
    await day.browser?.close();
    await day.servers.stop();
  };
  await day.servers.start();
  day.secret = await registerAdmin(day.servers, admin);
  day.browser = await launchBrowser(day.servers.root, context);
  day.page = await day.browser.newPage();
  day.page.setDefaultTimeout(10000);
  if (viewport) await day.page.setViewportSize(viewport);
  await day.page.goto(day.servers.appUrl);
  await signIn(day.page, admin, day.secret);
  return day;
}

// A link of the shell's menu ("Secciones") by its name.
export function navLink(page, name) {
  return page.getByRole('navigation', { name: 'Secciones' }).getByRole('link', { name });
}

// Every answer of 500 or more the page receives from now on, as
// "status METHOD url", for a test to assert there was none.
export function collectServerErrors(page) {
  const errors = [];
  page.on('response', (r) => { if (r.status() >= 500) errors.push(`${r.status()} ${r.request().method()} ${r.url()}`); });
  return errors;
}
