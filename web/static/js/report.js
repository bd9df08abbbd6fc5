// One report: the device, the accounts, the scan, the player's other
// reports, the findings (most severe first, filtered by severity and text)
// and the verdict form; deletion after a confirmation. The "Полнота
// проверки" card tells which sources the checker read and how completely;
// findings whose evidence dates from after the key was generated, or from
// the day before, carry a mark and can be picked out.

import * as api from "./api.js";
import {
  copy_button, format_ago, format_count, format_full_time, format_time, h, icon, replace, toast, utc_now_text,
} from "./dom.js";
import { severity_counts, verdict_badge } from "./list.js";
import { audit_action_label } from "./admin.js";
import {
  LEVELS, LEVEL_COUNTER, LEVEL_NAME, TIME_MARKS, TIME_MARK_LABEL, count_levels, coverage_of, finding_matches,
  last_verdict, make_verdict, max_ban_days, normalize_findings, read_verdict, related_reports, sort_findings, text_of,
  time_mark, usernames_of, verdict_label, verdict_state, verdicts_of,
} from "./model.js";
import {
  drop_report, find_report, listed_reports, remember_report, replace_report, store, subscribe,
} from "./store.js";

const MAX_BAN_DAYS = 36500;

// A long path wraps after its separators rather than inside a folder name:
// text nodes with a line-break opportunity after each "\\" or "/".
function path_parts(path) {
  const out = [];
  let start = 0;
  for (let i = 0; i < path.length; i++) {
    if (path[i] === "\\" || path[i] === "/") {
      out.push(path.slice(start, i + 1), h("wbr"));
      start = i + 1;
    }
  }
  out.push(path.slice(start));
  return out;
}

function field(label, value, options = {}) {
  const shown = value === "" || value === null || value === undefined ? h("span", { class: "dim" }, "не передано") : value;
  return h("div", { class: "field" },
    h("div", { class: "field-label" }, label),
    h("div", { class: "field-value" + (options.mono ? " mono" : "") + (options.wrap ? " wrap-anywhere" : "") },
      h("span", { class: "field-text", id: options.id || null, title: options.title || null }, shown),
      options.copy && value ? copy_button(() => value, null, options.copy) : null));
}

// ---------------------------------------------------------------------------
// What the checker read: one line per source, its counts, the time span of
// its evidence and the paths it names.

function coverage_item(e) {
  const facts = e.counts.map((c) => c.label + ": " + c.value);
  if (e.ms !== null) facts.push(format_count(e.ms) + " мс");
  if (e.from || e.to) facts.push("с " + (e.from ? format_full_time(e.from) : "…") + " по " + (e.to ? format_full_time(e.to) : "…"));
  return h("li", { class: "coverage-item" + (e.incomplete ? " coverage-incomplete" : ""), dataset: { phase: e.phase, status: e.status } },
    h("div", { class: "coverage-line" }, e.line),
    facts.length ? h("div", { class: "coverage-facts" }, facts.join(" · ")) : null,
    e.paths.length
      ? h("details", { class: "coverage-paths" },
        h("summary", null, "Пути: " + format_count(e.paths.length)),
        h("ul", null, e.paths.map((p) => h("li", { class: "mono" }, path_parts(p)))))
      : null);
}

function coverage_card(report) {
  const entries = coverage_of(report);
  const incomplete = entries !== null && entries.some((e) => e.incomplete);
  let state = null;
  if (entries !== null) {
    state = h("span", { class: "badge " + (incomplete ? "badge-incomplete" : "badge-complete"), id: "coverage-state" },
      incomplete ? "неполная проверка" : "полная проверка");
  }
  let body;
  if (entries === null) body = h("div", { class: "dim", id: "coverage-none" }, "нет данных");
  else if (!entries.length) body = h("div", { class: "dim" }, "Чекер не назвал ни одного прочитанного источника.");
  else body = h("ul", { class: "coverage-list", id: "coverage-list" }, entries.map(coverage_item));
  return h("section", { class: "card coverage-card", id: "coverage" },
    h("div", { class: "card-head" }, h("h2", { class: "card-title" }, icon("shield"), "Полнота проверки"), state),
    body);
}

