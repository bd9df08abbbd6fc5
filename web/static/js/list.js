// The list of reports: the key card, the verdict counters (which filter the
// list), a text filter and the table, newest first, refreshed in place. The
// filters run at once over the rows the page holds and, on the panel, over
// the whole history; "more" pages further back.
//
// Each row is one stop for Tab: its key link. The row under the keyboard's
// cursor (the first one until the moderator moves it) is kept by report id,
// so a refresh that redraws the rows keeps both the cursor and the focus.

import { format_ago, format_count, format_time, h, icon, replace } from "./dom.js";
import { key_card } from "./keys.js";
import {
  LEVELS, LEVEL_COUNTER, last_verdict, repeated_ids, report_matches, text_of, usernames_of, verdict_label, verdict_state,
} from "./model.js";
import {
  counts_of, filter_active, listed_reports, load_more, more_available, search_result, set_filter, store, subscribe,
} from "./store.js";

const STATES = [
  { id: "all", label: "Всего", cls: "muted" },
  { id: "pending", label: "Без вердикта", cls: "medium" },
  { id: "ban", label: "Забанены", cls: "critical" },
  { id: "clean", label: "Чисто", cls: "low" },
];

export function verdict_badge(report) {
  const v = last_verdict(report);
  const state = verdict_state(report);
  const title = v && v.comment ? v.comment : null;
  return h("span", { class: "badge verdict-" + state, title }, verdict_label(v));
}

export function severity_counts(report) {
  const counts = counts_of(report);
  const total = Number(report.threats_count) || 0;
  if (counts === null) {
    return h("span", { class: "sev-loading", title: "Считаем находки…" }, format_count(total));
  }
  if (counts === "unavailable") {
    return h("span", { class: "sev-total", title: "Находки этого отчёта скрыл более новый отчёт под тем же ключом" },
      "всего " + format_count(total));
  }
  return h("span", { class: "sev-counts" },
    LEVELS.map((level) =>
      h("span", {
        class: "sev-pill sev-" + level + (counts[level] ? "" : " sev-zero"),
        title: LEVEL_COUNTER[level] + ": " + counts[level],
        dataset: { level },
      }, format_count(counts[level]))));
}

function account_cell(report) {
  const names = usernames_of(report);
  if (!names.length) return h("span", { class: "dim" }, "не найдены");
  const shown = names.slice(0, 3);
  return h("span", { class: "chips", title: names.join(", ") },
    shown.map((n) => h("span", { class: "chip chip-name" }, n)),
    names.length > shown.length ? h("span", { class: "chip chip-more" }, "+" + (names.length - shown.length)) : null);
}

// What the keyboard shortcuts ask of the list; filled in by list_view.
export const list_keys = {
  move: (_delta) => {},
  open: () => {},
  select: (_id) => {},
  neighbour: (_id, _delta) => null,
  focus_search: () => {},
  focus_selected: () => {},
};

function timing(name, ms) {
  window.__kestrel_timing = { ...(window.__kestrel_timing || {}), [name]: Math.round(ms * 10) / 10 };
}

