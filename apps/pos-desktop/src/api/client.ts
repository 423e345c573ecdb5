// The one way the screens talk to the API. It knows where the two API
// servers are (the setup server on loopback port 8010 and the POS server on
// port 8011 of the host that served the page), carries the access token,
// turns every refusal into an ApiError with its Spanish text, and sends the
// screens back to sign-in on any 401 of a signed-in request.
import { errorText, fieldErrors, type ValidationIssue } from '../lib/errors';

export type Server = 'pos' | 'setup';

const PORT_KEYS: Record<Server, string> = { pos: 'pos_api_port', setup: 'setup_api_port' };
const DEFAULT_PORTS: Record<Server, number> = { pos: 8011, setup: 8010 };

/** Ports can be given once in the address (?pos_api_port=…&setup_api_port=…),
 *  for a test run on other ports; they are kept for the browser tab. */
function port(server: Server): number {
  const key = PORT_KEYS[server];
  const fromQuery = new URLSearchParams(location.search).get(key);
  if (fromQuery && /^\d{1,5}$/.test(fromQuery)) sessionStorage.setItem(`tikro.${key}`, fromQuery);
  const stored = sessionStorage.getItem(`tikro.${key}`);
  return stored ? Number(stored) : DEFAULT_PORTS[server];
}

export function baseUrl(server: Server): string {
  // The setup server listens on loopback only; the POS server is reached on
  // the host that served the page (the counter PC, or its address for a phone).
  const host = server === 'setup' ? '127.0.0.1' : location.hostname;
  const shownHost = host.includes(':') ? `[${host}]` : host;
  return `${location.protocol === 'https:' ? 'https:' : 'http:'}//${shownHost}:${port(server)}`;
}

export class ApiError extends Error {
  constructor(
    readonly status: number,          // 0 for no answer
    readonly detail: string | null,   // the API's code or sentence
    readonly text: string,            // Spanish, for people
    readonly fields: Record<string, string> = {},
    readonly retryAfter: number | null = null,
  ) {
    super(text);
  }
}

// ---- session ---------------------------------------------------------------

export interface SessionUser {
  id: number;
  store_id: number | null;
  full_name: string;
  username: string;
  email: string | null;
  roles: string[];
  two_factor_enabled: boolean;
  current_cash_register: string | null;
  security_code_tail: string | null;
}

interface StoredSession { token: string; user: SessionUser }
const SESSION_KEY = 'tikro.session';
let session: StoredSession | null = readSession();
const listeners = new Set<(reason: string | null) => void>();

function readSession(): StoredSession | null {
  try {
    const raw = sessionStorage.getItem(SESSION_KEY);
    return raw ? (JSON.parse(raw) as StoredSession) : null;
  } catch {
    return null;
  }
}

export function currentUser(): SessionUser | null {
  return session?.user ?? null;
}

export function isAdmin(user: SessionUser | null = currentUser()): boolean {
  return !!user && user.roles.includes('store_admin');
}

export function startSession(token: string, user: SessionUser): void {
  session = { token, user };
  sessionStorage.setItem(SESSION_KEY, JSON.stringify(session));
  listeners.forEach((l) => l(null));
}

export function updateSessionUser(user: SessionUser): void {
  if (!session) return;
  session = { ...session, user };
  sessionStorage.setItem(SESSION_KEY, JSON.stringify(session));
}

/** Ends the session; `reason` is shown on the sign-in screen. */
export function endSession(reason: string | null = null): void {
  session = null;
  sessionStorage.removeItem(SESSION_KEY);
  listeners.forEach((l) => l(reason));
}

