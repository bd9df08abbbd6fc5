// The moderator's panel: sign-in, then the list of reports and one report
// at a time, chosen by the address's fragment (#/ and #/report/<id>); the
// audit trail (#/audit) and, for the owner, the moderators (#/moderators).

import * as api from "./api.js";
import { audit_view, moderators_view } from "./admin.js";
import { h, icon, replace, toast } from "./dom.js";
import { install_shortcuts, keys_hint } from "./keyboard.js";
import { list_keys, list_view } from "./list.js";
import { load_report, loading_view, message_view, not_found_view, report_view } from "./report.js";
import { verdict_state } from "./model.js";
import * as reports from "./store.js";

const REASON_KEY = "kestrel_signin_reason";
const main = document.getElementById("main");
let list = null;
let route_serial = 0;
let last_route = "";
let identity = { name: "", role: "moderator" };

// ---------------------------------------------------------------------------
// Sign-in.

function sign_in_view(reason) {
  const input = h("input", {
    type: "password", class: "input", id: "token-input", autocomplete: "off", spellcheck: "false",
    placeholder: "Токен или адрес входа целиком", "aria-label": "Токен модератора",
  });
  const error = h("div", { class: "form-error", id: "signin-error", role: "alert" }, reason || "");
  const submit = h("button", { type: "submit", class: "btn btn-primary btn-wide", id: "signin-submit" }, "Войти");
  const form = h("form", { class: "signin-form", novalidate: true },
    h("label", { class: "field-label", for: "token-input" }, "Токен модератора"),
    input, error, submit);

  form.addEventListener("submit", async (event) => {
    event.preventDefault();
    const token = api.token_from_input(input.value);
    if (!token) {
      replace(error, "Вставьте токен из адреса входа.");
      input.focus();
      return;
    }
    submit.disabled = true;
    replace(error);
    try {
      if (await api.check_token(token)) {
        api.store_token(token);
        start_session();
      } else {
        replace(error, "Панель не приняла этот токен.");
        input.select();
      }
    } catch (e) {
      replace(error, e.message || "Нет связи с панелью");
    } finally {
      submit.disabled = false;
    }
  });

  const view = h("section", { class: "view view-signin", id: "view-signin" },
    h("div", { class: "card signin-card" },
      h("div", { class: "signin-icon" }, icon("lock")),
      h("h1", null, "Вход модератора"),
      h("p", { class: "signin-text" },
        "При запуске панель печатает в консоли адрес входа вида ",
        h("span", { class: "mono nowrap" }, "http://127.0.0.1:8080/#token=…"),
        ". Откройте его в этом браузере или вставьте токен сюда: панель запомнит его."),
      form));
  setTimeout(() => input.focus(), 0);
  return view;
}

function show_sign_in(reason) {
  document.getElementById("session").hidden = true;
  document.title = "KestrelChecker — вход модератора";
  replace(main, sign_in_view(reason));
}

// A refused token (the panel's token changed, or it was mistyped): start
// again from the sign-in form, keeping the reason across the reload.
api.set_unauthorized_handler(() => {
  api.forget_token();
  sessionStorage.setItem(REASON_KEY, "Панель не приняла сохранённый токен. Войдите заново.");
  location.reload();
});

// ---------------------------------------------------------------------------
// Header: last refresh, sign-out.

function render_sync() {
  const el = document.getElementById("sync");
  if (reports.store.sync_error) {
    el.className = "sync sync-error";
    replace(el, h("span", { class: "dot" }), reports.store.sync_error);
  } else if (reports.store.last_sync) {
    const t = reports.store.last_sync;
    const hh = (n) => String(n).padStart(2, "0");
    el.className = "sync sync-ok";
    replace(el, h("span", { class: "dot" }), "Обновлено в " + hh(t.getHours()) + ":" + hh(t.getMinutes()) + ":" + hh(t.getSeconds()));
  } else {
    el.className = "sync";
    replace(el, "Подключение…");
  }
}

