// What the pages compute from the panel's answers: findings and their
// severity counts, verdicts, the text filter and the links between reports.
// Plain functions over plain data; no page access.
//
// The arrays inside a report (account names, findings, verdicts) are stored
// as the checker or a page sent them, so every member is read defensively:
// a value of the wrong type shows as text or is left out, never breaks the page.

export const LEVELS = ["critical", "high", "medium", "low"];

export const LEVEL_NAME = { critical: "Критический", high: "Высокий", medium: "Средний", low: "Низкий" };
// The counter captions of the checker's window.
export const LEVEL_COUNTER = { critical: "Критических", high: "Высоких", medium: "Средних", low: "Низких" };

const LEVEL_RANK = { critical: 0, high: 1, medium: 2, low: 3 };

export function text_of(value) {
  if (typeof value === "string") return value;
  if (value === null || value === undefined) return "";
  if (typeof value === "number" || typeof value === "boolean") return String(value);
  try {
    return JSON.stringify(value);
  } catch (_) {
    return "";
  }
}

// The checker sends one of the four level words; anything else it would
// have sent as "high", and so it is read.
export function level_of(value) {
  const word = typeof value === "string" ? value.trim().toLowerCase() : "";
  return Object.prototype.hasOwnProperty.call(LEVEL_RANK, word) ? word : "high";
}

export function normalize_finding(raw) {
  const f = raw && typeof raw === "object" && !Array.isArray(raw) ? raw : { threat_name: text_of(raw) };
  const ban = f.ban_days;
  return {
    name: text_of(f.threat_name),
    level: level_of(f.level),
    path: text_of(f.path),
    type: text_of(f.match_type),
    description: text_of(f.description),
    ban_days: typeof ban === "number" && Number.isFinite(ban) ? Math.trunc(ban) : null,
    at: typeof f.at === "string" ? f.at : "",
    // Only some findings are of a file the checker could read whole.
    size: typeof f.size === "number" && Number.isFinite(f.size) && f.size >= 0 ? Math.trunc(f.size) : null,
    sha256: typeof f.sha256 === "string" && /^[0-9a-fA-F]{64}$/.test(f.sha256) ? f.sha256.toLowerCase() : "",
  };
}

export function normalize_findings(threats) {
  return Array.isArray(threats) ? threats.map(normalize_finding) : [];
}

// One collator for every comparison: asking localeCompare for a locale
// each time costs more than the sort itself on a report of 800 findings.
const RU = new Intl.Collator("ru");

// Most severe first; within a level the longest ban, then by name and path.
export function sort_findings(findings) {
  return findings
    .map((f, i) => [f, i])
    .sort(([a, ia], [b, ib]) =>
      LEVEL_RANK[a.level] - LEVEL_RANK[b.level] ||
      (b.ban_days ?? -1) - (a.ban_days ?? -1) ||
      RU.compare(a.name, b.name) ||
      RU.compare(a.path, b.path) ||
      ia - ib)
    .map(([f]) => f);
}

// What names one finding in a verdict's "dismissed": its name, evidence
// type and path. Two findings alike in all three are one for the moderator.
export function finding_key(f) {
  return f.name + " | " + f.type + " | " + f.path;
}

// The findings by threat name, the most severe first: a group's level is
// that of its worst finding; among equals the larger group, then a critical
// one without a term (a cheat client, banned for good), then the order of
// sort_findings (which puts the longer ban first). `findings` come sorted.
export function group_findings(findings) {
  const by_name = new Map();
  findings.forEach((f, i) => {
    let g = by_name.get(f.name);
    if (!g) {
      g = { name: f.name, level: f.level, first: i, ban_days: null, findings: [] };
      by_name.set(f.name, g);
    }
    if (LEVEL_RANK[f.level] < LEVEL_RANK[g.level]) g.level = f.level;
    if (f.ban_days !== null && (g.ban_days === null || f.ban_days > g.ban_days)) g.ban_days = f.ban_days;
    g.findings.push(f);
  });
  const untermed = (g) => (g.level === "critical" && g.findings.some((f) => f.level === "critical" && f.ban_days === null) ? 0 : 1);
  return [...by_name.values()].sort((a, b) =>
    LEVEL_RANK[a.level] - LEVEL_RANK[b.level] || b.findings.length - a.findings.length || untermed(a) - untermed(b) ||
    a.first - b.first);
}

