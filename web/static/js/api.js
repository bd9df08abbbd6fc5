// Talking to the panel: the moderator's token and the API calls.
//
// The sign-in address carries the token in its fragment, which the browser
// never sends to a server. The page keeps it in this browser's local storage
// and sends it with every moderator call as "Authorization: Bearer".

const TOKEN_KEY = "kestrel_token";

export class AuthError extends Error {}
export class NetworkError extends Error {}

let on_unauthorized = () => {};

export function set_unauthorized_handler(fn) {
  on_unauthorized = fn;
}

export function stored_token() {
  try {
    return localStorage.getItem(TOKEN_KEY) || "";
  } catch (_) {
    return "";
  }
}

export function store_token(token) {
  localStorage.setItem(TOKEN_KEY, token);
}

export function forget_token() {
  localStorage.removeItem(TOKEN_KEY);
}

// Takes "#token=..." out of the address (so it is neither bookmarked nor
// shown) and keeps it. Returns true when the address carried one.
export function take_token_from_address() {
  const m = /(?:^#|&)token=([^&]+)/.exec(location.hash);
  if (!m) return false;
  let token = m[1];
  try {
    token = decodeURIComponent(token);
  } catch (_) {
    // keep it as written
  }
  store_token(token.trim());
  history.replaceState(null, "", location.pathname + location.search);
  return true;
}

// What the moderator pasted: the token itself or the whole sign-in address.
export function token_from_input(text) {
  const t = text.trim();
  const m = /[#&]token=([^&\s]+)/.exec(t);
  if (m) {
    try {
      return decodeURIComponent(m[1]);
    } catch (_) {
      return m[1];
    }
  }
  return t;
}

async function call(method, path, body, token) {
  const headers = { Authorization: "Bearer " + (token ?? stored_token()) };
  const init = { method, headers, cache: "no-store" };
  if (body !== undefined) {
    headers["Content-Type"] = "application/json";
    init.body = JSON.stringify(body);
  }
  let response;
  try {
    response = await fetch(path, init);
  } catch (_) {
    throw new NetworkError("Нет связи с панелью");
  }
  let data = null;
  try {
    data = await response.json();
  } catch (_) {
    data = null;
  }
  if (response.status === 401) {
    if (token === undefined) on_unauthorized();
    throw new AuthError((data && data.detail) || "Требуется вход модератора");
  }
  if (!response.ok) {
    const detail = data && typeof data.detail === "string" ? data.detail : "";
    const error = new Error(detail || "Панель ответила ошибкой " + response.status);
    error.status = response.status;
    throw error;
  }
  if (data === null) throw new Error("Панель прислала непонятный ответ");
  return data;
}

// Checks a token before it is kept: true if the panel accepts it.
export async function check_token(token) {
  try {
    await call("GET", "/api/scans", undefined, token);
    return true;
  } catch (e) {
    if (e instanceof AuthError) return false;
    throw e;
  }
}

export async function list_reports() {
  const data = await call("GET", "/api/scans");
  return Array.isArray(data.logs) ? data.logs : [];
}

// A page of the reports the panel finds over its whole history, newest
// first: {logs, more}. q is matched in the key, account names, computer
// name, IP and hardware id; verdict is "all", "pending", "ban" or "clean";
// before (a report id) asks for the page after that report.
export async function search_reports({ q = "", verdict = "all", before = 0, limit = 200 } = {}) {
  const query = new URLSearchParams();
  if (q) query.set("q", q);
  if (verdict && verdict !== "all") query.set("verdict", verdict);
  if (before) query.set("before", String(before));
  query.set("limit", String(limit));
  const data = await call("GET", "/api/scans?" + query.toString());
  return { logs: Array.isArray(data.logs) ? data.logs : [], more: data.more === true };
}

// One report with its findings, or null when there is none.
export async function report_by_id(id) {
  try {
    return await call("GET", "/api/scans/" + encodeURIComponent(String(id)));
  } catch (e) {
    if (e.status === 404) return null;
    throw e;
  }
}

// The other reports of the same hardware id, computer name or an account: {logs, more}.
export async function related_reports(id, before) {
  const query = before ? "?before=" + encodeURIComponent(String(before)) : "";
  const data = await call("GET", "/api/scans/" + encodeURIComponent(String(id)) + "/related" + query);
  return { logs: Array.isArray(data.logs) ? data.logs : [], more: data.more === true };
}

// {all, pending, ban, clean, decided} over every stored report.
export function report_stats() {
  return call("GET", "/api/scans/stats");
}

// Where a key stands: {state: "waiting"|"entered"|"report_received"|"expired",
// seconds_left, entered_at, entered_from, report_id, ...}.
export function key_state(key) {
  return call("GET", "/api/keys/" + encodeURIComponent(key));
}

// The newest report stored under a key, or null.
export async function report_by_key(key) {
  const data = await call("GET", "/api/scans/by-key/" + encodeURIComponent(key));
  return data.found && data.log ? data.log : null;
}

export function generate_key() {
  return call("POST", "/api/keys/generate", {});
}

// "id" first: the panel reads the first member of that name in the body.
export async function complete_report(id, verdicts) {
  const data = await call("POST", "/api/scans/complete", { id, verdicts });
  return data.log;
}

export function delete_report(id) {
  return call("POST", "/api/scans/delete", { id });
}

// Who the stored token signs in as: {name, role} with role "owner" or "moderator".
export function who_am_i() {
  return call("GET", "/api/me");
}

export async function list_moderators() {
  const data = await call("GET", "/api/moderators");
  return Array.isArray(data.moderators) ? data.moderators : [];
}

// {name, token}: the token is shown once and never again.
export function add_moderator(name) {
  return call("POST", "/api/moderators/add", { name });
}

export function remove_moderator(name) {
  return call("POST", "/api/moderators/remove", { name });
}

// The audit trail, newest first; only one key's entries when key is given,
// only entries older than before (an entry id) when it is given.
export async function list_audit(key, before) {
  const query = new URLSearchParams();
  if (key) query.set("key", key);
  if (before) query.set("before", String(before));
  const text = query.toString();
  const data = await call("GET", "/api/audit" + (text ? "?" + text : ""));
  return Array.isArray(data.entries) ? data.entries : [];
}
