// The owner's page of moderator accounts and the audit trail ("Журнал
// действий"). Names, addresses and details are shown as text.

import * as api from "./api.js";
import { copy_button, format_full_time, h, icon, replace, toast } from "./dom.js";
import { text_of } from "./model.js";
import { confirm_dialog } from "./report.js";

const ACTIONS = {
  key_generated: "создал ключ",
  verdict: "записал вердикт",
  report_deleted: "удалил отчёт",
  moderator_added: "добавил модератора",
  moderator_removed: "удалил модератора",
  sign_in_failed: "неудачный вход",
};

const DECISIONS = { ban: "бан", clean: "чисто" };

// "записал вердикт: бан 30", "удалил отчёт #12" ...
export function audit_action_label(entry) {
  const action = text_of(entry.action);
  let label = ACTIONS[action] || action;
  const detail = text_of(entry.detail);
  if (action === "verdict" && detail) {
    const [decision, days] = detail.split(" ");
    label += ": " + (DECISIONS[decision] || decision) + (days ? " " + days + " дн." : "");
  } else if (action === "report_deleted") {
    label += " #" + Number(entry.report_id);
  } else if (action.startsWith("moderator_") && detail) {
    label += " " + detail;
  }
  return label;
}

function page_head(title, note) {
  return h("div", { class: "page-head" }, h("h1", null, title), note ? h("p", { class: "dim" }, note) : null);
}

// ---------------------------------------------------------------------------
// Moderators (the owner's only).

export function moderators_view() {
  const list_body = h("tbody", { id: "moderators-body" });
  const error = h("div", { class: "form-error", id: "moderator-error", role: "alert" });
  const created = h("div", { id: "moderator-created" });
  const name_input = h("input", {
    class: "input", id: "moderator-name", autocomplete: "off", spellcheck: "false", maxlength: 32,
    placeholder: "Имя: латиница, цифры, _ - .", "aria-label": "Имя модератора",
  });
  const add_button = h("button", { type: "submit", class: "btn btn-primary", id: "moderator-add" }, icon("plus"), "Добавить");
  const form = h("form", { class: "moderator-form", novalidate: true }, name_input, add_button);

  async function render() {
    let accounts;
    try {
      accounts = await api.list_moderators();
    } catch (e) {
      if (!(e instanceof api.AuthError)) replace(error, e.message || "Не удалось загрузить список");
      return;
    }
    if (!accounts.length) {
      replace(list_body, h("tr", null, h("td", { colspan: 4, class: "dim" }, "Модераторов нет: входит только владелец.")));
      return;
    }
    replace(list_body, accounts.map((m) => {
      const name = text_of(m.name);
      const remove = h("button", { type: "button", class: "btn btn-danger-outline btn-small", dataset: { name } }, icon("trash"), "Удалить");
      remove.addEventListener("click", async () => {
        const yes = await confirm_dialog({
          title: "Удалить модератора?",
          text: "Модератор " + name + " больше не сможет войти: его адрес входа перестанет работать сразу.",
          confirm: "Удалить",
          danger: true,
        });
        if (!yes) return;
        remove.disabled = true;
        try {
          await api.remove_moderator(name);
          toast("Модератор " + name + " удалён");
          render();
        } catch (e) {
          remove.disabled = false;
          if (!(e instanceof api.AuthError)) replace(error, e.message || "Не удалось удалить");
        }
      });
      return h("tr", { class: "moderator-row", dataset: { name } },
        h("td", { class: "moderator-name" }, name),
        h("td", null, format_full_time(m.created_at)),
        h("td", null, text_of(m.created_by)),
        h("td", null, remove));
    }));
  }

  form.addEventListener("submit", async (event) => {
    event.preventDefault();
    replace(error);
    replace(created);
    const name = name_input.value.trim();
    if (!name) {
      replace(error, "Введите имя модератора.");
      return;
    }
    add_button.disabled = true;
    try {
      const added = await api.add_moderator(name);
      const address = location.origin + "/#token=" + text_of(added.token);
      replace(created, h("div", { class: "banner banner-info" },
        h("div", null, "Адрес входа для ", h("strong", null, text_of(added.name)),
          " — показан только сейчас, передайте его модератору лично:"),
        h("div", { class: "mono wrap", id: "moderator-address" }, address),
        copy_button(() => address, "Скопировать", "Скопировать адрес входа")));
      name_input.value = "";
      render();
    } catch (e) {
      if (!(e instanceof api.AuthError)) replace(error, e.message || "Не удалось добавить");
    } finally {
      add_button.disabled = false;
    }
  });

  render();
  return h("section", { class: "view view-moderators", id: "view-moderators" },
    page_head("Модераторы", "У каждого модератора свой адрес входа. Удалённый модератор теряет доступ сразу."),
    h("section", { class: "card" }, form, error, created),
    h("section", { class: "card" },
      h("table", { class: "table", id: "moderators" },
        h("thead", null, h("tr", null, h("th", null, "Имя"), h("th", null, "Добавлен"), h("th", null, "Кем"), h("th", null, ""))),
        list_body)));
}

// ---------------------------------------------------------------------------
// The audit trail.

export function audit_view() {
  const body = h("tbody", { id: "audit-body" });
  const more = h("button", { type: "button", class: "btn", id: "audit-more", hidden: true }, "Показать ещё");
  const error = h("div", { class: "form-error", role: "alert" });
  let oldest = 0;

  function row(e) {
    const failed = text_of(e.action) === "sign_in_failed";
    return h("tr", { class: "audit-row" + (failed ? " audit-failed" : ""), dataset: { action: text_of(e.action) } },
      h("td", null, format_full_time(e.at)),
      h("td", { class: "audit-actor" }, failed ? "—" : text_of(e.actor)),
      h("td", { class: "audit-action" }, audit_action_label(e)),
      h("td", { class: "mono" }, e.report_id ? h("a", { href: "#/report/" + Number(e.report_id) }, text_of(e.key_code) || "#" + Number(e.report_id)) : text_of(e.key_code)),
      h("td", { class: "mono audit-address" }, text_of(e.address)));
  }

  async function load() {
    let entries;
    try {
      entries = await api.list_audit("", oldest);
    } catch (e) {
      if (!(e instanceof api.AuthError)) replace(error, e.message || "Журнал недоступен");
      return;
    }
    for (const e of entries) body.appendChild(row(e));
    if (entries.length) oldest = Number(entries[entries.length - 1].id);
    more.hidden = entries.length < 200;
    if (!body.children.length) body.appendChild(h("tr", null, h("td", { colspan: 5, class: "dim" }, "Журнал пуст.")));
  }
  more.addEventListener("click", load);
  load();
  return h("section", { class: "view view-audit", id: "view-audit" },
    page_head("Журнал действий", "Ключи, вердикты, удаления, изменения модераторов и неудачные входы. Записи не изменяются и не удаляются."),
    error,
    h("section", { class: "card" },
      h("table", { class: "table", id: "audit" },
        h("thead", null, h("tr", null, h("th", null, "Время"), h("th", null, "Кто"), h("th", null, "Действие"), h("th", null, "Ключ"), h("th", null, "Адрес"))),
        body),
      more));
}