// The suggested ban over the findings the moderator did not dismiss:
// permanent when a critical one names no term (a cheat client has none),
// else the longest term at the most severe level present, else the longest
// anywhere. `rests_on` are the findings of that most severe level: what the
// verdict is based on. {permanent, days, level, rests_on}; level null and
// days null when nothing is left.
export function suggest_ban(findings, dismissed = new Set()) {
  const kept = findings.filter((f) => !dismissed.has(finding_key(f)));
  let level = null;
  for (const f of kept) if (level === null || LEVEL_RANK[f.level] < LEVEL_RANK[level]) level = f.level;
  if (level === null) return { permanent: false, days: null, level: null, rests_on: [] };
  const rests_on = kept.filter((f) => f.level === level);
  const permanent = level === "critical" && rests_on.some((f) => f.ban_days === null);
  const days = max_ban_days(rests_on) ?? max_ban_days(kept);
  return { permanent, days, level, rests_on };
}

// Russian count words: plural_word(1, ["проверка", "проверки", "проверок"]).
export function plural_word(n, [one, few, many]) {
  const tens = Math.abs(n) % 100;
  const units = tens % 10;
  if (tens >= 11 && tens <= 14) return many;
  if (units === 1) return one;
  if (units >= 2 && units <= 4) return few;
  return many;
}

export function count_words(n, forms) {
  return n + " " + plural_word(n, forms);
}

export function count_levels(findings) {
  const counts = { critical: 0, high: 0, medium: 0, low: 0 };
  for (const f of findings) counts[f.level] += 1;
  return counts;
}

// The longest recommended ban among the findings, or null when none has one.
export function max_ban_days(findings) {
  let best = null;
  for (const f of findings) {
    if (f.ban_days !== null && f.ban_days > 0 && (best === null || f.ban_days > best)) best = f.ban_days;
  }
  return best;
}

export function finding_matches(f, query) {
  if (!query) return true;
  const q = query.toLowerCase();
  return [f.name, f.path, f.type, f.description].some((t) => t.toLowerCase().includes(q));
}

export function usernames_of(report) {
  const names = Array.isArray(report.usernames) ? report.usernames : [];
  return names.map(text_of).filter((n) => n !== "");
}

// ---------------------------------------------------------------------------
// Verdicts. The pages store a report's verdicts as an array, oldest first,
// each {"decision":"clean"|"ban","days":N,"comment":"...","at":"...Z",
// "by":"name"}: "days" only for a ban with a term (a permanent ban has
// none); "by" set by the panel to the moderator who signed in. The last
// entry is the report's verdict.

//
// A verdict recorded by these pages also names what it rests on: a ban its
// "accounts" (the account names it bans) and "findings" ({threat_name,
// path} of the findings that justify it); any verdict its "dismissed" (the
// finding_key of each finding the moderator marked as a false positive).
// Verdicts of earlier pages have none of them and read as empty lists.

export function make_verdict(decision, days, comment, at, { accounts = [], findings = [], dismissed = [] } = {}) {
  const v = { decision };
  if (decision === "ban" && days !== null) v.days = days;
  v.comment = comment;
  v.at = at;
  if (decision === "ban") {
    v.accounts = accounts;
    v.findings = findings;
  }
  v.dismissed = dismissed;
  return v;
}

function strings_of(value) {
  return Array.isArray(value) ? value.filter((x) => typeof x === "string") : [];
}

