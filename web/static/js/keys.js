// The access-key card: one button makes a key for the player; the key is
// shown large with a copy button and the time it has left.
//
// The countdown runs on this browser's clock from the moment the key
// arrived, so a panel on a machine whose clock differs still counts 15
// minutes. The current key survives a reload of the page.

import * as api from "./api.js";
import { copy_button, h, icon, replace, toast } from "./dom.js";
import { store, subscribe } from "./store.js";
import { text_of } from "./model.js";

const KEY_STORAGE = "kestrel_current_key";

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
    return store.reports.find((r) => text_of(r.key_code).toUpperCase() === current.key.toUpperCase()) || null;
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

    const left = (current.expires - Date.now()) / 1000;
    const expired = left <= 0;
    const received = report_under_key();
    const value = h("div", { class: "key-value" + (expired && !received ? " key-expired" : ""), id: "key-value" }, current.key);
    const timer = h("span", { class: "key-timer", id: "key-timer" });
    const bar = h("div", { class: "key-bar-fill" });
    const progress = h("div", { class: "key-bar", role: "presentation" }, bar);

    const update = () => {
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
    }

    replace(body,
      value,
      h("div", { class: "key-meta" }, timer, status),
      received ? null : progress,
      h("div", { class: "key-actions" },
        copy_button(() => current.key, "Копировать", "Скопировать ключ"),
        generate_button(expired ? "Создать новый ключ" : "Новый ключ")));
    update();
    if (!expired && !received) tick = setInterval(update, 1000);
  }

  render();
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
