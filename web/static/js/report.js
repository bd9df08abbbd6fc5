// One report: the evidence first (the main threats, the findings grouped by
// threat, most severe first, filtered by severity and text, each one open
// to be marked as a false positive), beside it the verdict form (whom it
// bans, on which findings, the ban command), the player's other reports and
// earlier bans, the device, the accounts, the scan; deletion after a
// confirmation. The "Полнота
// проверки" card tells which sources the checker read and how completely;
// findings whose evidence dates from after the key was generated, or from
// the day before, carry a mark and can be picked out.

import * as api from "./api.js";
import {
  append, copy_button, format_ago, format_count, format_full_time, format_time, h, icon, replace, toast, utc_now_text,
} from "./dom.js";
import { severity_counts, verdict_badge } from "./list.js";
import { audit_action_label } from "./admin.js";
import {
  LEVELS, LEVEL_COUNTER, LEVEL_NAME, TIME_MARKS, TIME_MARK_LABEL, ban_commands, command_account_ok, count_levels, count_words, coverage_of,
  finding_key, finding_matches, group_findings, last_verdict, make_verdict, normalize_findings, plural_word, read_verdict,
  related_reports, sort_findings, suggest_ban, text_of, time_mark, usernames_of, verdict_label, verdict_state, verdicts_of,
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
// The report page puts the evidence first: the main threats and the findings
// grouped by threat on the left (and first in the keyboard's order), the
// verdict beside them, the device, coverage and trail under it.

const CHUNK = 50;            // rows drawn at a time in an open group
const OPEN_ALL_UNDER = 30;   // a report this small shows every row at once
const SUMMARY_GROUPS = 5;    // threats named in the summary
const MAX_CITED = 100;       // findings a verdict names as its grounds
const FINDING_WORDS = ["находка", "находки", "находок"];
const CHECK_WORDS = ["проверка", "проверки", "проверок"];
const BAN_WORDS = ["бан", "бана", "банов"];

// The ban command template of the panel, asked once per page load.
let template_promise = null;
function ban_template() {
  if (!template_promise) {
    template_promise = api.who_am_i().then(
      (me) => (me && typeof me.ban_command === "string" ? me.ban_command : ""),
      () => "");
  }
  return template_promise;
}

// When the report's answer arrived, for the time the page takes to draw it.
let answer_at = null;

function format_size(bytes) {
  const units = [["ГБ", 1024 ** 3], ["МБ", 1024 ** 2], ["КБ", 1024]];
  for (const [unit, size] of units) {
    if (bytes >= size) {
      return (bytes / size).toLocaleString("ru-RU", { maximumFractionDigits: 1 }) + " " + unit + " (" + format_count(bytes) + " байт)";
    }
  }
  return format_count(bytes) + " байт";
}

export function report_view(listed, full) {
  // `full` is the report with its findings, or null when a newer report
  // under the same key hides them.
  const started = answer_at ?? performance.now();
  answer_at = null;
  let report = full || listed;
  const findings = full ? sort_findings(normalize_findings(full.threats)) : [];
  const key_created_at = full ? text_of(full.key_created_at) : "";
  for (const f of findings) {
    f.mark = time_mark(f.at, key_created_at);
    f.key = finding_key(f);
  }
  const counts = count_levels(findings);
  const id = listed.id;
  const key = text_of(listed.key_code);
  const names = usernames_of(report);

  // False positives: those of the latest verdict, and the moderator's marks
  // since, which are saved with the next verdict.
  let saved_dismissed = new Set(last_verdict(report)?.dismissed ?? []);
  const dismissed = new Set(saved_dismissed);
  let template = "";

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

  // --- the same player elsewhere: one line, opened on demand ------------------
  const related_body = h("div", { id: "related", class: "related-body" });
  const related_summary = h("span", { class: "related-summary", id: "related-summary" }, "загрузка…");
  const related_card = h("details", { class: "related-line", id: "related-card" },
    h("summary", null,
      icon("repeat"),
      h("span", { class: "related-title" }, "Другие отчёты игрока:"),
      related_summary,
      h("span", { class: "card-note" }, "тот же HWID, компьютер или аккаунт")),
    related_body);
  const repeat_banner = h("div", { class: "banner banner-danger repeat-banner", id: "repeat-banner", role: "note", hidden: true });

  // --- head ---------------------------------------------------------------
  const key_heading = h("h1", { class: "mono", id: "report-key", tabindex: "-1" }, key);
  const head = h("section", { class: "card report-head" },
    h("div", { class: "report-title-row" },
      h("div", { class: "report-title" },
        h("div", { class: "eyebrow" }, "Отчёт проверки"),
        h("div", { class: "report-key" },
          key_heading,
          copy_button(() => key, null, "Скопировать ключ"),
          verdict_badge_slot)),
      h("div", { class: "report-actions" }, delete_button)),
    h("div", { class: "report-meta" },
      h("span", { title: text_of(listed.scanned_at) }, icon("history"), "Проверка от " + format_full_time(listed.scanned_at)),
      h("span", { class: "dim" }, format_ago(listed.scanned_at)),
      h("span", null, icon("scan"), listed.deep_scan ? "Глубокая проверка" : "Обычная проверка"),
      names.length ? h("span", { class: "report-meta-accounts" }, icon("user"), names.join(", ")) : null),
    related_card);

  // --- device, accounts, scan -------------------------------------------------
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
  const verdict_form = build_verdict_form();

  const verdict_card = h("section", { class: "card verdict-card", id: "verdict-card" },
    h("div", { class: "card-head" }, h("h2", { class: "card-title" }, icon("gavel"), "Вердикт")),
    current_verdict,
    verdict_form.element);

  // "Meteor Client — 12" per threat name of a verdict's grounds.
  function grounds_text(list) {
    const by_name = new Map();
    for (const f of list) by_name.set(f.threat_name, (by_name.get(f.threat_name) || 0) + 1);
    return [...by_name].map(([name, n]) => (name || "—") + (n > 1 ? " — " + n : "")).join(", ");
  }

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
    const reason = v.findings.length ? v.findings[0].threat_name : "";
    const commands = v.decision === "ban" && v.accounts.length ? ban_commands(template, v.accounts, v.days, reason) : [];
    replace(current_verdict,
      h("div", { class: "verdict-now verdict-now-" + verdict_state(report) },
        h("div", { class: "verdict-now-label", id: "verdict-label" }, verdict_label(v)),
        v.at || v.by
          ? h("div", { class: "verdict-now-time" },
            v.at ? "записан " + format_full_time(v.at) : "записан",
            v.by ? h("span", null, " · ", h("span", { class: "verdict-by", id: "verdict-by" }, v.by)) : null)
          : null,
        v.accounts.length
          ? h("div", { class: "verdict-fact" }, h("span", { class: "dim" }, "Аккаунты: "), h("span", { id: "verdict-accounts-saved" }, v.accounts.join(", ")))
          : null,
        v.findings.length
          ? h("div", { class: "verdict-fact" }, h("span", { class: "dim" }, "Основание: "), h("span", { id: "verdict-findings-saved" }, grounds_text(v.findings)))
          : null,
        v.dismissed.length
          ? h("div", { class: "verdict-fact", id: "verdict-dismissed-saved" }, h("span", { class: "dim" }, "Ложные срабатывания: "), String(v.dismissed.length))
          : null,
        v.comment ? h("div", { class: "verdict-comment", id: "verdict-comment" }, v.comment) : null,
        v.decision === "other" && v.raw ? h("div", { class: "verdict-comment mono" }, v.raw) : null,
        v.decision === "ban" && v.accounts.length ? command_box(commands, "verdict-command", v.accounts) : null),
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

  // The commands, and a word on the accounts whose names cannot go into one.
  function command_box(lines, box_id, accounts) {
    const text = lines.join("\n");
    const refused = accounts.filter((a) => !command_account_ok(a));
    const note = refused.length
      ? h("div", { class: "hint", id: box_id + "-refused" },
        "Не имя аккаунта Minecraft, команда не составлена: " + refused.join(", "))
      : null;
    if (!lines.length) return note;
    return h("div", { class: "ban-command" },
      h("pre", { class: "mono ban-command-text", id: box_id }, text),
      copy_button(() => text, "Копировать", "Скопировать команду бана"),
      note);
  }

  function build_verdict_form() {
    let decision = "";
    // Until the moderator changes the term, it follows the findings.
    let term_touched = false;
    const clean_radio = h("input", { type: "radio", name: "decision", value: "clean", id: "decision-clean" });
    const ban_radio = h("input", { type: "radio", name: "decision", value: "ban", id: "decision-ban" });
    const days = h("input", {
      type: "number", class: "input days-input", id: "ban-days", min: 1, max: MAX_BAN_DAYS, step: 1, inputmode: "numeric",
      "aria-label": "Срок бана в днях",
    });
    const permanent = h("input", { type: "checkbox", id: "ban-permanent" });
    const hint = h("div", { class: "hint", id: "ban-hint" });
    const account_boxes = names.map((n) => h("input", { type: "checkbox", name: "ban-account", value: n, checked: true }));
    const account_list = h("div", { class: "verdict-accounts", id: "verdict-accounts", role: "group", "aria-label": "Кого банить" },
      h("div", { class: "field-label" }, "Аккаунты"),
      names.length
        ? account_boxes.map((box, i) => h("label", { class: "check" }, box, names[i]))
        : h("div", { class: "dim" }, "Чекер не нашёл имён аккаунтов"));
    const grounds = h("div", { class: "verdict-grounds", id: "verdict-findings" });
    const command = h("div", { class: "verdict-command-slot" });
    const dismissed_note = h("div", { class: "hint dismissed-note", id: "dismissed-note", hidden: true });
    const comment = h("textarea", { class: "input", id: "verdict-comment-input", rows: 2, maxlength: 2000, placeholder: "Комментарий (необязательно)" });
    const error = h("div", { class: "form-error", id: "verdict-error", role: "alert" });
    const submit = h("button", { type: "submit", class: "btn btn-primary", id: "verdict-submit", disabled: true }, icon("check"), h("span", null, "Записать вердикт"));
    const ban_box = h("div", { class: "ban-box", hidden: true },
      h("div", { class: "ban-row" },
        h("label", { class: "ban-days", for: "ban-days" }, "Срок", days, "дней"),
        h("label", { class: "check" }, permanent, "Навсегда")),
      hint,
      account_list,
      grounds,
      command);

    const chosen_accounts = () => names.filter((_, i) => account_boxes[i].checked);
    const term = () => {
      if (permanent.checked) return null;
      const n = Number(days.value);
      return days.value.trim() && Number.isInteger(n) && n >= 1 && n <= MAX_BAN_DAYS ? n : undefined;
    };

    function update_command() {
      const s = suggest_ban(findings, dismissed);
      const t = term();
      const main = group_findings(s.rests_on)[0];
      const lines = t === undefined ? [] : ban_commands(template, chosen_accounts(), t, main ? main.name : "");
      replace(command, t === undefined ? null : command_box(lines, "ban-command", chosen_accounts()));
    }

    // The suggestion, the grounds and the note on unsaved marks, again
    // whenever a finding is marked or unmarked.
    function refresh() {
      const s = suggest_ban(findings, dismissed);
      if (!term_touched) {
        days.value = s.days === null ? "" : String(s.days);
        permanent.checked = s.permanent;
        days.disabled = s.permanent;
      }
      if (s.permanent) replace(hint, "Критическая находка без срока бана: предложен бан навсегда.");
      else if (s.days !== null) replace(hint, "Предложен наибольший срок среди находок уровня «" + LEVEL_NAME[s.level] + "»: " + s.days + " дн.");
      else replace(hint, "В находках срок бана не указан.");
      if (s.rests_on.length) {
        const by_name = group_findings(s.rests_on);
        replace(grounds,
          h("div", { class: "field-label" }, "Основание: находки уровня «" + LEVEL_NAME[s.level] + "»"),
          h("ul", { class: "grounds-list" }, by_name.map((g) => h("li", null,
            h("span", { class: "level level-" + g.level }, ""), g.name || "—", h("span", { class: "dim" }, " · " + count_words(g.findings.length, FINDING_WORDS))))));
      } else {
        replace(grounds, h("div", { class: "dim" }, "Нет находок, на которые опирается бан."));
      }
      const pending = [...dismissed].filter((k) => !saved_dismissed.has(k)).length +
        [...saved_dismissed].filter((k) => !dismissed.has(k)).length;
      dismissed_note.hidden = pending === 0;
      replace(dismissed_note, "Отметки «ложное срабатывание» (" + dismissed.size + ") сохранятся вместе с вердиктом.");
      update_command();
    }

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
    permanent.addEventListener("change", () => {
      term_touched = true;
      days.disabled = permanent.checked;
      update_command();
    });
    days.addEventListener("input", () => {
      term_touched = true;
      update_command();
    });
    for (const box of account_boxes) box.addEventListener("change", update_command);

    const form = h("form", { class: "verdict-form", id: "verdict-form", novalidate: true },
      h("div", { class: "segments", role: "radiogroup", "aria-label": "Решение" }, segment_clean, segment_ban),
      ban_box,
      dismissed_note,
      comment,
      error,
      h("div", { class: "form-actions" }, submit));

    form.addEventListener("submit", async (event) => {
      event.preventDefault();
      replace(error);
      if (!decision) return;
      const s = suggest_ban(findings, dismissed);
      let days_given = null;
      let banned = [];
      let cited = [];
      if (decision === "ban") {
        days_given = term();
        if (days_given === undefined) {
          replace(error, "Укажите срок бана целым числом дней от 1 до " + MAX_BAN_DAYS + " или отметьте «Навсегда».");
          days.focus();
          return;
        }
        banned = chosen_accounts();
        if (names.length && !banned.length) {
          replace(error, "Отметьте аккаунт, который получает бан.");
          account_boxes[0].focus();
          return;
        }
        // The main threat first: its name is the ban command's reason.
        const seen = new Set();
        for (const f of group_findings(s.rests_on).flatMap((g) => g.findings)) {
          if (cited.length >= MAX_CITED || seen.has(f.key)) continue;
          seen.add(f.key);
          cited.push({ threat_name: f.name, path: f.path });
        }
      }
      const verdict = make_verdict(decision, days_given, comment.value.trim(), utc_now_text(),
        { accounts: banned, findings: cited, dismissed: [...dismissed] });
      submit.disabled = true;
      try {
        const saved = await api.complete_report(id, [...verdicts_of(report), verdict]);
        if (saved && saved.id === id) {
          report = full ? { ...saved } : { ...listed, verdicts: saved.verdicts };
          replace_report(saved);
          last_verdicts = JSON.stringify(verdicts_of(report));
        }
        saved_dismissed = new Set(verdict.dismissed);
        comment.value = "";
        clean_radio.checked = false;
        ban_radio.checked = false;
        term_touched = false;
        pick();
        refresh();
        render_verdict();
        render_findings();
        render_trail();
        toast("Вердикт записан: " + verdict_label(read_verdict(verdict)));
      } catch (e) {
        submit.disabled = false;
        if (!(e instanceof api.AuthError)) replace(error, e.message || "Не удалось записать вердикт");
      }
    });

    return {
      element: form,
      refresh,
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

  // The panel finds them over every stored report; the reasons are read
  // from the rows it sends.
  let related_rows = null;
  let related_more = false;
  let related_asked = "";
  let related_loaded = false;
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
    related_loaded = true;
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
    const banned = related.filter((r) => verdict_state(r.report) === "ban");
    render_repeat_banner(banned);
    if (!related.length) {
      replace(related_summary, related_loaded ? "нет" : "загрузка…");
      related_card.classList.add("related-none");
      replace(related_body, h("div", { class: "dim" }, "Других отчётов с этим HWID или аккаунтами нет."));
      return;
    }
    related_card.classList.remove("related-none");
    const plus = related_more ? "+" : "";
    replace(related_summary,
      related.length + plus + " " + plural_word(related.length, CHECK_WORDS) +
      (banned.length ? ", " + count_words(banned.length, BAN_WORDS) : ""));
    related_summary.classList.toggle("related-summary-ban", banned.length > 0);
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

  // A player banned before: the earlier bans, each with its date and report.
  function render_repeat_banner(banned) {
    repeat_banner.hidden = banned.length === 0;
    if (!banned.length) return;
    const shown = banned.slice(0, 3);
    replace(repeat_banner, icon("alert"),
      h("div", { class: "repeat-text" },
        h("strong", null, "Повторное нарушение: игрок уже получал бан"),
        h("ul", { class: "repeat-list" }, shown.map(({ report: other }) => {
          const v = last_verdict(other);
          return h("li", null,
            h("a", { class: "repeat-link", href: "#/report/" + other.id, dataset: { id: other.id } },
              h("span", { class: "repeat-label" }, verdict_label(v)),
              " · ", format_full_time(v.at || other.scanned_at),
              " · ", h("span", { class: "mono" }, text_of(other.key_code))));
        })),
        banned.length > shown.length ? h("div", { class: "dim" }, "и ещё " + (banned.length - shown.length) + " — в списке других отчётов") : null));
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
  const groups_box = h("div", { class: "finding-groups", id: "findings" });
  const findings_empty = h("div", { class: "empty", hidden: true });
  const summary_box = h("div", { class: "threat-summary", id: "threat-summary" });
  // Whether the moderator opened or closed a group, by threat name.
  const open_state = new Map();
  const group_elements = new Map();
  // How each drawn row shows its false-positive mark, by finding key.
  const drawn_rows = new Map();
  // Rows of an open group are drawn a chunk at a time, as its end nears the window.
  const observer = typeof IntersectionObserver === "function"
    ? new IntersectionObserver((entries) => {
      for (const e of entries) {
        if (!e.isIntersecting || e.target.hidden || !e.target.isConnected) continue;
        e.target.click();
        // Observed anew, it reports again at once if its end is still near.
        observer.unobserve(e.target);
        if (!e.target.hidden) observer.observe(e.target);
      }
    }, { rootMargin: "0px 0px 600px 0px" })
    : null;

  const threats_found = full && typeof full.threats_found === "number" && Number.isFinite(full.threats_found) ? full.threats_found : null;
  let cut_note = null;
  if (threats_found !== null && threats_found > findings.length) {
    cut_note = h("div", { class: "banner cut-note", id: "findings-cut" }, icon("alert"),
      h("span", null, "Чекер передаёт не больше 800 находок: показаны первые " + findings.length + " из " + threats_found + "."));
  } else if (threats_found === null && findings.length >= 800) {
    cut_note = h("div", { class: "banner cut-note", id: "findings-cut" }, icon("alert"),
      h("span", null, "Чекер передаёт не больше 800 находок; сколько их было всего, этот отчёт не сообщает."));
  }

  function render_summary() {
    const kept = findings.filter((f) => !dismissed.has(f.key));
    const top = group_findings(kept).slice(0, SUMMARY_GROUPS);
    if (!top.length) {
      replace(summary_box, h("div", { class: "dim" }, findings.length ? "Все находки отмечены как ложные срабатывания." : "Чекер ничего не нашёл."));
      return;
    }
    replace(summary_box,
      h("div", { class: "field-label" }, "Главное"),
      h("ol", { class: "summary-list" }, top.map((g) => h("li", null,
        h("button", {
          type: "button", class: "summary-item", dataset: { level: g.level },
          title: "Показать находки «" + (g.name || "—") + "»",
          onclick: () => reveal_group(g.name),
        },
        h("span", { class: "level level-" + g.level }, LEVEL_NAME[g.level]),
        h("span", { class: "summary-name" }, g.name || "—"),
        h("span", { class: "summary-count" }, count_words(g.findings.length, FINDING_WORDS)),
        g.ban_days !== null ? h("span", { class: "summary-ban" }, g.ban_days + " дн.") : null)))));
  }

  // The summary's threat: its group opened and brought into view.
  function reveal_group(name) {
    open_state.set(name, true);
    let el = group_elements.get(name);
    if (!el) {
      // Filtered away: show everything again.
      for (const level of LEVELS) enabled.add(level);
      finding_query = "";
      finding_search.value = "";
      time_filter = "all";
      render_toggles();
      render_time_filters();
      render_findings();
      el = group_elements.get(name);
    }
    if (!el) return;
    el.open();
    el.element.scrollIntoView({ block: "start" });
    el.head.focus({ preventScroll: true });
  }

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

  function dismiss_button(f, row) {
    const button = h("button", { type: "button", class: "btn-icon dismiss-toggle" },
      icon("x"), h("span", { class: "dismiss-text" }, "Ложное срабатывание"));
    const show = () => {
      const on = dismissed.has(f.key);
      button.setAttribute("aria-pressed", on ? "true" : "false");
      button.title = on ? "Снять отметку «ложное срабатывание»" : "Отметить как ложное срабатывание";
      button.setAttribute("aria-label", button.title);
      row.classList.toggle("dismissed", on);
      const note = row.querySelector(".dismiss-state");
      const pending = on !== saved_dismissed.has(f.key);
      replace(note, on ? "ложное срабатывание" : "", pending ? (on ? " · сохранится с вердиктом" : "отметка снята · сохранится с вердиктом") : "");
      note.hidden = !on && !pending;
    };
    button.addEventListener("click", () => {
      if (dismissed.has(f.key)) dismissed.delete(f.key);
      else dismissed.add(f.key);
      // Findings alike in name, type and path are marked together.
      for (const again of drawn_rows.get(f.key) || []) again();
      render_summary();
      verdict_form.refresh();
    });
    if (!drawn_rows.has(f.key)) drawn_rows.set(f.key, []);
    drawn_rows.get(f.key).push(show);
    return [button, show];
  }

  function finding_row(f) {
    const facts = [];
    if (f.size !== null) facts.push(h("span", { class: "finding-size" }, format_size(f.size)));
    if (f.sha256) {
      facts.push(h("span", { class: "finding-hash" },
        h("span", { class: "mono wrap-anywhere", title: "SHA-256" }, "SHA-256 " + f.sha256),
        copy_button(() => f.sha256, null, "Скопировать SHA-256")));
    }
    const row = h("tr", { class: "finding-row", dataset: { level: f.level, mark: f.mark || "" } });
    const [button, show] = dismiss_button(f, row);
    append(row, [
      h("td", { class: "cell-level" }, h("span", { class: "level level-" + f.level }, LEVEL_NAME[f.level])),
      h("td", { class: "cell-name" },
        h("div", { class: "finding-name" }, f.name || "—"),
        f.description ? h("div", { class: "finding-desc" }, f.description) : null,
        f.at || f.mark
          ? h("div", { class: "finding-time" },
            f.at ? h("span", { class: "finding-at", title: f.at }, format_full_time(f.at)) : null,
            f.mark ? h("span", { class: "badge time-mark time-mark-" + f.mark }, TIME_MARK_LABEL[f.mark]) : null)
          : null,
        facts.length ? h("div", { class: "finding-facts" }, facts) : null,
        h("div", { class: "dismiss-state", hidden: true })),
      h("td", { class: "cell-type" }, f.type ? h("span", { class: "chip chip-type" }, f.type) : h("span", { class: "dim" }, "—")),
      h("td", { class: "cell-path" }, f.path
        ? h("div", { class: "path-line" },
          h("span", { class: "path", title: f.path }, path_parts(f.path)),
          copy_button(() => f.path, null, "Скопировать путь"))
        : h("span", { class: "dim" }, "—")),
      h("td", { class: "num cell-ban" }, f.ban_days !== null ? h("span", { class: "ban-days-value" }, f.ban_days + " дн.") : h("span", { class: "dim" }, "—")),
      h("td", { class: "cell-dismiss" }, button),
    ]);
    show();
    return row;
  }

  function group_table(tbody) {
    return h("table", { class: "table findings-table" },
      h("colgroup", null,
        h("col", { class: "c-level" }), h("col", { class: "c-name" }), h("col", { class: "c-type" }),
        h("col", { class: "c-path" }), h("col", { class: "c-ban" }), h("col", { class: "c-dismiss" })),
      h("thead", null, h("tr", null,
        h("th", null, "Уровень"), h("th", null, "Находка"), h("th", { title: "Вид доказательства" }, "Признак"), h("th", null, "Путь"),
        h("th", { class: "num" }, "Бан"), h("th", { title: "Ложное срабатывание" }, h("span", { class: "visually-hidden" }, "Ложное срабатывание")))),
      tbody);
  }

  function group_element(g, default_open) {
    let open = open_state.has(g.name) ? open_state.get(g.name) : default_open;
    const count = g.findings.length;
    const head = h("button", { type: "button", class: "group-head", "aria-expanded": String(open) },
      icon("chevron", "group-chevron"),
      h("span", { class: "level level-" + g.level }, LEVEL_NAME[g.level]),
      h("span", { class: "group-name", title: g.name }, g.name || "—"),
      h("span", { class: "group-count" }, count_words(count, FINDING_WORDS)),
      g.ban_days !== null ? h("span", { class: "group-ban" }, g.ban_days + " дн.") : null);
    // Column titles over a row or two are noise: those groups keep them for
    // screen readers only.
    const element = h("section", { class: "finding-group" + (count < 3 ? " group-small" : ""), dataset: { level: g.level, count } }, head);
    // The table is made when the group first opens: a report of many
    // threats draws only their headers.
    let body = null;
    let tbody = null;
    let more = null;
    let drawn = 0;
    const draw_more = () => {
      append(tbody, g.findings.slice(drawn, drawn + CHUNK).map(finding_row));
      drawn = Math.min(count, drawn + CHUNK);
      const left = count - drawn;
      more.hidden = left === 0;
      replace(more, left ? "Показать ещё " + Math.min(CHUNK, left) + " из " + left : "");
    };
    // What the moderator chose is remembered; what a filter's result opened is not.
    const set_open = (value, chosen = true) => {
      open = value;
      if (chosen) open_state.set(g.name, open);
      head.setAttribute("aria-expanded", String(open));
      if (open && !body) {
        tbody = h("tbody");
        more = h("button", { type: "button", class: "btn btn-secondary group-more", hidden: true, onclick: draw_more });
        body = h("div", { class: "group-body" }, group_table(tbody), more);
        element.appendChild(body);
        draw_more();
      }
      if (!body) return;
      body.hidden = !open;
      if (observer) {
        if (open && !more.hidden) observer.observe(more);
        else observer.unobserve(more);
      }
    };
    head.addEventListener("click", () => set_open(!open));
    if (open) set_open(true, false);
    group_elements.set(g.name, { element, head, open: () => set_open(true) });
    return element;
  }

  function render_findings() {
    const rows = findings.filter((f) => enabled.has(f.level) && finding_matches(f, finding_query) &&
      (time_filter === "all" || f.mark === time_filter));
    const groups = group_findings(rows);
    // A few findings, or one threat, are shown at once (an open group draws
    // its first chunk only).
    const all_open = rows.length <= OPEN_ALL_UNDER;
    if (observer) observer.disconnect();
    group_elements.clear();
    drawn_rows.clear();
    replace(groups_box, groups.map((g) => group_element(g, all_open || groups.length === 1)));
    groups_box.hidden = rows.length === 0;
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
    const threats = count_words(groups.length, ["угроза", "угрозы", "угроз"]);
    replace(finding_note, rows.length === findings.length
      ? "Находок: " + format_count(findings.length) + " · " + threats
      : "Показано " + format_count(rows.length) + " из " + format_count(findings.length) + " · " + threats);
  }

  finding_search.addEventListener("input", () => {
    finding_query = finding_search.value.trim();
    render_findings();
  });

  let findings_section;
  if (full) {
    findings_section = h("section", { class: "card findings-card", id: "findings-card" },
      h("div", { class: "card-head" }, h("h2", { class: "card-title" }, icon("alert"), "Находки"), finding_note),
      cut_note,
      findings.length ? summary_box : null,
      findings.length ? h("div", { class: "findings-tools" },
        toggles,
        h("div", { class: "toolbar" }, h("label", { class: "search" }, icon("search"), finding_search),
          marked ? time_filters : null)) : null,
      groups_box,
      findings_empty);
    render_summary();
    render_toggles();
    render_time_filters();
    render_findings();
  } else {
    findings_section = h("section", { class: "card findings-card", id: "findings-card" },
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

  let last_verdicts = JSON.stringify(verdicts_of(report));
  verdict_form.refresh();
  render_verdict();
  render_related();
  load_related(false);
  render_trail();
  ban_template().then((t) => {
    template = t;
    verdict_form.refresh();
    render_verdict();
  });

  const view = h("section", { class: "view view-report", id: "view-report", dataset: { id } },
    h("div", { class: "report-nav" }, back_link()),
    gone_banner,
    head,
    repeat_banner,
    h("div", { class: "report-layout" },
      h("div", { class: "report-evidence" }, findings_section),
      h("div", { class: "report-side" }, verdict_card, device, accounts, full ? coverage_card(full) : null, trail_card)));

  // A finding group's header sticks under the page's header, whose height
  // changes as it wraps (and which scrolls away on a phone).
  const topbar = document.querySelector(".topbar");
  const place_sticky = () => {
    if (!view.isConnected) return;
    const stuck = topbar && ["sticky", "fixed"].includes(getComputedStyle(topbar).position);
    view.style.setProperty("--sticky-top", (stuck ? Math.round(topbar.getBoundingClientRect().height) : 0) + "px");
  };
  const topbar_watch = topbar && typeof ResizeObserver === "function" ? new ResizeObserver(place_sticky) : null;
  if (topbar_watch) topbar_watch.observe(topbar);

  // The time from the panel's answer to the drawn page, for anyone
  // measuring it: the timer set in the frame's callback runs after its paint.
  requestAnimationFrame(() => {
    if (!view.isConnected) return;
    place_sticky();
    setTimeout(() => {
      const ms = Math.round(performance.now() - started);
      view.dataset.renderMs = String(ms);
      window.__kestrel_timing = { report: id, findings: findings.length, render_ms: ms };
    }, 0);
  });

  // Verdicts recorded elsewhere and deletions show up with the list's refresh.
  const unsubscribe = subscribe((what) => {
    if (!view.isConnected) {
      unsubscribe();
      if (observer) observer.disconnect();
      if (topbar_watch) topbar_watch.disconnect();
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
      // Marks of a verdict recorded elsewhere replace the saved ones; the
      // moderator's own unsaved marks stay.
      const before = saved_dismissed;
      saved_dismissed = new Set(last_verdict(report)?.dismissed ?? []);
      const unchanged = before.size === dismissed.size && [...before].every((k) => dismissed.has(k));
      if (unchanged) {
        dismissed.clear();
        for (const k of saved_dismissed) dismissed.add(k);
      }
      render_verdict();
      render_summary();
      render_findings();
      verdict_form.refresh();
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
  answer_at = performance.now();
  if (!full || full.id !== id) return { listed: null, full: null };
  remember_report(full);
  const row = find_report(id);
  const { threats: _threats, ...listed } = full;
  return { listed: row ? { ...row, ...listed } : listed, full };
}
