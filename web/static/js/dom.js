// Building the page: elements, icons, toasts, the clipboard and time formats.
//
// Everything here inserts text as text nodes and attribute values through
// setAttribute. Nothing in the panel assigns HTML: a report's names, paths
// and descriptions come from a player's machine and are shown as they are.

const SVG_NS = "http://www.w3.org/2000/svg";

// h("div", {class: "x", title: "..."}, "text", child, [more]) builds an
// element. Strings and numbers become text nodes; null, undefined and false
// are skipped; "on<event>" props add listeners.
export function h(tag, props, ...children) {
  const el = document.createElement(tag);
  if (props) {
    for (const [name, value] of Object.entries(props)) {
      if (value === null || value === undefined || value === false) continue;
      if (name === "class") el.className = value;
      else if (name.startsWith("on") && typeof value === "function") el.addEventListener(name.slice(2), value);
      else if (name === "dataset") Object.assign(el.dataset, value);
      else if (name === "value") el.value = value;
      else if (name === "checked") el.checked = Boolean(value);
      else el.setAttribute(name, value === true ? "" : String(value));
    }
  }
  append(el, children);
  return el;
}

export function append(el, children) {
  for (const child of [children].flat(Infinity)) {
    if (child === null || child === undefined || child === false) continue;
    el.appendChild(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return el;
}

export function clear(el) {
  while (el.firstChild) el.removeChild(el.firstChild);
  return el;
}

export function replace(el, ...children) {
  clear(el);
  return append(el, children);
}

// Line icons on a 24-unit grid, drawn with the current text colour.
const ICONS = {
  key: [["circle", { cx: 7.5, cy: 15.5, r: 4.5 }], ["path", { d: "M10.7 12.3 20 3" }], ["path", { d: "m16 7 3 3" }], ["path", { d: "m18 5 2.5 2.5" }]],
  copy: [["rect", { x: 9, y: 9, width: 12, height: 12, rx: 2 }], ["path", { d: "M5 15H4.5A1.5 1.5 0 0 1 3 13.5v-9A1.5 1.5 0 0 1 4.5 3h9A1.5 1.5 0 0 1 15 4.5V5" }]],
  check: [["path", { d: "M20 6 9 17l-5-5" }]],
  trash: [["path", { d: "M3 6h18" }], ["path", { d: "M19 6v13a2 2 0 0 1-2 2H7a2 2 0 0 1-2-2V6" }], ["path", { d: "M8 6V4.5A1.5 1.5 0 0 1 9.5 3h5A1.5 1.5 0 0 1 16 4.5V6" }], ["path", { d: "M10 11v6M14 11v6" }]],
  search: [["circle", { cx: 11, cy: 11, r: 7 }], ["path", { d: "m20 20-3.9-3.9" }]],
  back: [["path", { d: "M19 12H5" }], ["path", { d: "m11 18-6-6 6-6" }]],
  logout: [["path", { d: "M9 21H5a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2h4" }], ["path", { d: "m16 17 5-5-5-5" }], ["path", { d: "M21 12H9" }]],
  monitor: [["rect", { x: 2, y: 3, width: 20, height: 14, rx: 2 }], ["path", { d: "M8 21h8M12 17v4" }]],
  user: [["circle", { cx: 12, cy: 8, r: 4 }], ["path", { d: "M4 21a8 8 0 0 1 16 0" }]],
  scan: [["path", { d: "M14 2H6a2 2 0 0 0-2 2v16a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V8z" }], ["path", { d: "M14 2v6h6M8 13h8M8 17h5" }]],
  gavel: [["path", { d: "m14 13-7.5 7.5a2.1 2.1 0 0 1-3-3L11 10" }], ["path", { d: "m16 16 6-6M8 8l6-6M9 7l8 8M21 11l-8-8" }]],
  shield: [["path", { d: "M12 22s8-4 8-10V5l-8-3-8 3v7c0 6 8 10 8 10z" }], ["path", { d: "m9 12 2 2 4-4" }]],
  history: [["path", { d: "M3 12a9 9 0 1 0 3-6.7L3 8" }], ["path", { d: "M3 3v5h5M12 7v5l4 2" }]],
  alert: [["path", { d: "M10.3 3.9 1.8 18a2 2 0 0 0 1.7 3h17a2 2 0 0 0 1.7-3L13.7 3.9a2 2 0 0 0-3.4 0z" }], ["path", { d: "M12 9v4M12 17h.01" }]],
  plus: [["path", { d: "M12 5v14M5 12h14" }]],
  x: [["path", { d: "M18 6 6 18M6 6l12 12" }]],
  chevron: [["path", { d: "m9 18 6-6-6-6" }]],
  lock: [["rect", { x: 4, y: 11, width: 16, height: 10, rx: 2 }], ["path", { d: "M8 11V7a4 4 0 0 1 8 0v4" }]],
  repeat: [["path", { d: "m17 2 4 4-4 4" }], ["path", { d: "M3 11v-1a4 4 0 0 1 4-4h14" }], ["path", { d: "m7 22-4-4 4-4" }], ["path", { d: "M21 13v1a4 4 0 0 1-4 4H3" }]],
};

export function icon(name, extraClass) {
  const svg = document.createElementNS(SVG_NS, "svg");
  svg.setAttribute("viewBox", "0 0 24 24");
  svg.setAttribute("aria-hidden", "true");
  svg.setAttribute("class", extraClass ? "icon " + extraClass : "icon");
  for (const [tag, attrs] of ICONS[name] || []) {
    const part = document.createElementNS(SVG_NS, tag);
    for (const [k, v] of Object.entries(attrs)) part.setAttribute(k, String(v));
    svg.appendChild(part);
  }
  return svg;
}

// ---------------------------------------------------------------------------
// Toasts: short confirmations and errors in the corner.

export function toast(message, kind = "info") {
  const host = document.getElementById("toasts");
  if (!host) return;
  const item = h("div", { class: "toast toast-" + kind, role: kind === "error" ? "alert" : "status" },
    icon(kind === "error" ? "alert" : "check"), h("span", null, message));
  host.appendChild(item);
  setTimeout(() => item.classList.add("toast-leaving"), 3200);
  setTimeout(() => item.remove(), 3600);
}

// ---------------------------------------------------------------------------
// Clipboard. The asynchronous clipboard exists only in secure contexts
// (the loopback address is one; the panel opened by its LAN address is not),
// so fall back to a selected text area and the copy command.

export async function copy_text(text) {
  if (navigator.clipboard && window.isSecureContext) {
    try {
      await navigator.clipboard.writeText(text);
      return true;
    } catch (_) {
      // fall through
    }
  }
  const area = h("textarea", { class: "copy-buffer", readonly: true, "aria-hidden": "true" });
  area.value = text;
  document.body.appendChild(area);
  area.select();
  let ok = false;
  try {
    ok = document.execCommand("copy");
  } catch (_) {
    ok = false;
  }
  area.remove();
  return ok;
}

// A small copy button beside a value.
export function copy_button(get_text, label, title) {
  const button = h("button", { type: "button", class: label ? "btn btn-secondary" : "btn-icon", title: title || "Копировать" },
    icon("copy"), label ? h("span", null, label) : null);
  button.addEventListener("click", async (event) => {
    event.stopPropagation();
    const ok = await copy_text(get_text());
    if (ok) {
      button.classList.add("copied");
      setTimeout(() => button.classList.remove("copied"), 1400);
      toast("Скопировано");
    } else {
      toast("Не удалось скопировать: выделите текст вручную", "error");
    }
  });
  return button;
}

// ---------------------------------------------------------------------------
// Time. The panel writes UTC as 2026-03-01T12:00:00Z; the moderator reads
// local time.

export function parse_panel_time(text) {
  if (typeof text !== "string" || !/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/.test(text)) return null;
  const ms = Date.parse(text);
  return Number.isNaN(ms) ? null : new Date(ms);
}

const two = (n) => String(n).padStart(2, "0");

export function format_time(text) {
  const d = parse_panel_time(text);
  if (!d) return text || "—";
  const now = new Date();
  const hm = two(d.getHours()) + ":" + two(d.getMinutes());
  const same_day = (a, b) => a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
  if (same_day(d, now)) return "сегодня, " + hm;
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1);
  if (same_day(d, yesterday)) return "вчера, " + hm;
  return two(d.getDate()) + "." + two(d.getMonth() + 1) + "." + d.getFullYear() + ", " + hm;
}

export function format_full_time(text) {
  const d = parse_panel_time(text);
  if (!d) return text || "—";
  return two(d.getDate()) + "." + two(d.getMonth() + 1) + "." + d.getFullYear() + " " +
    two(d.getHours()) + ":" + two(d.getMinutes()) + ":" + two(d.getSeconds());
}

export function format_ago(text) {
  const d = parse_panel_time(text);
  if (!d) return "";
  const seconds = Math.round((Date.now() - d.getTime()) / 1000);
  if (seconds < 45) return "только что";
  const minutes = Math.round(seconds / 60);
  if (minutes < 60) return minutes + " мин назад";
  const hours = Math.round(minutes / 60);
  if (hours < 24) return hours + " ч назад";
  const days = Math.round(hours / 24);
  return days + " дн. назад";
}

export function utc_now_text() {
  return new Date().toISOString().replace(/\.\d+Z$/, "Z");
}

// One formatter for every count: toLocaleString builds a new one per call,
// which a list of 200 rows with five counts each feels.
const COUNT_FORMAT = new Intl.NumberFormat("ru-RU");

export function format_count(n) {
  return COUNT_FORMAT.format(Number(n));
}
