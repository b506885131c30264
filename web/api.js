// The API client: the access token of this tab, sign-in, and every call of
// the JSON API. Paths are relative, so the client also works from a sub-folder.

const TOKEN_KEY = 'glimmerfold.token';
const TOKEN_RE = /^[A-Za-z0-9_-]{32,128}$/;
const LINK_RE = /^#(boot|token)=([A-Za-z0-9_-]+)$/;
const NOT_VALID = 'This link is not valid.';
const SCAN_POLL_MS = 1000;

// Not, or no longer, authorised.
export class AuthError extends Error {
  constructor(message) {
    super(message);
    this.name = 'AuthError';
  }
}

// Any other failed request: the server's message, the status and, for an
// untrusted server certificate, its details.
export class ApiError extends Error {
  constructor(message, status, certificate) {
    super(message);
    this.name = 'ApiError';
    this.status = status;
    this.certificate = certificate;
  }
}

let token = '';

function storeToken(t) {
  token = t;
  try { sessionStorage.setItem(TOKEN_KEY, t); } catch { /* storage blocked: memory only */ }
}

function forgetToken() {
  token = '';
  try { sessionStorage.removeItem(TOKEN_KEY); } catch { /* storage blocked */ }
}

function storedToken() {
  try { return sessionStorage.getItem(TOKEN_KEY) || ''; } catch { return ''; }
}

// True when the address holds a launch link or private link.
export function linkInAddress() {
  return LINK_RE.test(location.hash);
}

const plain = { credentials: 'omit', cache: 'no-store' };

async function errorText(res) {
  try {
    const data = await res.json();
    if (data && typeof data.error === 'string' && data.error) return { message: data.error, data };
    return { message: `${res.status} ${res.statusText}`.trim(), data };
  } catch {
    return { message: `${res.status} ${res.statusText}`.trim(), data: null };
  }
}

// Takes the secret from the address fragment (and removes it there at once),
// exchanging a launch code for the token; otherwise uses the stored token.
// fetch, with a failure to reach the server (the browser's bare "Failed to
// fetch") told in words a user can act on. Aborts pass through as they are.
const UNREACHABLE = 'Could not reach Glimmerfold. Check that it is still running and that this computer is online, then try again.';
async function send(path, init) {
  try {
    return await fetch(path, init);
  } catch (err) {
    if (err instanceof TypeError) throw new Error(UNREACHABLE, { cause: err });
    throw err;
  }
}

// With accounts (a network service), a link signs nobody in: whoever sent it
// could have put their own session in it, and what the reader then typed
// would be theirs. The link is dropped; droppedLink() then says so.
let dropped = false;

export function droppedLink() {
  return dropped;
}

export async function initToken(accounts = false) {
  const m = LINK_RE.exec(location.hash);
  dropped = false;
  if (!m) {
    if (!token) token = storedToken();
    return TOKEN_RE.test(token);
  }
  history.replaceState(history.state, '', location.pathname + location.search);
  if (accounts) {
    dropped = true;
    if (!token) token = storedToken();
    return TOKEN_RE.test(token);
  }
  const [, kind, value] = m;
  if (!TOKEN_RE.test(value)) throw new AuthError(NOT_VALID);
  if (kind === 'token') {
    storeToken(value);
    return true;
  }
  const res = await send('api/session', {
    ...plain, method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ boot: value }),
  });
  let data;
  try { data = await res.json(); } catch { data = null; }
  if (!res.ok || !data || typeof data.token !== 'string' || !TOKEN_RE.test(data.token)) {
    forgetToken();
    throw new AuthError((data && typeof data.error === 'string' && data.error) || NOT_VALID);
  }
  storeToken(data.token);
  return true;
}

export async function authInfo() {
  const res = await send('api/auth', { ...plain, method: 'GET' });
  let data;
  try { data = await res.json(); } catch { data = null; }
  const mode = data && data.mode === 'login' ? 'login' : 'link';
  const edition = data && typeof data.edition === 'string' ? data.edition : '';
  return { mode, edition };
}

export async function login(username, password) {
  const res = await send('api/login', {
    ...plain, method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ username, password }),
  });
  let data;
  try { data = await res.json(); } catch { data = null; }
  if (res.ok && data && typeof data.token === 'string' && TOKEN_RE.test(data.token)) {
    storeToken(data.token);
    return;
  }
  throw new Error((data && typeof data.error === 'string' && data.error) || 'Sign-in failed.');
}