function back_link() {
  return h("a", { class: "back-link", href: "#/", id: "back" }, icon("back"), "Все отчёты");
}

export function not_found_view() {
  return message_view("Отчёт не найден", "Возможно, его удалили.");
}

export function message_view(title, text) {
  return h("section", { class: "view view-report" },
    h("div", { class: "report-nav" }, back_link()),
    h("div", { class: "card empty" }, icon("alert", "empty-icon"),
      h("div", { class: "empty-title" }, title),
      h("div", null, text)));
}

export function loading_view() {
  return h("section", { class: "view view-report" },
    h("div", { class: "report-nav" }, back_link()),
    h("div", { class: "card empty" }, h("div", { class: "spinner" }), h("div", null, "Загружаем отчёт…")));
}

// ---------------------------------------------------------------------------
// Confirmation dialog.

export function confirm_dialog({ title, text, confirm, danger }) {
  return new Promise((resolve) => {
    const dialog = h("dialog", { class: "dialog", id: "confirm-dialog", "aria-labelledby": "confirm-title" });
    const close = (answer) => {
      dialog.close();
      dialog.remove();
      resolve(answer);
    };
    const ok = h("button", { type: "button", class: "btn " + (danger ? "btn-danger" : "btn-primary"), id: "confirm-ok", onclick: () => close(true) },
      danger ? icon("trash") : null, confirm);
    append_children(dialog,
      h("h3", { id: "confirm-title", class: "dialog-title" }, title),
      h("p", { class: "dialog-text" }, text),
      h("div", { class: "dialog-actions" },
        h("button", { type: "button", class: "btn btn-secondary", id: "confirm-cancel", onclick: () => close(false) }, "Отмена"),
        ok));
    dialog.addEventListener("cancel", (e) => {
      e.preventDefault();
      close(false);
    });
    document.body.appendChild(dialog);
    dialog.showModal();
    ok.focus();
  });
}

function append_children(el, ...children) {
  for (const c of children) el.appendChild(c);
}

// ---------------------------------------------------------------------------

