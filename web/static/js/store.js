// The reports as the page knows them: the list, refreshed every few seconds,
// and the severity counts of each report.
//
// The list answer carries no findings. The counts of a report come from one
// read of its key when the report first appears, and never change (a stored
// report is not edited, only given verdicts), so they are kept in local
// storage under the report's id, key and time and read again on later visits.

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
};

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
  return store.reports.find((r) => r.id === id) || null;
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
  try {
    const reports = await api.list_reports();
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
  const i = store.reports.findIndex((r) => r.id === report.id);
  if (i >= 0) {
    const { threats: _threats, ...listed } = report;
    store.reports[i] = listed;
    notify("reports");
  }
}

export function drop_report(id) {
  store.reports = store.reports.filter((r) => r.id !== id);
  notify("reports");
}

document.addEventListener("visibilitychange", () => {
  if (!document.hidden && running) refresh();
});