function verdict_findings(value) {
  if (!Array.isArray(value)) return [];
  const out = [];
  for (const x of value) {
    if (typeof x === "string") out.push({ threat_name: x, path: "" });
    else if (x && typeof x === "object" && !Array.isArray(x)) out.push({ threat_name: text_of(x.threat_name), path: text_of(x.path) });
  }
  return out;
}

export function read_verdict(raw) {
  if (!raw || typeof raw !== "object" || Array.isArray(raw)) {
    return { decision: "other", days: null, comment: text_of(raw), at: "", by: "", accounts: [], findings: [], dismissed: [] };
  }
  const decision = raw.decision === "ban" || raw.decision === "clean" ? raw.decision : "other";
  const days = typeof raw.days === "number" && Number.isFinite(raw.days) && raw.days > 0 ? Math.trunc(raw.days) : null;
  return {
    decision,
    days,
    comment: text_of(raw.comment),
    at: typeof raw.at === "string" ? raw.at : "",
    by: typeof raw.by === "string" ? raw.by : "",
    raw: decision === "other" ? text_of(raw) : "",
    accounts: strings_of(raw.accounts),
    findings: verdict_findings(raw.findings),
    dismissed: strings_of(raw.dismissed),
  };
}

export function verdicts_of(report) {
  return Array.isArray(report.verdicts) ? report.verdicts : [];
}

export function last_verdict(report) {
  const list = verdicts_of(report);
  return list.length ? read_verdict(list[list.length - 1]) : null;
}

// "pending", "ban" or "clean" (a verdict of an unknown form counts as a
// decision that is neither).
export function verdict_state(report) {
  const v = last_verdict(report);
  if (!v) return "pending";
  return v.decision === "other" ? "decided" : v.decision;
}

export function verdict_label(v) {
  if (!v) return "Без вердикта";
  if (v.decision === "clean") return "Чисто";
  if (v.decision === "ban") return v.days === null ? "Бан навсегда" : "Бан " + v.days + " дн.";
  return "Вердикт записан";
}

// ---------------------------------------------------------------------------
// The list's text filter: key, account names, computer name, IP, hardware id.

export function report_matches(report, query) {
  const q = query.trim().toLowerCase();
  if (!q) return true;
  const fields = [report.key_code, report.hostname, report.device_ip, report.hwid, ...usernames_of(report)];
  return fields.some((t) => text_of(t).toLowerCase().includes(q));
}

// ---------------------------------------------------------------------------
// The same player in other reports: the same hardware id, or an account
// name in common (Minecraft names ignore letter case).

function norm(text) {
  return text_of(text).trim().toLowerCase();
}

export function related_reports(report, all) {
  const hwid = norm(report.hwid);
  const names = new Set(usernames_of(report).map(norm));
  const out = [];
  for (const other of all) {
    if (other.id === report.id) continue;
    const reasons = [];
    if (hwid && norm(other.hwid) === hwid) reasons.push({ kind: "hwid", text: "тот же HWID" });
    for (const name of usernames_of(other)) {
      if (names.has(norm(name))) reasons.push({ kind: "account", text: name });
    }
    if (reasons.length) out.push({ report: other, reasons });
  }
  return out;
}

// Ids of the reports that share a hardware id or an account name with
// another report in the list.
export function repeated_ids(all) {
  const by_key = new Map();
  const add = (key, id) => {
    if (!by_key.has(key)) by_key.set(key, new Set());
    by_key.get(key).add(id);
  };
  for (const r of all) {
    const hwid = norm(r.hwid);
    if (hwid) add("h:" + hwid, r.id);
    for (const name of new Set(usernames_of(r).map(norm))) add("u:" + name, r.id);
  }
  const out = new Set();
  for (const ids of by_key.values()) {
    if (ids.size > 1) for (const id of ids) out.add(id);
  }
  return out;
}

// The panel answers a key with its newest report. Among the reports of one
// key in the list (newest first), only the first one's findings can be read.
export function newest_id_by_key(all) {
  const out = new Map();
  for (const r of all) {
    const key = text_of(r.key_code).toUpperCase();
    if (!out.has(key)) out.set(key, r.id);
  }
  return out;
}