export function report_view(listed, full) {
  // `full` is the report with its findings, or null when a newer report
  // under the same key hides them.
  let report = full || listed;
  const findings = full ? sort_findings(normalize_findings(full.threats)) : [];
  const key_created_at = full ? text_of(full.key_created_at) : "";
  for (const f of findings) f.mark = time_mark(f.at, key_created_at);
  const counts = count_levels(findings);
  const id = listed.id;
  const key = text_of(listed.key_code);

  const verdict_badge_slot = h("span", { class: "head-badge" });
  const current_verdict = h("div", { class: "verdict-current", id: "verdict-current" });
  const gone_banner = h("div", { class: "banner banner-danger", hidden: true }, icon("alert"),
    "Этот отчёт удалён. Вердикт записать уже нельзя.");

  let deleted_here = false;
  const was_listed = Boolean(find_report(listed.id));
  const delete_button = h("button", { type: "button", class: "btn btn-danger-outline", id: "delete-report" }, icon("trash"), "Удалить отчёт");
  delete_button.addEventListener("click", async () => {
    const yes = await confirm_dialog({
      title: "Удалить отчёт?",
      text: "Отчёт по ключу " + key + " и все его вердикты будут удалены без возможности восстановления.",
      confirm: "Удалить",
      danger: true,
    });
    if (!yes) return;
    delete_button.disabled = true;
    try {
      await api.delete_report(id);
      deleted_here = true;
      drop_report(id);
      toast("Отчёт удалён");
      location.hash = "#/";
    } catch (e) {
      delete_button.disabled = false;
      if (!(e instanceof api.AuthError)) toast(e.message || "Не удалось удалить отчёт", "error");
    }
  });

  // --- head ---------------------------------------------------------------
  const head = h("section", { class: "card report-head" },
    h("div", { class: "report-title-row" },
      h("div", { class: "report-title" },
        h("div", { class: "eyebrow" }, "Отчёт проверки"),
        h("div", { class: "report-key" },
          h("h1", { class: "mono", id: "report-key" }, key),
          copy_button(() => key, null, "Скопировать ключ"),
          verdict_badge_slot)),
      h("div", { class: "report-actions" }, delete_button)),
    h("div", { class: "report-meta" },
      h("span", { title: text_of(listed.scanned_at) }, icon("history"), "Проверка от " + format_full_time(listed.scanned_at)),
      h("span", { class: "dim" }, format_ago(listed.scanned_at)),
      h("span", null, icon("scan"), listed.deep_scan ? "Глубокая проверка" : "Обычная проверка")));

  // --- device, accounts, scan -------------------------------------------------
  const names = usernames_of(report);
  const device = h("section", { class: "card" },
    h("div", { class: "card-head" }, h("h2", { class: "card-title" }, icon("monitor"), "Устройство")),
    field("Компьютер", text_of(report.hostname), { id: "device-host", copy: "Скопировать имя компьютера" }),
    field("IP-адрес", text_of(report.device_ip), { mono: true, id: "device-ip", copy: "Скопировать IP" }),
    field("HWID", text_of(report.hwid), { mono: true, wrap: true, id: "device-hwid", copy: "Скопировать HWID" }));

  const accounts = h("section", { class: "card" },
    h("div", { class: "card-head" }, h("h2", { class: "card-title" }, icon("user"), "Аккаунты Minecraft")),
    names.length
      ? h("div", { class: "chips chips-large", id: "accounts" }, names.map((n) => h("span", { class: "chip" }, n)))
      : h("div", { class: "dim", id: "accounts" }, "Чекер не нашёл имён аккаунтов"),
    h("div", { class: "scan-facts" },
      h("div", { class: "fact" }, h("div", { class: "fact-value", id: "files-checked" }, format_count(Number(report.files_checked) || 0)), h("div", { class: "fact-label" }, "файлов проверено")),
      h("div", { class: "fact" }, h("div", { class: "fact-value", id: "threats-total" }, format_count(Number(report.threats_count) || 0)), h("div", { class: "fact-label" }, "находок")),
      h("div", { class: "fact" }, h("div", { class: "fact-value fact-mode", id: "scan-mode" }, report.deep_scan ? "Глубокая" : "Обычная"), h("div", { class: "fact-label" }, "проверка"))));

  // --- verdict ----------------------------------------------------------------
  const suggested_days = max_ban_days(findings);
  const verdict_form = build_verdict_form();

  const verdict_card = h("section", { class: "card verdict-card", id: "verdict-card" },
    h("div", { class: "card-head" }, h("h2", { class: "card-title" }, icon("gavel"), "Вердикт")),
    current_verdict,
    verdict_form.element);

  function render_verdict() {
    replace(verdict_badge_slot, verdict_badge(report));
    const list = verdicts_of(report);
    const v = last_verdict(report);
    if (!v) {
      replace(current_verdict, h("div", { class: "verdict-none" }, "Вердикт ещё не вынесен."));
      verdict_form.set_caption("Записать вердикт");
      return;
    }
    const older = list.slice(0, -1).map(read_verdict).reverse();
    replace(current_verdict,
      h("div", { class: "verdict-now verdict-now-" + verdict_state(report) },
        h("div", { class: "verdict-now-label", id: "verdict-label" }, verdict_label(v)),
        v.at || v.by
          ? h("div", { class: "verdict-now-time" },
            v.at ? "записан " + format_full_time(v.at) : "записан",
            v.by ? h("span", null, " · ", h("span", { class: "verdict-by", id: "verdict-by" }, v.by)) : null)
          : null,
        v.comment ? h("div", { class: "verdict-comment", id: "verdict-comment" }, v.comment) : null,
        v.decision === "other" && v.raw ? h("div", { class: "verdict-comment mono" }, v.raw) : null),
      older.length
        ? h("details", { class: "verdict-history" },
          h("summary", null, "Прежние вердикты: " + older.length),
          h("ul", null, older.map((o) => h("li", null,
            h("strong", null, verdict_label(o)),
            o.at ? " · " + format_full_time(o.at) : "",
            o.by ? h("span", { class: "verdict-by" }, " · " + o.by) : null,
            o.comment ? h("div", { class: "dim" }, o.comment) : null))))
        : null);
    verdict_form.set_caption("Изменить вердикт");
  }

  function build_verdict_form() {
    let decision = "";
    const clean_radio = h("input", { type: "radio", name: "decision", value: "clean", id: "decision-clean" });
    const ban_radio = h("input", { type: "radio", name: "decision", value: "ban", id: "decision-ban" });
    const days = h("input", {
      type: "number", class: "input days-input", id: "ban-days", min: 1, max: MAX_BAN_DAYS, step: 1, inputmode: "numeric",
      value: suggested_days === null ? "" : String(suggested_days), "aria-label": "Срок бана в днях",
    });
    const permanent = h("input", { type: "checkbox", id: "ban-permanent" });
    const comment = h("textarea", { class: "input", id: "verdict-comment-input", rows: 2, maxlength: 2000, placeholder: "Комментарий (необязательно)" });
    const error = h("div", { class: "form-error", id: "verdict-error", role: "alert" });
    const submit = h("button", { type: "submit", class: "btn btn-primary", id: "verdict-submit", disabled: true }, icon("check"), h("span", null, "Записать вердикт"));
    const ban_box = h("div", { class: "ban-box", hidden: true },
      h("div", { class: "ban-row" },
        h("label", { class: "ban-days", for: "ban-days" }, "Срок", days, "дней"),
        h("label", { class: "check" }, permanent, "Навсегда")),
      h("div", { class: "hint" }, suggested_days === null
        ? "В находках срок бана не указан."
        : "Наибольший срок среди находок: " + suggested_days + " дн."));

    const pick = () => {
      decision = clean_radio.checked ? "clean" : ban_radio.checked ? "ban" : "";
      ban_box.hidden = decision !== "ban";
      submit.disabled = !decision;
      segment_clean.classList.toggle("selected", decision === "clean");
      segment_ban.classList.toggle("selected", decision === "ban");
      replace(error);
    };
    const segment_clean = h("label", { class: "segment segment-clean" }, clean_radio, icon("shield"), "Чисто");
    const segment_ban = h("label", { class: "segment segment-ban" }, ban_radio, icon("gavel"), "Бан");
    clean_radio.addEventListener("change", pick);
    ban_radio.addEventListener("change", pick);
    permanent.addEventListener("change", () => { days.disabled = permanent.checked; });

    const form = h("form", { class: "verdict-form", id: "verdict-form", novalidate: true },
      h("div", { class: "segments", role: "radiogroup", "aria-label": "Решение" }, segment_clean, segment_ban),
      ban_box,
      comment,
      error,
      h("div", { class: "form-actions" }, submit));

    form.addEventListener("submit", async (event) => {
      event.preventDefault();
      replace(error);
      if (!decision) return;
      let term = null;
      if (decision === "ban" && !permanent.checked) {
        const n = Number(days.value);
        if (!days.value.trim() || !Number.isInteger(n) || n < 1 || n > MAX_BAN_DAYS) {
          replace(error, "Укажите срок бана целым числом дней от 1 до " + MAX_BAN_DAYS + " или отметьте «Навсегда».");
          days.focus();
          return;
        }
        term = n;
      }
      const verdict = make_verdict(decision, term, comment.value.trim(), utc_now_text());
      submit.disabled = true;
      try {
        const saved = await api.complete_report(id, [...verdicts_of(report), verdict]);
        if (saved && saved.id === id) {
          report = full ? { ...saved } : { ...listed, verdicts: saved.verdicts };
          replace_report(saved);
        }
        comment.value = "";
        clean_radio.checked = false;
        ban_radio.checked = false;
        pick();
        render_verdict();
        render_trail();
        toast("Вердикт записан: " + verdict_label(read_verdict(verdict)));
      } catch (e) {
        submit.disabled = false;
        if (!(e instanceof api.AuthError)) replace(error, e.message || "Не удалось записать вердикт");
      }
    });

    return {
      element: form,
      set_caption: (text) => replace(submit, icon("check"), h("span", null, text)),
      disable: () => { for (const el of form.elements) el.disabled = true; },
    };
  }

  // --- who did what -------------------------------------------------------------
  const trail_body = h("div", { id: "report-trail" }, h("div", { class: "dim" }, "Загрузка…"));
  const trail_card = h("section", { class: "card trail-card" },
    h("div", { class: "card-head" },
      h("h2", { class: "card-title" }, icon("history"), "Кто что сделал"),
      h("span", { class: "card-note" }, "по журналу действий")),
    trail_body);

  async function render_trail() {
    let entries;
    try {
      entries = await api.list_audit(key);
    } catch (e) {
      if (!(e instanceof api.AuthError)) replace(trail_body, h("div", { class: "dim" }, e.message || "Журнал недоступен"));
      return;
    }
    if (!entries.length) {
      replace(trail_body, h("div", { class: "dim" }, "Действий с этим ключом в журнале нет."));
      return;
    }
    replace(trail_body, h("ul", { class: "trail-list" }, entries.slice().reverse().map((e) =>
      h("li", { class: "trail-item" },
        h("span", { class: "trail-time" }, format_full_time(e.at)),
        h("span", { class: "trail-actor" }, text_of(e.actor)),
        h("span", { class: "trail-action" }, audit_action_label(e))))));
  }

  // --- the same player elsewhere ------------------------------------------------
  const related_body = h("div", { id: "related" });
  const related_card = h("section", { class: "card related-card" },
    h("div", { class: "card-head" },
      h("h2", { class: "card-title" }, icon("repeat"), "Встречался в других отчётах"),
      h("span", { class: "card-note" }, "тот же HWID или общий аккаунт")),
    related_body);

  // The panel finds them over every stored report; the reasons are read
  // from the rows it sends.
  let related_rows = null;
  let related_more = false;
  let related_asked = "";
  async function load_related(older) {
    try {
      const before = older && related_rows && related_rows.length ? related_rows[related_rows.length - 1].id : 0;
      const page = await api.related_reports(id, before);
      related_rows = before ? related_rows.concat(page.logs) : page.logs;
      related_more = page.more;
    } catch (e) {
      if (e instanceof api.AuthError) return;
      // A panel that cannot answer: the rows the page holds.
      related_rows = null;
    }
    render_related();
  }

  function render_related() {
    const candidates = related_rows || listed_reports();
    const related = related_reports(report, candidates);
    if (related_rows) {
      // The same computer name relates reports too.
      const host = text_of(report.hostname).trim();
      for (const other of related_rows) {
        if (related.some((r) => r.report.id === other.id)) continue;
        if (host && text_of(other.hostname).trim() === host) {
          related.push({ report: other, reasons: [{ kind: "host", text: "тот же компьютер" }] });
        }
      }
      const order = new Map(related_rows.map((r, i) => [r.id, i]));
      related.sort((a, b) => (order.get(a.report.id) ?? 0) - (order.get(b.report.id) ?? 0));
    }
    if (!related.length) {
      replace(related_body, h("div", { class: "dim" }, "Других отчётов с этим HWID или аккаунтами нет."));
      return;
    }
    const more = related_more
      ? h("button", { type: "button", class: "btn btn-secondary", id: "related-more", onclick: () => load_related(true) }, "Показать ещё")
      : null;
    replace(related_body, h("ul", { class: "related-list" }, related.map(({ report: other, reasons }) =>
      h("li", null,
        h("a", { class: "related-item", href: "#/report/" + other.id, dataset: { id: other.id } },
          h("span", { class: "related-time" }, format_time(other.scanned_at)),
          h("span", { class: "mono related-key" }, text_of(other.key_code)),
          h("span", { class: "related-host" }, text_of(other.hostname)),
          h("span", { class: "chips" }, reasons.map((r) =>
            h("span", { class: "chip " + (r.kind === "account" ? "chip-account" : "chip-hwid") },
              r.kind === "account" ? icon("user") : icon("monitor"), r.text))),
          severity_counts(other),
          verdict_badge(other))))), more);
  }

  // --- findings -----------------------------------------------------------------
  const enabled = new Set(LEVELS);
  let finding_query = "";
  let time_filter = "all";
  const time_filters = h("div", { class: "time-filter", id: "time-filter", role: "group", "aria-label": "Время находки" });
  const marked = findings.some((f) => f.mark !== null);
  const toggles = h("div", { class: "counters counters-levels", role: "group", "aria-label": "Уровни находок" });
  const finding_search = h("input", {
    type: "search", class: "input search-input", id: "finding-filter", autocomplete: "off",
    placeholder: "Название, путь, тип или описание", "aria-label": "Поиск по находкам",
  });
  const finding_note = h("span", { class: "list-note", id: "findings-note" });
  const findings_body = h("tbody");
  const findings_table = h("table", { class: "table findings-table", id: "findings" },
    h("colgroup", null,
      h("col", { class: "c-level" }), h("col", { class: "c-name" }), h("col", { class: "c-type" }),
      h("col", { class: "c-path" }), h("col", { class: "c-ban" })),
    h("thead", null, h("tr", null,
      h("th", null, "Уровень"), h("th", null, "Находка"), h("th", { title: "Вид доказательства" }, "Признак"), h("th", null, "Путь"),
      h("th", { class: "num" }, "Бан"))),
    findings_body);
  const findings_empty = h("div", { class: "empty", hidden: true });

  function render_toggles() {
    replace(toggles, LEVELS.map((level) => h("button", {
      type: "button",
      class: "counter counter-" + level + (enabled.has(level) ? " active" : " off"),
      "aria-pressed": enabled.has(level) ? "true" : "false",
      dataset: { level },
      title: enabled.has(level) ? "Скрыть этот уровень" : "Показать этот уровень",
      onclick: () => {
        if (enabled.has(level)) enabled.delete(level);
        else enabled.add(level);
        render_toggles();
        render_findings();
      },
    },
    h("span", { class: "counter-label" }, LEVEL_COUNTER[level]),
    h("span", { class: "counter-value" }, format_count(counts[level])))));
  }

  function render_time_filters() {
    const choices = [{ id: "all", label: "Все" }, ...TIME_MARKS.map((m) => ({ id: m, label: TIME_MARK_LABEL[m] }))];
    replace(time_filters, choices.map((c) => h("button", {
      type: "button",
      class: "time-choice" + (time_filter === c.id ? " active" : ""),
      "aria-pressed": time_filter === c.id ? "true" : "false",
      dataset: { mark: c.id },
      onclick: () => {
        time_filter = c.id;
        render_time_filters();
        render_findings();
      },
    }, c.label, c.id === "all" ? null : h("span", { class: "time-choice-count" },
      format_count(findings.filter((f) => f.mark === c.id).length)))));
  }

  function render_findings() {
    const rows = findings.filter((f) => enabled.has(f.level) && finding_matches(f, finding_query) &&
      (time_filter === "all" || f.mark === time_filter));
    replace(findings_body, rows.map((f) => h("tr", { class: "finding-row", dataset: { level: f.level, mark: f.mark || "" } },
      h("td", null, h("span", { class: "level level-" + f.level }, LEVEL_NAME[f.level])),
      h("td", { class: "cell-name" },
        h("div", { class: "finding-name" }, f.name || "—"),
        f.description ? h("div", { class: "finding-desc" }, f.description) : null,
        f.at || f.mark
          ? h("div", { class: "finding-time" },
            f.at ? h("span", { class: "finding-at", title: f.at }, format_full_time(f.at)) : null,
            f.mark ? h("span", { class: "badge time-mark time-mark-" + f.mark }, TIME_MARK_LABEL[f.mark]) : null)
          : null),
      h("td", null, f.type ? h("span", { class: "chip chip-type" }, f.type) : h("span", { class: "dim" }, "—")),
      h("td", { class: "cell-path" }, f.path ? h("span", { class: "path", title: f.path }, path_parts(f.path)) : h("span", { class: "dim" }, "—")),
      h("td", { class: "num cell-ban" }, f.ban_days !== null ? h("span", { class: "ban-days-value" }, f.ban_days + " дн.") : h("span", { class: "dim" }, "—")))));
    findings_table.hidden = rows.length === 0;
    findings_empty.hidden = rows.length !== 0;
    if (!findings.length) {
      replace(findings_empty, icon("shield", "empty-icon ok"),
        h("div", { class: "empty-title" }, "Чекер ничего не нашёл"),
        h("div", null, "В отчёте нет ни одной находки."));
    } else {
      replace(findings_empty, icon("search", "empty-icon"),
        h("div", { class: "empty-title" }, "Нет находок по этим условиям"),
        h("div", null, "Включите другие уровни, измените поиск или время находки."));
    }
    replace(finding_note, rows.length === findings.length
      ? "Находок: " + format_count(findings.length)
      : "Показано " + format_count(rows.length) + " из " + format_count(findings.length));
  }

  finding_search.addEventListener("input", () => {
    finding_query = finding_search.value.trim();
    render_findings();
  });

  let findings_section;
  if (full) {
    findings_section = h("section", { class: "card findings-card" },
      h("div", { class: "card-head" }, h("h2", { class: "card-title" }, icon("alert"), "Находки")),
      findings.length ? h("div", { class: "findings-tools" },
        toggles,
        h("div", { class: "toolbar" }, h("label", { class: "search" }, icon("search"), finding_search),
          marked ? time_filters : null, finding_note)) : null,
      h("div", { class: "table-scroll" }, findings_table),
      findings_empty);
    render_toggles();
    render_time_filters();
    render_findings();
  } else {
    findings_section = h("section", { class: "card findings-card" },
      h("div", { class: "card-head" }, h("h2", { class: "card-title" }, icon("alert"), "Находки")),
      h("div", { class: "banner" }, icon("alert"),
        h("span", null, "Под этим ключом позже пришёл другой отчёт, и панель отдаёт находки только последнего. В этом отчёте находок: " +
          format_count(Number(listed.threats_count) || 0) + ". ",
        h("a", { href: "#/report/" + (find_newer_id() ?? "") }, "Открыть последний отчёт"))));
  }

  function find_newer_id() {
    const newer = store.reports.find((r) => text_of(r.key_code).toUpperCase() === key.toUpperCase());
    return newer ? newer.id : null;
  }

  render_verdict();
  render_related();
  load_related(false);
  render_trail();

  const view = h("section", { class: "view view-report", id: "view-report", dataset: { id } },
    h("div", { class: "report-nav" }, back_link()),
    gone_banner,
    head,
    h("div", { class: "report-grid" }, device, accounts, verdict_card),
    full ? coverage_card(full) : null,
    trail_card,
    related_card,
    findings_section);

  // Verdicts recorded elsewhere and deletions show up with the list's refresh.
  let last_verdicts = JSON.stringify(verdicts_of(report));
  const unsubscribe = subscribe((what) => {
    if (!view.isConnected) {
      unsubscribe();
      return;
    }
    if (what !== "reports") return;
    const now = find_report(id);
    if (!now) {
      // A report older than the rows the page holds is not gone for that.
      if (was_listed && store.loaded && gone_banner.hidden && !deleted_here) {
        gone_banner.hidden = false;
        delete_button.disabled = true;
        verdict_form.disable();
      }
      return;
    }
    const text = JSON.stringify(verdicts_of(now));
    if (text !== last_verdicts) {
      last_verdicts = text;
      report = { ...report, verdicts: now.verdicts, completed_at: now.completed_at };
      render_verdict();
      render_trail();
    }
    // The related reports again when the list changed.
    const asked = JSON.stringify(store.reports.map((r) => r.id));
    if (asked !== related_asked) {
      related_asked = asked;
      load_related(false);
    }
  });

  return view;
}

// Reads what the page needs for a report id: the listed entry and, if the
// panel can give it, the full report with its findings.
export async function load_report(id) {
  const full = await api.report_by_id(id);
  if (!full || full.id !== id) return { listed: null, full: null };
  remember_report(full);
  const row = find_report(id);
  const { threats: _threats, ...listed } = full;
  return { listed: row ? { ...row, ...listed } : listed, full };
}