export async function logout() {
  try {
    await send('api/logout', { ...plain, method: 'POST', headers: { Authorization: 'Bearer ' + token } });
  } finally {
    forgetToken();
  }
}

async function request(method, path, body, raw) {
  const headers = { Authorization: 'Bearer ' + token };
  const init = { ...plain, method, headers };
  if (body !== undefined && body !== null) {
    if (typeof body === 'string' || body instanceof Blob) {
      init.body = body; // a File is a Blob: the browser streams it from disk
    } else {
      headers['Content-Type'] = 'application/json';
      init.body = JSON.stringify(body);
    }
  }
  const res = await send(String(path).replace(/^\/+/, ''), init);
  if (res.status === 401) {
    forgetToken();
    throw new AuthError('signed out');
  }
  if (!res.ok) {
    const { message, data } = await errorText(res);
    const cert = data && typeof data === 'object' && 'certificate' in data ? data.certificate : undefined;
    throw new ApiError(message, res.status, cert);
  }
  if (raw) return res;
  if (res.status === 204) return null;
  const text = await res.text();
  return text ? JSON.parse(text) : null;
}

// Where the view worker fetches a view from, with this tab's token.
export function viewSource(id) {
  return { url: new URL('api/views/' + encodeURIComponent(id), document.baseURI).href, auth: 'Bearer ' + token };
}

// The error for a failure the view worker met ({ status, message,
// certificate }), as request() would have raised it: 0 is a server that
// could not be reached, a negative status the worker's own.
export function failure(f) {
  const status = f && typeof f.status === 'number' ? f.status : -2;
  const message = f && typeof f.message === 'string' ? f.message : 'failed';
  if (status === 401) {
    forgetToken();
    return new AuthError('signed out');
  }
  if (status === 0) return new Error(UNREACHABLE);
  return new ApiError(message, status, f ? f.certificate : undefined);
}

// For edition modules: the same request with the token.
export function call(method, path, body) {
  return request(method, path, body, false);
}

let followedScan = '';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A connect or refresh answers at once with the result, or with `scanning`
// and a job id that is then polled until the job's answer is there.
async function follow(first) {
  try {
    let answer = await first;
    while (answer && answer.scanning === true) {
      followedScan = typeof answer.id === 'string' ? answer.id : String(answer.id ?? '');
      await sleep(SCAN_POLL_MS);
      answer = await request('GET', 'api/scan?id=' + encodeURIComponent(followedScan));
    }
    return answer;
  } finally {
    followedScan = '';
  }
}

export const state = () => request('GET', 'api/state');
export const connect = (credentials) => follow(request('POST', 'api/connect', credentials));
export const demo = () => request('POST', 'api/demo');
export const importScan = (file) => request('POST', 'api/import', file);
export const refresh = () => follow(request('POST', 'api/refresh'));
export const cancelScan = () =>
  request('POST', followedScan ? 'api/scan/cancel?id=' + encodeURIComponent(followedScan) : 'api/scan/cancel');
export const disconnect = () => request('POST', 'api/disconnect');
export const setPrefs = (change) => request('POST', 'api/prefs', change);
export const overview = () => request('GET', 'api/overview');
export const logs = (after) => request('GET', 'api/logs?after=' + encodeURIComponent(after));
export const ping = () => request('POST', 'api/ping', undefined, true);
export const quit = () => request('POST', 'api/quit', undefined, true);
export const views = () => request('GET', 'api/views');
export const view = (id) => request('GET', 'api/views/' + encodeURIComponent(id));
export const rowDetail = (id, n, rev) =>
  request('GET', `api/views/${encodeURIComponent(id)}/rows/${n}?rev=${encodeURIComponent(rev)}`);

const FILENAME_RE = /filename="([A-Za-z0-9._-]+)"/;

// Saves data under a file name through a temporary link.
export function saveBlob(blob, name) {
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  a.hidden = true;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
  return name;
}

// Fetches an export with the token and saves it under the server's file name.
export async function download(path) {
  const res = await request('GET', path, undefined, true);
  const m = FILENAME_RE.exec(res.headers.get('Content-Disposition') || '');
  const name = m ? m[1] : 'glimmerfold-export';
  return saveBlob(await res.blob(), name);
}