// ---------------------------------------------------------------------------
// When a finding's evidence dates from, against the time its key was
// generated (both UTC, 2026-12-13T22:50:24Z): "after_key" for evidence
// from the key's second on, "day_before" for evidence of the 24 hours
// before it, null otherwise or when either time is unknown. Both times are
// cut to whole seconds: a file the player made right after getting the key
// often carries the key's own second.

export const TIME_MARKS = ["after_key", "day_before"];
export const TIME_MARK_LABEL = { after_key: "после выдачи ключа", day_before: "за сутки до проверки" };

const UTC_TIME = /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z$/;

function utc_ms(text) {
  if (typeof text !== "string" || !UTC_TIME.test(text)) return null;
  const ms = Date.parse(text);
  return Number.isNaN(ms) ? null : ms;
}

export function time_mark(at, key_created_at) {
  const when = utc_ms(at);
  const key = utc_ms(key_created_at);
  if (when === null || key === null) return null;
  if (when >= key) return "after_key";
  if (when >= key - 24 * 3600 * 1000) return "day_before";
  return null;
}

// ---------------------------------------------------------------------------
// What the checker read, source by source: each entry of a report's
// "coverage" as one line for a person.

// Each source's title and the grammatical gender its status words take.
export const PHASES = {
  locations: { title: "Папки Minecraft и лаунчеров", gender: "pl" },
  files: { title: "Файлы и JAR", gender: "pl" },
  java_processes: { title: "Процессы Java и память", gender: "pl" },
  registry: { title: "Реестр", gender: "m" },
  bat_files: { title: "BAT-файлы", gender: "pl" },
  browser: { title: "История браузеров", gender: "f" },
  anti_forensics: { title: "Следы очистки", gender: "pl" },
  shellbag: { title: "Shellbag", gender: "m" },
  jumplist: { title: "JumpList", gender: "m" },
  recent: { title: "Недавние файлы", gender: "pl" },
  recycle_bin: { title: "Корзина", gender: "f" },
  usb: { title: "USB-устройства", gender: "pl" },
  minecraft: { title: "Целостность Minecraft", gender: "f" },
  system: { title: "Системные следы", gender: "pl" },
  prefetch: { title: "Prefetch", gender: "m" },
  usn_journal: { title: "Журнал изменений", gender: "m" },
};

const STATUS_WORDS = {
  complete: { m: "прочитан", f: "прочитана", pl: "прочитаны" },
  partial: { m: "прочитан частично", f: "прочитана частично", pl: "прочитаны частично" },
  no_rights: { m: "не прочитан", f: "не прочитана", pl: "не прочитаны" },
  failed: { m: "не прочитан", f: "не прочитана", pl: "не прочитаны" },
  not_available: { m: "недоступен", f: "недоступна", pl: "недоступны" },
  skipped: { m: "пропущен", f: "пропущена", pl: "пропущены" },
};

// A check is incomplete when a source has one of these statuses.
const INCOMPLETE_STATUSES = new Set(["partial", "no_rights", "failed", "skipped"]);

// The counts' names as words; a name not here is shown as it stands.
export const COUNT_LABELS = {
  files_walked: "файлов обойдено",
  files_judged: "файлов проверено",
  archives_opened: "архивов открыто",
  archives_unreadable: "архивов не прочитано",
  processes: "процессов",
  bytes_scanned: "байт просмотрено",
  keys_read: "ключей реестра",
  records: "записей",
  browsers: "браузеров",
  rows: "записей истории",
  found: "найдено",
  roots: "мест для обхода",
  folders: "папок",
  files: "файлов",
  files_checked: "файлов проверено",
  entries: "записей",
  places_found: "мест найдено",
  automatic_files: "автоматических списков",
  custom_files: "закреплённых списков",
  recent_entries: "недавних файлов",
  index_files: "индексных файлов $I",
  device_classes: "классов устройств",
  setup_log_bytes: "байт журнала установки",
  versions: "версий",
  library_entries: "библиотек",
  keys_checked: "ключей проверено",
  volumes: "дисков",
};