export function list_view() {
  let state_filter = "all";
  let query = "";
  let selected_id = null;

  const counters = h("div", { class: "counters", role: "group", "aria-label": "Отбор по вердикту" });
  const search = h("input", {
    type: "search", class: "input search-input", id: "report-filter",
    placeholder: "Ключ, аккаунт, компьютер, IP или HWID", "aria-label": "Поиск отчётов", autocomplete: "off",
  });
  const shown_note = h("span", { class: "list-note", id: "list-note" });
  const tbody = h("tbody");
  const empty = h("div", { class: "empty", id: "list-empty", hidden: true });
  const more_button = h("button", { type: "button", class: "btn btn-secondary", id: "list-more", hidden: true },
    "Показать ещё");
  more_button.addEventListener("click", async () => {
    more_button.disabled = true;
    try {
      await load_more();
    } catch (e) {
      replace(shown_note, e.message || "Нет связи с панелью");
    } finally {
      more_button.disabled = false;
    }
  });
  const table = h("table", { class: "table reports-table", id: "reports" },
    h("colgroup", null,
      h("col", { class: "c-time" }), h("col", { class: "c-key" }), h("col", { class: "c-host" }),
      h("col", { class: "c-accounts" }), h("col", { class: "c-found" }), h("col", { class: "c-verdict" })),
    h("thead", null, h("tr", null,
      h("th", null, "Время"), h("th", null, "Ключ"), h("th", null, "Компьютер"), h("th", null, "Аккаунты"),
      h("th", null, "Находки"), h("th", null, "Вердикт"))),
    tbody);

  const view = h("section", { class: "view view-list", id: "view-list" },
    h("div", { class: "list-top" },
      key_card(),
      h("section", { class: "card summary-card", "aria-labelledby": "summary-title" },
        h("div", { class: "card-head" }, h("h2", { id: "summary-title", class: "card-title" }, icon("scan"), "Отчёты игроков")),
        counters,
        h("p", { class: "summary-hint" }, "Список обновляется сам каждые несколько секунд; новые отчёты появятся сверху."))),
    h("section", { class: "card table-card" },
      h("div", { class: "toolbar" },
        h("label", { class: "search" }, icon("search"), search),
        shown_note),
      h("div", { class: "table-scroll" }, table),
      empty,
      h("div", { class: "list-more" }, more_button)));

  let search_timer = 0;
  search.addEventListener("input", () => {
    query = search.value;
    render_rows();
    clearTimeout(search_timer);
    search_timer = setTimeout(() => set_filter(query, state_filter), 250);
  });

  function render_counters() {
    const tally = { all: store.reports.length, pending: 0, ban: 0, clean: 0 };
    if (store.stats) {
      for (const id of Object.keys(tally)) tally[id] = Number(store.stats[id]) || 0;
    } else {
      for (const r of store.reports) {
        const s = verdict_state(r);
        if (s in tally) tally[s] += 1;
      }
    }
    replace(counters, STATES.map((s) =>
      h("button", {
        type: "button",
        class: "counter counter-" + s.cls + (state_filter === s.id ? " active" : ""),
        "aria-pressed": state_filter === s.id ? "true" : "false",
        dataset: { state: s.id },
        onclick: () => {
          state_filter = state_filter === s.id && s.id !== "all" ? "all" : s.id;
          render_counters();
          render_rows();
          set_filter(query, state_filter);
        },
      },
      h("span", { class: "counter-label" }, s.label),
      h("span", { class: "counter-value" }, format_count(tally[s.id])))));
  }

  let row_cache = new Map();  // report id -> {sig, tr}

  function build_row(r, is_new, repeated_mark) {
    const open = () => {
      selected_id = r.id;
      location.hash = "#/report/" + r.id;
    };
    return h("tr", {
      class: "report-row" + (is_new ? " row-new" : ""),
      dataset: { id: r.id, key: text_of(r.key_code) },
      onclick: open,
    },
    h("td", { class: "cell-time", title: text_of(r.scanned_at) },
      h("div", null, format_time(r.scanned_at)),
      h("div", { class: "sub" }, format_ago(r.scanned_at))),
    h("td", { class: "cell-key" },
      h("a", {
        href: "#/report/" + r.id, class: "mono key-link",
        onclick: (e) => { e.stopPropagation(); selected_id = r.id; },
      }, text_of(r.key_code)),
      is_new ? h("div", null, h("span", { class: "badge badge-new" }, "новый")) : null,
      r.incomplete === true
        ? h("div", null, h("span", { class: "badge badge-incomplete", title: "Часть источников чекер не прочитал или прочитал не полностью" }, "неполная проверка"))
        : null),
    h("td", { class: "cell-host" },
      h("div", { class: "host-name", title: text_of(r.hostname) }, h("span", { class: "host-text" }, text_of(r.hostname) || "—")),
      h("div", { class: "sub host-sub" },
        h("span", { class: "mono host-ip" }, text_of(r.device_ip)),
        repeated_mark ? h("span", { class: "repeat-mark", title: "Этот HWID или аккаунт есть в других отчётах" }, icon("repeat")) : null)),
    h("td", { class: "cell-accounts" }, account_cell(r)),
    h("td", { class: "cell-found" }, severity_counts(r)),
    h("td", { class: "cell-verdict" }, verdict_badge(r)));
  }

  function render_rows() {
    // The panel's answer for the filter once it came; until then the rows
    // the page holds.
    const found = filter_active() ? search_result() : null;
    const source = found ? found.rows : listed_reports();
    const repeated = repeated_ids(source);
    const rows = source.filter((r) =>
      (state_filter === "all" || verdict_state(r) === state_filter) && report_matches(r, query));
    const had_focus = tbody.contains(document.activeElement);
    if (!rows.some((r) => r.id === selected_id)) selected_id = rows.length ? rows[0].id : null;
    // Rows whose text has not changed keep their element: a refresh that
    // brought one new report styles and lays out one new row, the focus and
    // the arrival mark of the others stay as they are.
    const kept = row_cache;
    row_cache = new Map();
    const wanted = rows.map((r) => {
      const is_new = !store.known_ids.has(r.id);
      const repeated_mark = typeof r.repeated === "boolean" ? r.repeated : repeated.has(r.id);
      const sig = JSON.stringify([r, is_new, repeated_mark, counts_of(r), format_time(r.scanned_at), format_ago(r.scanned_at)]);
      const old = kept.get(r.id);
      const tr = old && old.sig === sig ? old.tr : build_row(r, is_new, repeated_mark);
      row_cache.set(r.id, { sig, tr });
      return tr;
    });
    let at = tbody.firstChild;
    for (const tr of wanted) {
      if (tr === at) at = at.nextSibling;
      else tbody.insertBefore(tr, at);
    }
    while (at) {
      const next = at.nextSibling;
      at.remove();
      at = next;
    }
    mark_selected();
    // A redraw does not take the focus away from the moderator's row.
    if (had_focus && !tbody.contains(document.activeElement)) focus_row(selected_row(), { preventScroll: true });

    const total = store.stats ? Number(store.stats.all) || 0 : store.reports.length;
    const filtered = query.trim() !== "" || state_filter !== "all";
    table.hidden = rows.length === 0;
    empty.hidden = rows.length !== 0 || !store.loaded;
    more_button.hidden = !store.loaded || !more_available() || (filtered && !found);
    if (!store.loaded) {
      replace(shown_note, "Загрузка…");
    } else if (!filtered && rows.length >= total) {
      replace(shown_note, total ? "Отчётов: " + format_count(total) : "");
    } else if (!filtered) {
      replace(shown_note, "Отчётов: " + format_count(total) + ", показано " + format_count(rows.length));
    } else {
      replace(shown_note, "Показано " + format_count(rows.length) + " из " + format_count(total));
    }
    if (total === 0 && !filtered) {
      replace(empty, icon("scan", "empty-icon"),
        h("div", { class: "empty-title" }, "Отчётов пока нет"),
        h("div", null, "Создайте ключ и передайте его игроку. Когда чекер закончит проверку, отчёт появится здесь."));
    } else {
      replace(empty, icon("search", "empty-icon"),
        h("div", { class: "empty-title" }, "Ничего не найдено"),
        h("div", null, "Нет отчётов, подходящих под условия отбора."));
    }
  }

  function render() {
    render_counters();
    render_rows();
  }

  // --- the keyboard's cursor ---------------------------------------------------

  const row_elements = () => [...tbody.children].filter((tr) => tr.classList.contains("report-row"));

  function selected_row() {
    return row_elements().find((tr) => Number(tr.dataset.id) === selected_id) || null;
  }

  function mark_selected() {
    for (const tr of row_elements()) tr.classList.toggle("row-selected", Number(tr.dataset.id) === selected_id);
  }

  function focus_row(tr, options) {
    const link = tr && tr.querySelector(".key-link");
    if (link) link.focus(options);
  }

  tbody.addEventListener("focusin", (e) => {
    const tr = e.target.closest("tr.report-row");
    if (!tr || Number(tr.dataset.id) === selected_id) return;
    selected_id = Number(tr.dataset.id);
    mark_selected();
  });

  Object.assign(list_keys, {
    // Down (1) or up (-1) the rows shown; the cursor stops at either end.
    move(delta) {
      const rows = row_elements();
      if (!rows.length) return;
      const at = rows.findIndex((tr) => Number(tr.dataset.id) === selected_id);
      const next = rows[Math.max(0, Math.min(rows.length - 1, (at < 0 ? 0 : at) + delta))];
      selected_id = Number(next.dataset.id);
      mark_selected();
      focus_row(next, { preventScroll: true });
      next.scrollIntoView({ block: "nearest" });
    },
    open() {
      const tr = selected_row();
      if (tr) location.hash = "#/report/" + tr.dataset.id;
    },
    select(id) {
      selected_id = id;
      mark_selected();
    },
    // The report shown `delta` rows away from report `id`, or null.
    neighbour(id, delta) {
      const rows = row_elements();
      const at = rows.findIndex((tr) => Number(tr.dataset.id) === id);
      if (at < 0) return null;
      const next = rows[at + delta];
      return next ? Number(next.dataset.id) : null;
    },
    focus_search() {
      search.focus();
      search.select();
    },
    focus_selected() {
      const tr = selected_row();
      if (!tr) return;
      focus_row(tr, { preventScroll: true });
      tr.scrollIntoView({ block: "center" });
    },
  });

  render();
  subscribe((what) => {
    if (what !== "reports" && what !== "counts") return;
    // The time from the list's answer to the rows drawn on screen.
    const answered = what === "reports" ? store.answered_at : 0;
    store.answered_at = 0;
    const start = performance.now();
    render();
    if (!answered) return;
    timing("list_render_ms", performance.now() - start);
    timing("list_rows", row_elements().length);
    requestAnimationFrame(() => setTimeout(() => timing("list_ms", performance.now() - answered), 0));
  });
  // The "5 min ago" texts age with the page.
  setInterval(() => { if (view.isConnected) render_rows(); }, 30000);
  return view;
}
