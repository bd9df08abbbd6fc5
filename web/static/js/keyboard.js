// Keyboard shortcuts of the panel and their help overlay.
//
//   /      the list's search box (on a report: the findings' filter)
//   j, k   the next / previous row of the list; on a report, the next /
//          previous report of the list as it was last shown
//   Enter  opens the row under the cursor
//   c, b   on a report: "clean" / "ban" in the verdict form
//   ?      this help; Escape closes it
//
// A key typed into a text field, one pressed with Ctrl, Alt or Meta, and
// any key while a dialog is open are left alone. Letters are also taken by
// their place on the keyboard, so the Russian layout works without
// switching: the key that types "о" is "j".

import { h, replace, toast } from "./dom.js";
import { list_keys } from "./list.js";

export const SHORTCUTS = [
  { keys: ["/"], text: "Поиск по отчётам; в отчёте — поиск по находкам" },
  { keys: ["j", "k"], text: "Следующий / предыдущий отчёт списка" },
  { keys: ["Enter"], text: "Открыть выбранный отчёт" },
  { keys: ["c"], text: "В отчёте: вердикт «Чисто»" },
  { keys: ["b"], text: "В отчёте: вердикт «Бан»" },
  { keys: ["?"], text: "Эта подсказка" },
  { keys: ["Esc"], text: "Закрыть подсказку или окно" },
];

// Physical keys, for layouts where the letter differs.
const BY_CODE = { KeyJ: "j", KeyK: "k", KeyC: "c", KeyB: "b" };
const NOT_TYPING = new Set(["radio", "checkbox", "button", "submit", "reset", "range", "color", "file", "image"]);

function typing_in(el) {
  if (!el || el === document.body) return false;
  if (el.isContentEditable) return true;
  const tag = el.tagName;
  if (tag === "TEXTAREA" || tag === "SELECT") return true;
  return tag === "INPUT" && !NOT_TYPING.has((el.getAttribute("type") || "text").toLowerCase());
}

// The shortcut a key press stands for, or "".
function shortcut_of(e) {
  if (e.key === "?" || (e.code === "Slash" && e.shiftKey)) return "?";
  if (e.key === "/" || e.code === "Slash") return "/";
  if (e.key === "Enter") return "Enter";
  if (e.shiftKey) return "";
  if (["j", "k", "c", "b"].includes(e.key)) return e.key;
  return BY_CODE[e.code] || "";
}

function current_page() {
  if (document.getElementById("view-list")) return "list";
  const m = /^#\/report\/(\d+)$/.exec(location.hash);
  if (m && document.getElementById("view-report")) return { report: Number(m[1]) };
  return "other";
}

// ---------------------------------------------------------------------------
// Help overlay.

let help = null;

export function open_help() {
  if (help && help.open) return;
  const back_to = document.activeElement;
  const close = h("button", { type: "button", class: "btn btn-secondary", id: "help-close" }, "Закрыть");
  help = h("dialog", { class: "dialog help-dialog", id: "help-overlay", "aria-labelledby": "help-title" },
    h("h3", { class: "dialog-title", id: "help-title" }, "Клавиши панели"),
    h("dl", { class: "shortcut-list" },
      SHORTCUTS.map((s) => [
        h("dt", null, s.keys.map((k, i) => [i ? " / " : null, h("kbd", null, k)])),
        h("dd", null, s.text),
      ])),
    h("p", { class: "hint" }, "Клавиши не действуют, пока курсор в поле ввода."),
    h("div", { class: "dialog-actions" }, close));
  const dialog = help;
  close.addEventListener("click", () => dialog.close());
  dialog.addEventListener("close", () => {
    dialog.remove();
    if (back_to && back_to.isConnected && typeof back_to.focus === "function") back_to.focus();
  });
  document.body.appendChild(dialog);
  dialog.showModal();
  close.focus();
}

// The header's hint that the panel has keys.
export function keys_hint() {
  const button = h("button", {
    type: "button", class: "keys-hint", id: "keys-hint", title: "Клавиши панели", "aria-label": "Клавиши панели",
    "aria-keyshortcuts": "Shift+Slash",
  });
  replace(button, h("kbd", null, "?"), h("span", { class: "keys-hint-text" }, " — клавиши"));
  button.addEventListener("click", open_help);
  return button;
}

// ---------------------------------------------------------------------------

function choose_verdict(decision) {
  const radio = document.getElementById("decision-" + decision);
  if (!radio || radio.disabled) return;
  radio.click();
  radio.focus({ preventScroll: true });
  const form = document.getElementById("verdict-form") || radio;
  form.scrollIntoView({ block: "nearest" });
}

function open_neighbour(id, delta) {
  const next = list_keys.neighbour(id, delta);
  if (next === null) {
    toast(delta > 0 ? "Это последний отчёт списка" : "Это первый отчёт списка");
    return;
  }
  list_keys.select(next);
  location.hash = "#/report/" + next;
}

function on_key(e) {
  if (e.defaultPrevented || e.ctrlKey || e.altKey || e.metaKey || e.isComposing) return;
  if (document.querySelector("dialog[open]")) return;
  if (typing_in(e.target) || typing_in(document.activeElement)) return;
  const key = shortcut_of(e);
  if (!key) return;
  const page = current_page();

  if (key === "?") {
    e.preventDefault();
    open_help();
  } else if (key === "/") {
    const filter = document.getElementById("finding-filter");
    if (page === "list") {
      e.preventDefault();
      list_keys.focus_search();
    } else if (page.report !== undefined && filter) {
      e.preventDefault();
      filter.focus();
      filter.select();
    }
  } else if (key === "Enter") {
    // A focused link or button does its own thing.
    const at = document.activeElement;
    if (page === "list" && (!at || at === document.body || at.id === "main" || at.tagName === "TR")) {
      e.preventDefault();
      list_keys.open();
    }
  } else if (key === "j" || key === "k") {
    const delta = key === "j" ? 1 : -1;
    if (page === "list") {
      e.preventDefault();
      list_keys.move(delta);
    } else if (page.report !== undefined) {
      e.preventDefault();
      open_neighbour(page.report, delta);
    }
  } else if ((key === "c" || key === "b") && page.report !== undefined) {
    e.preventDefault();
    choose_verdict(key === "c" ? "clean" : "ban");
  }
}

export function install_shortcuts() {
  document.addEventListener("keydown", on_key);
}
