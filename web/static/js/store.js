// The reports as the page knows them: the newest, refreshed every few
// seconds, the older pages the moderator asked for, the panel's search over
// the whole history for the list's filter, the counters by verdict, and the
// severity counts of each report.
//
// The list answer carries each report's counts by severity. A panel of an
// earlier version answered without them: then the counts come from one read
// of the report's key when it first appears, and are kept in local storage
// under the report's id, key and time (a stored report is not edited, only
// given verdicts).

import * as api from "./api.js";
import { count_levels, newest_id_by_key, normalize_findings, text_of } from "./model.js";

const REFRESH_MS = 3000;
const COUNTS_KEY = "kestrel_counts";
const PARALLEL_READS = 2;

export const store = {
  reports: [],
  loaded: false,
  last_sync: null,
  sync_error: "",
  // report ids present when the page first loaded or opened since: others are "new"
  known_ids: new Set(),
  first_load_done: false,
  // older pages of the unfiltered list, asked for with "more"
  older: [],
  older_more: null,
  // {all, pending, ban, clean} over the whole history, or null
  stats: null,
  // the panel's answer for the list's filter: {key, rows, more}, or null
  search: null,
  // performance.now() when a changed list answer came, until the list drew it
  answered_at: 0,
};

const PAGE = 200;
let filter = { q: "", verdict: "all" };
let search_serial = 0;

function filter_key() {
  return filter.q + "\n" + filter.verdict;
}

export function filter_active() {
  return filter.q !== "" || filter.verdict !== "all";
}

// The panel's answer for the current filter, once it has come.
export function search_result() {
  return store.search && store.search.key === filter_key() ? store.search : null;
}

// Every report the page holds without a filter: the newest, then the older pages.
export function listed_reports() {
  if (!store.older.length) return store.reports;
  const seen = new Set(store.reports.map((r) => r.id));
  return store.reports.concat(store.older.filter((r) => !seen.has(r.id)));
}

// Whether the panel holds reports beyond those shown.
export function more_available() {
  if (filter_active()) {
    const found = search_result();
    return Boolean(found && found.more);
  }
  if (store.older_more !== null) return store.older_more;
  return store.stats ? Number(store.stats.all) > store.reports.length : false;
}

export function set_filter(q, verdict) {
  const next = { q: String(q || "").trim(), verdict: verdict || "all" };
  if (next.q === filter.q && next.verdict === filter.verdict) return;
  filter = next;
  run_search();
}

async function run_search() {
  const key = filter_key();
  const serial = ++search_serial;
  if (!filter_active()) {
    store.search = null;
    notify("reports");
    return;
  }
  try {
    const page = await api.search_reports({ q: filter.q, verdict: filter.verdict, limit: PAGE });
    if (serial !== search_serial) return;
    // Older pages already shown for the same filter stay.
    const before = store.search && store.search.key === key ? store.search : null;
    const fresh = new Set(page.logs.map((r) => r.id));
    const kept = before ? before.rows.filter((r) => !fresh.has(r.id)) : [];
    const rows = page.logs.concat(before && before.rows.length > PAGE ? kept : []);
    const more = before && before.rows.length > PAGE ? before.more : page.more;
    const changed = !before || JSON.stringify(before.rows) !== JSON.stringify(rows) || before.more !== more;
    store.search = { key, rows, more };
    // Older reports the search reaches are not new arrivals.
    const newest = new Set(store.reports.map((r) => r.id));
    for (const r of page.logs) if (!newest.has(r.id)) store.known_ids.add(r.id);
    if (changed) notify("reports");
  } catch (e) {
    if (e instanceof api.AuthError) return;
    store.sync_error = e.message || "Нет связи с панелью";
    notify("sync");
  }
}

// The next page of the list (of the search, when there is a filter).
export async function load_more() {
  if (filter_active()) {
    const found = search_result();
    if (!found || !found.rows.length) return;
    const key = found.key;
    const page = await api.search_reports({
      q: filter.q, verdict: filter.verdict, before: found.rows[found.rows.length - 1].id, limit: PAGE,
    });
    if (!store.search || store.search.key !== key) return;
    const seen = new Set(store.search.rows.map((r) => r.id));
    for (const r of page.logs) store.known_ids.add(r.id);
    store.search = { key, rows: store.search.rows.concat(page.logs.filter((r) => !seen.has(r.id))), more: page.more };
  } else {
    const all = listed_reports();
    if (!all.length) return;
    const page = await api.search_reports({ before: all[all.length - 1].id, limit: PAGE });
    const seen = new Set(all.map((r) => r.id));
    for (const r of page.logs) store.known_ids.add(r.id);
    store.older = store.older.concat(page.logs.filter((r) => !seen.has(r.id)));
    store.older_more = page.more;
  }
  notify("reports");
}

const listeners = new Set();
let list_text = "";
let timer = 0;
let running = false;
let counts = load_counts();
const pending_reads = new Set();
let active_reads = 0;