export function onSessionChange(listener: (reason: string | null) => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

// ---- connection --------------------------------------------------------------
// When the POS server stops answering (it is being restarted), the screens
// say "Reconectando…" and a probe of /health every second finds it again;
// reads made meanwhile wait for it (up to RECONNECT_WAIT_MS) and are sent
// again, while writes fail at once so that nothing is sent twice.

export const RECONNECT_WAIT_MS = 15000;
let reconnecting: Promise<void> | null = null;
const connectionListeners = new Set<(down: boolean) => void>();

export function onConnectionChange(listener: (down: boolean) => void): () => void {
  connectionListeners.add(listener);
  return () => connectionListeners.delete(listener);
}

export function connectionDown(): boolean {
  return reconnecting !== null;
}

function reconnect(server: Server): Promise<void> {
  if (reconnecting) return reconnecting;
  connectionListeners.forEach((l) => l(true));
  reconnecting = (async () => {
    for (;;) {
      await new Promise((r) => setTimeout(r, 1000));
      try {
        const answer = await fetch(`${baseUrl(server)}/health`, { signal: AbortSignal.timeout(2000) });
        if (answer.ok) break;
      } catch { /* still down */ }
    }
    reconnecting = null;
    connectionListeners.forEach((l) => l(false));
  })();
  return reconnecting;
}

// ---- requests --------------------------------------------------------------

export interface RequestOptions {
  server?: Server;
  body?: unknown;
  form?: FormData;
  query?: Record<string, string | number | boolean | null | undefined>;
  auth?: boolean;       // default true: send the token, and 401 ends the session
  timeoutMs?: number;
  /** A write that moves money or stock: the server does it once per key, so
   *  a request left without an answer (time-out, dropped connection) or
   *  answered 503 is sent again with the same key. */
  idempotencyKey?: string;
}

/** A fresh key for one action of the person (a sale, a payment, a count).
 *  Pages served to a phone over plain HTTP have no crypto.randomUUID. */
export function newIdempotencyKey(): string {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

const RETRIES_WITH_KEY = 3;

/** 401 answers that refuse an administrator's code given with a request. */
const ADMIN_CODE_REFUSALS = new Set(['admin_2fa_invalid', 'credit_admin_authorization_required']);

export async function api<T>(method: string, path: string, options: RequestOptions = {}): Promise<T> {
  const started = Date.now();
  let keyedRetries = 0;
  for (;;) {
    try {
      return await request<T>(method, path, options);
    } catch (e) {
      if (!(e instanceof ApiError)) throw e;
      const server = options.server ?? 'pos';
      const lost = e.detail === 'network' && server === 'pos' && options.auth !== false;
      const waiting = lost ? reconnect(server) : null;
      // A write sent with its key may go again: the server does it once.
      if (options.idempotencyKey && (e.status === 0 || e.status === 503) && keyedRetries < RETRIES_WITH_KEY) {
        keyedRetries++;
        const pause = new Promise<void>((r) => setTimeout(r, Math.min(e.retryAfter ?? 1, 5) * 1000));
        await (waiting ? Promise.race([waiting, new Promise<void>((r) => setTimeout(r, RECONNECT_WAIT_MS))]) : pause);
        continue;
      }
      if (!lost || method !== 'GET') throw e;
      const left = RECONNECT_WAIT_MS - (Date.now() - started);
      if (left <= 0) throw e;
      const back = await Promise.race([waiting!.then(() => true), new Promise<boolean>((r) => setTimeout(() => r(false), left))]);
      if (!back) throw e;
    }
  }
}

async function request<T>(method: string, path: string, options: RequestOptions): Promise<T> {
  const { server = 'pos', body, form, query, auth = true, timeoutMs = 15000, idempotencyKey } = options;
  const url = new URL(baseUrl(server) + path);
  for (const [k, v] of Object.entries(query ?? {})) {
    if (v !== null && v !== undefined && v !== '') url.searchParams.set(k, String(v));
  }
  const headers: Record<string, string> = { Accept: 'application/json' };
  if (body !== undefined) headers['Content-Type'] = 'application/json';
  if (auth && session) headers.Authorization = `Bearer ${session.token}`;
  if (idempotencyKey) headers['Idempotency-Key'] = idempotencyKey;

  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), timeoutMs);
  let response: Response;
  try {
    response = await fetch(url, {
      method,
      headers,
      body: form ?? (body !== undefined ? JSON.stringify(body) : undefined),
      signal: controller.signal,
    });
  } catch (e) {
    const code = controller.signal.aborted ? 'timeout' : 'network';
    throw new ApiError(0, code, errorText(code));
  } finally {
    clearTimeout(timer);
  }

  if (response.status === 204) return undefined as T;
  const type = response.headers.get('Content-Type') ?? '';
  const payload: unknown = type.includes('json') ? await response.json().catch(() => null) : await response.text();
  if (response.ok) return payload as T;

  const detail = (payload as { detail?: unknown } | null)?.detail;
  if (response.status === 422 && Array.isArray(detail)) {
    throw new ApiError(422, 'validation', errorText('validation'), fieldErrors(detail as ValidationIssue[]));
  }
  const code = typeof detail === 'string' ? detail : typeof payload === 'string' && payload ? payload : null;
  // A refusal may carry its Spanish reason beside the code (a printer that did not print).
  const reason = (payload as { reason?: unknown } | null)?.reason;
  const retry = Number(response.headers.get('Retry-After'));
  const error = new ApiError(response.status, code,
    typeof reason === 'string' && reason ? reason : errorText(code, response.status), {},
    Number.isFinite(retry) && retry > 0 ? retry : null);
  // A refused administrator's code is about the code typed, not the session.
  if (response.status === 401 && auth && session && !(code && ADMIN_CODE_REFUSALS.has(code))) endSession(error.text);
  throw error;
}

/** Absolute address of an API path, for pages opened in their own window. */
export function apiUrl(path: string, query: Record<string, string> = {}): string {
  const url = new URL(baseUrl('pos') + path);
  for (const [k, v] of Object.entries(query)) url.searchParams.set(k, v);
  return url.toString();
}

/** A protected file of the API (a picture, a CSV, a PDF) as it came: files
 *  need the token, so a plain link cannot fetch them. A refusal throws its
 *  ApiError with the Spanish text. */
export async function protectedFile(path: string, query: Record<string, string> = {}): Promise<Blob> {
  let response: Response;
  try {
    response = await fetch(apiUrl(path, query), { headers: session ? { Authorization: `Bearer ${session.token}` } : {} });
  } catch {
    throw new ApiError(0, 'network', errorText('network'));
  }
  if (!response.ok) {
    const detail = ((await response.json().catch(() => null)) as { detail?: unknown } | null)?.detail;
    const code = typeof detail === 'string' ? detail : null;
    throw new ApiError(response.status, code, errorText(code, response.status));
  }
  return response.blob();
}

/** A protected picture as an object URL (pictures need the token, so a
 *  plain <img src> cannot load them); null when there is none. */
export async function protectedImage(path: string): Promise<string | null> {
  if (!session) return null;
  try {
    return URL.createObjectURL(await protectedFile(path));
  } catch {
    return null;
  }
}