function render_title() {
  if (/^#\/report\//.test(location.hash)) return;
  const pending = reports.store.reports.filter((r) => verdict_state(r) === "pending").length;
  document.title = (pending ? "(" + pending + ") " : "") + "KestrelChecker — панель модератора";
}

// ---------------------------------------------------------------------------
// Views.

function render_nav() {
  const here = location.hash;
  const link = (href, text, id) =>
    h("a", { href, id, class: "topnav-link" + (here === href ? " active" : "") }, text);
  replace(document.getElementById("nav"),
    link("#/", "Отчёты", "nav-reports"),
    link("#/audit", "Журнал действий", "nav-audit"),
    identity.role === "owner" ? link("#/moderators", "Модераторы", "nav-moderators") : null);
}

async function route() {
  const serial = ++route_serial;
  const from = last_route;
  last_route = location.hash;
  render_nav();
  if (location.hash === "#/audit") {
    replace(main, audit_view());
    document.title = "Журнал действий — KestrelChecker";
    return;
  }
  if (location.hash === "#/moderators" && identity.role === "owner") {
    replace(main, moderators_view());
    document.title = "Модераторы — KestrelChecker";
    return;
  }
  const m = /^#\/report\/(\d+)$/.exec(location.hash);
  if (!m) {
    replace(main, list);
    render_title();
    // Back from a report: the keyboard is where the moderator left the list.
    if (/^#\/report\//.test(from)) list_keys.focus_selected();
    return;
  }
  const id = Number(m[1]);
  replace(main, loading_view());
  window.scrollTo(0, 0);
  if (!reports.store.loaded) await reports.refresh();
  if (serial !== route_serial) return;
  let found;
  try {
    found = await load_report(id);
  } catch (e) {
    if (e instanceof api.AuthError || serial !== route_serial) return;
    replace(main, message_view("Не удалось загрузить отчёт", e.message || "Нет связи с панелью"));
    return;
  }
  if (serial !== route_serial) return;
  if (!found.listed) {
    replace(main, not_found_view());
    return;
  }
  reports.store.known_ids.add(id);
  replace(main, report_view(found.listed, found.full));
  document.title = found.listed.key_code + " — KestrelChecker";
  list_keys.select(id);
  // Keyboard and screen reader start at the report's heading, not at the
  // top of a page that was replaced under them.
  const heading = document.getElementById("report-key");
  if (heading) {
    heading.tabIndex = -1;
    heading.focus({ preventScroll: true });
  }
}

async function start_session() {
  try {
    identity = await api.who_am_i();
  } catch (e) {
    if (e instanceof api.AuthError) return;
    identity = { name: "", role: "moderator" };
  }
  const hint_slot = document.getElementById("keys-hint-slot");
  if (hint_slot) replace(hint_slot, keys_hint());
  const who = document.getElementById("identity");
  replace(who, icon("user"), h("span", { id: "identity-name" }, identity.name === "owner" ? "Владелец" : String(identity.name || "")));
  who.title = identity.role === "owner" ? "Владелец панели" : "Модератор";
  document.getElementById("session").hidden = false;
  const sign_out = document.getElementById("sign-out");
  replace(sign_out, icon("logout"), h("span", null, "Выйти"));
  sign_out.onclick = () => {
    api.forget_token();
    sessionStorage.setItem(REASON_KEY, "");
    location.replace(location.pathname);
  };
  list = list_view();
  reports.subscribe((what) => {
    if (what === "sync") render_sync();
    if (what === "reports") render_title();
  });
  render_sync();
  install_shortcuts();
  replace(main, h("div", { class: "view" }));
  route();
  reports.start();
}

window.addEventListener("hashchange", () => {
  if (list) route();
});

// ---------------------------------------------------------------------------

function boot() {
  api.take_token_from_address();
  const reason = sessionStorage.getItem(REASON_KEY);
  sessionStorage.removeItem(REASON_KEY);
  if (!api.stored_token()) {
    show_sign_in(reason || "");
    return;
  }
  start_session();
}

// Report problems that escape the handlers instead of failing silently.
window.addEventListener("unhandledrejection", (event) => {
  const e = event.reason;
  if (e instanceof api.AuthError) return;
  toast((e && e.message) || "Что-то пошло не так", "error");
});

boot();
