// The access-key card: one button makes a key for the player; the key is
// shown large with a copy button and the time it has left.
//
// The countdown runs on this browser's clock from the moment the key
// arrived, so a panel on a machine whose clock differs still counts 15
// minutes. The current key survives a reload of the page.
//
// The card asks the panel where the key stands every few seconds: waiting
// (the countdown), entered by the player's checker (the countdown stops:
// from then on the report is awaited, however long the scan takes), its
// report received (a link to it), or expired (never entered in time, or
// entered and no report came within the report window).

import * as api from "./api.js";
import { copy_button, format_time, h, icon, replace, toast } from "./dom.js";
import { store, subscribe } from "./store.js";
import { text_of } from "./model.js";

const KEY_STORAGE = "kestrel_current_key";
const STATE_POLL_MS = 3000;

function load_current() {
  try {
    const k = JSON.parse(localStorage.getItem(KEY_STORAGE) || "null");
    if (k && typeof k.key === "string" && typeof k.expires === "number" && typeof k.ttl === "number") return k;
  } catch (_) {
    // ignore
  }
  return null;
}

function save_current(k) {
  try {
    if (k) localStorage.setItem(KEY_STORAGE, JSON.stringify(k));
    else localStorage.removeItem(KEY_STORAGE);
  } catch (_) {
    // the key just does not survive a reload
  }
}

function mmss(seconds) {
  const s = Math.max(0, Math.ceil(seconds));
  return String(Math.floor(s / 60)).padStart(2, "0") + ":" + String(s % 60).padStart(2, "0");
}

export function key_card() {
  let current = load_current();
  let busy = false;
  let tick = 0;
  let server = null;  // the panel's last word on the current key
  let poll = 0;

  const body = h("div", { class: "key-body" });
  const card = h("section", { class: "card key-card", "aria-labelledby": "key-title" },
    h("div", { class: "card-head" },
      h("h2", { id: "key-title", class: "card-title" }, icon("key"), "Ключ доступа для игрока")),
    body);

  async function generate() {
    if (busy) return;
    busy = true;
    render();
    try {
      const answer = await api.generate_key();
      const ttl = Number(answer.ttl_seconds) > 0 ? Number(answer.ttl_seconds) : 900;
      current = { key: text_of(answer.key), ttl, expires: Date.now() + ttl * 1000 };
      server = null;
      save_current(current);
    } catch (e) {
      if (!(e instanceof api.AuthError)) toast(e.message || "Не удалось создать ключ", "error");
    } finally {
      busy = false;
      render();
    }
  }

  function report_under_key() {
    if (!current) return null;
    if (server && server.key === current.key && server.state === "report_received" && server.report_id > 0) {
      return { id: server.report_id };
    }
    return store.reports.find((r) => text_of(r.key_code).toUpperCase() === current.key.toUpperCase()) || null;
  }

  function server_state() {
    return current && server && server.key === current.key ? server.state : null;
  }

  async function ask_panel() {
    if (!current) return;
    const key = current.key;
    try {
      const answer = await api.key_state(key);
      if (!current || current.key !== key) return;
      const before = JSON.stringify(server);
      server = { ...answer, key };
      if (JSON.stringify(server) !== before) render();
    } catch (_) {
      // an unknown key (made by another panel) or no connection: the card
      // keeps counting on its own
    }
  }

  function schedule_poll() {
    clearInterval(poll);
    const state = server_state();
    if (!current || state === "report_received" || state === "expired") return;
    poll = setInterval(() => {
      if (!card.isConnected) return;
      if (!document.hidden) ask_panel();
    }, STATE_POLL_MS);
  }

  function render() {
    clearInterval(tick);
    const generate_button = (caption) =>
      h("button", { type: "button", class: "btn btn-primary", id: "generate-key", onclick: generate, disabled: busy },
        icon(current ? "repeat" : "plus"), busy ? "Создаём…" : caption);

    if (!current) {
      replace(body,
        h("p", { class: "key-hint" },
          "Создайте одноразовый ключ и передайте его игроку: он введёт его в окне чекера. Ключ действует 15 минут."),
        h("div", { class: "key-actions" }, generate_button("Создать ключ")));
      return;
    }

    const state = server_state();
    const received = report_under_key();
    const entered = state === "entered" || (state === "report_received" && server.entered_at !== "");
    const left = (current.expires - Date.now()) / 1000;
    const expired = state === "expired" || (!entered && !received && left <= 0);
    const value = h("div", { class: "key-value" + (expired && !received ? " key-expired" : ""), id: "key-value" }, current.key);
    const timer = h("span", { class: "key-timer", id: "key-timer" });
    const bar = h("div", { class: "key-bar-fill" });
    const progress = h("div", { class: "key-bar", role: "presentation" }, bar);

    const update = () => {
      // Entered (a report under the key says so too): no countdown any more.
      if (entered || received || state === "expired") {
        if (state === "expired" && !received) {
          replace(timer, "Срок действия истёк");
          timer.classList.add("key-timer-expired");
          if (!received) value.classList.add("key-expired");
        } else {
          const at = server && server.key === current.key ? text_of(server.entered_at) : "";
          const from = server && server.key === current.key ? text_of(server.entered_from) : "";
          replace(timer, h("span", { class: "key-entered", id: "key-entered" }, icon("check"), "Ключ введён",
            at ? " " + format_time(at) : "", from ? " · " + from : ""));
        }
        card.classList.remove("key-urgent");
        return;
      }
      const remaining = (current.expires - Date.now()) / 1000;
      const share = Math.max(0, Math.min(1, remaining / current.ttl));
      bar.style.width = (share * 100).toFixed(2) + "%";
      card.classList.toggle("key-urgent", remaining > 0 && remaining < 120);
      if (remaining <= 0) {
        replace(timer, "Срок действия истёк");
        timer.classList.add("key-timer-expired");
        clearInterval(tick);
        if (!received) value.classList.add("key-expired");
      } else {
        replace(timer, "Действует ещё ", h("strong", null, mmss(remaining)));
      }
    };

    let status = null;
    if (received) {
      status = h("a", { class: "key-received", href: "#/report/" + received.id },
        icon("check"), "Отчёт по этому ключу получен — открыть");
    } else if (entered) {
      status = h("span", { class: "key-waiting dim" }, "ждём отчёт проверки");
    }

    replace(body,
      value,
      h("div", { class: "key-meta" }, timer, status),
      received || entered || state === "expired" ? null : progress,
      h("div", { class: "key-actions" },
        copy_button(() => current.key, "Копировать", "Скопировать ключ"),
        generate_button(expired ? "Создать новый ключ" : "Новый ключ")));
    update();
    if (!expired && !received && !entered) tick = setInterval(update, 1000);
    schedule_poll();
  }

  render();
  ask_panel();
  // A report arriving under the key changes the card.
  let had_report = Boolean(report_under_key());
  subscribe((what) => {
    if (what !== "reports") return;
    const has = Boolean(report_under_key());
    if (has !== had_report) {
      had_report = has;
      render();
    }
  });
  return card;
}