export function subscribe(fn) {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

function notify(what) {
  for (const fn of [...listeners]) fn(what);
}

export function signature(report) {
  return report.id + "|" + text_of(report.key_code) + "|" + text_of(report.scanned_at);
}

function load_counts() {
  try {
    const parsed = JSON.parse(localStorage.getItem(COUNTS_KEY) || "{}");
    return parsed && typeof parsed === "object" ? parsed : {};
  } catch (_) {
    return {};
  }
}

function save_counts() {
  // Only the reports still listed.
  const keep = {};
  for (const r of store.reports) {
    const s = signature(r);
    if (counts[s]) keep[s] = counts[s];
  }
  counts = keep;
  try {
    localStorage.setItem(COUNTS_KEY, JSON.stringify(counts));
  } catch (_) {
    // storage full or refused: the counts are read again next time
  }
}

// {critical, high, medium, low}, "unavailable" (a newer report under the
// same key hides this one's findings) or null (not read yet).
export function counts_of(report) {
  const sev = report && report.severity;
  if (sev && typeof sev === "object" && !Array.isArray(sev)) {
    const n = (v) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
    return { critical: n(sev.critical), high: n(sev.high), medium: n(sev.medium), low: n(sev.low) };
  }
  const s = signature(report);
  if (counts[s]) return counts[s];
  const newest = newest_id_by_key(store.reports).get(text_of(report.key_code).toUpperCase());
  if (newest !== undefined && newest !== report.id) return "unavailable";
  return null;
}

// A full report read for the report page also gives its counts.
export function remember_report(report) {
  if (!report || typeof report.id !== "number") return;
  const s = signature(report);
  if (!counts[s]) {
    counts[s] = count_levels(normalize_findings(report.threats));
    save_counts();
    notify("counts");
  }
}

export function find_report(id) {
  return listed_reports().find((r) => r.id === id) ||
    (store.search && store.search.rows.find((r) => r.id === id)) || null;
}

function read_missing_counts() {
  for (const r of store.reports) {
    if (counts_of(r) === null && !pending_reads.has(r.id)) pending_reads.add(r.id);
  }
  pump();
}

function pump() {
  while (active_reads < PARALLEL_READS && pending_reads.size) {
    const id = pending_reads.values().next().value;
    pending_reads.delete(id);
    const report = find_report(id);
    if (!report || counts_of(report) !== null) continue;
    active_reads += 1;
    api.report_by_key(text_of(report.key_code))
      .then((full) => {
        if (full) remember_report(full);
      })
      .catch(() => {
        // tried again on the next refresh
      })
      .finally(() => {
        active_reads -= 1;
        pump();
      });
  }
}

export async function refresh() {
  if (filter_active()) run_search();
  api.report_stats().then((stats) => {
    const text = JSON.stringify(stats);
    if (text !== JSON.stringify(store.stats)) {
      store.stats = stats;
      notify("counts");
    }
  }).catch(() => {
    // the counters fall back to the rows the page holds
  });
  try {
    const reports = await api.list_reports();
    const answered = performance.now();
    store.sync_error = "";
    store.last_sync = new Date();
    const text = JSON.stringify(reports);
    const changed = text !== list_text || !store.loaded;
    list_text = text;
    store.reports = reports;
    store.loaded = true;
    if (!store.first_load_done) {
      for (const r of reports) store.known_ids.add(r.id);
      store.first_load_done = true;
    }
    if (changed) {
      store.answered_at = answered;
      save_counts();
      read_missing_counts();
      notify("reports");
    }
    notify("sync");
  } catch (e) {
    if (e instanceof api.AuthError) return;
    store.sync_error = e.message || "Нет связи с панелью";
    notify("sync");
  }
}

function schedule() {
  clearTimeout(timer);
  if (!running) return;
  timer = setTimeout(async () => {
    if (!document.hidden) await refresh();
    schedule();
  }, REFRESH_MS);
}

export async function start() {
  running = true;
  await refresh();
  schedule();
}

// After the moderator changed something: show it at once.
export function replace_report(report) {
  const { threats: _threats, ...listed } = report;
  let found = false;
  for (const rows of [store.reports, store.older, store.search ? store.search.rows : []]) {
    const i = rows.findIndex((r) => r.id === report.id);
    if (i >= 0) {
      // The row's own members (its counts, its mark) stay.
      rows[i] = { ...rows[i], ...listed };
      found = true;
    }
  }
  if (found) notify("reports");
}

export function drop_report(id) {
  store.reports = store.reports.filter((r) => r.id !== id);
  store.older = store.older.filter((r) => r.id !== id);
  if (store.search) store.search = { ...store.search, rows: store.search.rows.filter((r) => r.id !== id) };
  notify("reports");
}

document.addEventListener("visibilitychange", () => {
  if (!document.hidden && running) refresh();
});