const own = (object, key) => Object.prototype.hasOwnProperty.call(object, key);

// One entry as {phase, title, status, line, incomplete, counts: [{label,
// value}], ms, from, to, paths}; line reads "Журнал изменений: не прочитан —
// нет прав администратора" (the dash part only with a reason).
export function coverage_entry(raw) {
  const e = raw && typeof raw === "object" && !Array.isArray(raw) ? raw : {};
  const phase = text_of(e.phase);
  const known = own(PHASES, phase) ? PHASES[phase] : null;
  const title = known ? known.title : phase || "—";
  const status = text_of(e.status);
  const words = own(STATUS_WORDS, status) ? STATUS_WORDS[status][known ? known.gender : "m"] : status;
  const reason = text_of(e.reason).trim();
  const counts = [];
  if (e.counts && typeof e.counts === "object" && !Array.isArray(e.counts)) {
    for (const [name, value] of Object.entries(e.counts)) {
      const label = own(COUNT_LABELS, name) ? COUNT_LABELS[name] : name;
      counts.push({ label, value: typeof value === "number" ? format_number(value) : text_of(value) });
    }
  }
  return {
    phase,
    title,
    status,
    line: title + ": " + (words || "—") + (reason ? " — " + reason : ""),
    incomplete: INCOMPLETE_STATUSES.has(status),
    counts,
    ms: typeof e.ms === "number" && Number.isFinite(e.ms) ? e.ms : null,
    from: typeof e.from === "string" ? e.from : "",
    to: typeof e.to === "string" ? e.to : "",
    paths: Array.isArray(e.paths) ? e.paths.map(text_of) : [],
  };
}

function format_number(n) {
  return Number.isFinite(n) ? n.toLocaleString("ru-RU") : String(n);
}

// The report's coverage as entries, or null when the report carries none
// (a checker that did not send it, a report stored before).
export function coverage_of(report) {
  return Array.isArray(report.coverage) ? report.coverage.map(coverage_entry) : null;
}

// ---------------------------------------------------------------------------
// The ban command a moderator pastes into the server console, one line per
// banned account. The template comes from the panel ("ban_command" of
// /api/me); its placeholders: {account}, {days} (the number, empty for a
// permanent ban), {duration} ("15d", empty for a permanent ban) and
// {reason}. Doubled spaces left by an empty placeholder are closed up.
// Account names and threat names come from the player's machine: a line
// break in one must not start a second command in the console, so control
// characters become spaces.

function one_line(text) {
  return text_of(text).replace(/[\u0000-\u001f\u007f-\u009f\u2028\u2029]+/g, " ");
}

export const DEFAULT_BAN_COMMAND = "/ban {account} {duration} {reason}";

// A name a command may carry: the game's account names are letters, digits
// and "_" (a Bedrock player behind a proxy gets a "." or "*" before it).
// Any other text came from the player's computer and could add arguments
// to the command, so no command is made for it.
export function command_account_ok(name) {
  return typeof name === "string" && /^[.*]?[A-Za-z0-9_]{1,16}$/.test(name);
}

export function ban_commands(template, accounts, days, reason) {
  const t = typeof template === "string" && template.trim() ? template : DEFAULT_BAN_COMMAND;
  accounts = accounts.filter(command_account_ok);
  const values = {
    days: days === null ? "" : String(days),
    duration: days === null ? "" : days + "d",
    reason: one_line(reason),
  };
  return accounts.map((account) =>
    one_line(t).replace(/\{(account|days|duration|reason)\}/g, (_, name) => (name === "account" ? one_line(account) : values[name]))
      .replace(/ {2,}/g, " ")
      .trim());
}
