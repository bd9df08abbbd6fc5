// The moderator's pages in headless Chromium against a real panel process:
// sign-in, keys, reports arriving while the page is open, the report page,
// verdicts and deletion, player text shown as text, and the narrow window.
//
// Screenshots of the list and of a report (1280 and 900 pixels wide, and
// one with the checker's coverage card) are left in build/panel-pages/.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import {
  launch_browser, new_key, open_page, realistic_report, screenshot_path, start_panel, submit_as_checker, submit_report,
} from "./support.mjs";

const STEP_TIMEOUT = 15000;  // a refresh comes every 3 s

let panel;
let browser;

before(async () => {
  panel = await start_panel();
  browser = await launch_browser();
});

after(async () => {
  if (browser) await browser.close();
  if (panel) await panel.stop();
});

async function sign_in(page) {
  await page.goto(panel.sign_in);
  await page.waitForSelector("#view-list");
  await page.waitForSelector("#list-note:has-text('Отчётов'), #list-empty:not([hidden])");
}

async function by_key(key) {
  const { status, json } = await panel.api("GET", "/api/scans/by-key/" + key);
  assert.equal(status, 200);
  return json;
}

// Texts of the cells matched by `selector` in each visible row of a table.
function column(page, table, selector) {
  return page.$$eval(`${table} tbody tr`, (rows, sel) => rows.map((r) => r.querySelector(sel)?.textContent ?? ""), selector);
}

async function visible_report_keys(page) {
  return page.$$eval("#reports tbody tr", (rows) => rows.map((r) => r.dataset.key));
}

// Nothing on the page is wider than the window, and no table needs its
// sideways scroll bar.
async function assert_fits(page, where) {
  const overflow = await page.evaluate(() => {
    const out = [];
    if (document.documentElement.scrollWidth > window.innerWidth) {
      out.push("page " + document.documentElement.scrollWidth + " > " + window.innerWidth);
    }
    for (const box of document.querySelectorAll(".table-scroll")) {
      if (box.scrollWidth > box.clientWidth + 1) out.push("table " + box.scrollWidth + " > " + box.clientWidth);
    }
    for (const cell of document.querySelectorAll(".table td")) {
      const edge = cell.getBoundingClientRect().right;
      for (const el of cell.querySelectorAll("*")) {
        const r = el.getBoundingClientRect();
        if (r.width && r.right > edge + 0.5) {
          out.push("in a cell: " + (el.textContent || el.tagName).slice(0, 30) + " by " + (r.right - edge).toFixed(1));
          break;
        }
      }
    }
    for (const card of document.querySelectorAll(".card")) {
      const edge = card.getBoundingClientRect().right;
      for (const el of card.querySelectorAll(".badge, .sev-counts, .btn, .counter")) {
        const r = el.getBoundingClientRect();
        if (r.width && r.right > edge + 0.5) out.push((el.className || el.tagName) + " runs out of its card by " + (r.right - edge).toFixed(1));
      }
    }
    return out;
  });
  assert.deepEqual(overflow, [], where);
}

describe("the moderator's panel pages", { timeout: 180000 }, () => {
  test("sign-in: the address's token is kept, a page without it asks, a refused token asks again", async () => {
    const { context, page, problems } = await open_page(browser);
    const authorizations = [];
    page.on("request", (r) => {
      if (r.url().includes("/api/")) authorizations.push(r.headers()["authorization"]);
    });

    await sign_in(page);
    assert.equal(page.url(), panel.base + "/", "the token is taken out of the address bar");
    assert.equal(await page.evaluate(() => localStorage.getItem("kestrel_token")), panel.token);
    assert.ok(authorizations.length > 0);
    assert.ok(authorizations.every((a) => a === "Bearer " + panel.token), JSON.stringify(authorizations));

    // A later visit without the fragment is still signed in.
    await page.goto(panel.base + "/");
    await page.waitForSelector("#view-list");
    assert.deepEqual(problems, []);
    await context.close();

    // A browser that never saw the address asks for the token; a wrong one
    // is refused, the whole sign-in address is accepted.
    const fresh = await open_page(browser);
    await fresh.page.goto(panel.base + "/");
    await fresh.page.waitForSelector("#view-signin");
    await fresh.page.fill("#token-input", "0123456789abcdef");
    await fresh.page.click("#signin-submit");
    await fresh.page.waitForSelector("#signin-error:has-text('Панель не приняла этот токен')");
    await fresh.page.fill("#token-input", panel.sign_in);
    await fresh.page.click("#signin-submit");
    await fresh.page.waitForSelector("#view-list");
    assert.equal(await fresh.page.evaluate(() => localStorage.getItem("kestrel_token")), panel.token);

    // The panel refuses the kept token (its token was replaced): the page
    // forgets it and asks again, saying why.
    await fresh.page.evaluate(() => localStorage.setItem("kestrel_token", "ffffffffffffffff"));
    await fresh.page.reload();
    await fresh.page.waitForSelector("#view-signin");
    const reason = await fresh.page.textContent("#signin-error");
    assert.match(reason, /не приняла сохранённый токен/);
    assert.equal(await fresh.page.evaluate(() => localStorage.getItem("kestrel_token")), null);
    // The refused requests themselves are the only errors.
    assert.deepEqual(fresh.problems.filter((p) => !/status of 401/.test(p)), []);

    // Signing out forgets the token too.
    await fresh.page.fill("#token-input", panel.token);
    await fresh.page.click("#signin-submit");
    await fresh.page.waitForSelector("#view-list");
    await fresh.page.click("#sign-out");
    await fresh.page.waitForSelector("#view-signin");
    assert.equal(await fresh.page.evaluate(() => localStorage.getItem("kestrel_token")), null);
    await fresh.context.close();
  });

  test("a whole check: key, report arriving live, filters, report page, verdicts, deletion", async () => {
    // Two earlier reports: the same player's machine under another
    // account, and someone else.
    const earlier_key = await new_key(panel);
    await submit_as_checker(panel, earlier_key, realistic_report({
      usernames: ["Steve_Alt"], threats: realistic_report().threats.slice(5, 6), deep_scan: false, files_checked: 9120,
    }));
    const other_key = await new_key(panel);
    await submit_as_checker(panel, other_key, realistic_report({
      hostname: "GAMER-PC", device_ip: "10.0.0.23", hwid: "8f14e45f-ceea-467f-a0e6-7a1b2c3d4e5f",
      usernames: ["xX_Pro_Xx"], threats: [],
    }));

    const { context, page, problems } = await open_page(browser);
    await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: panel.base });
    await sign_in(page);
    await page.evaluate(() => { window.__same_document = true; });

    // The key: shown large, copied, counting down.
    await page.click("#generate-key");
    await page.waitForSelector("#key-value");
    const key = (await page.textContent("#key-value")).trim();
    assert.match(key, /^KC-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}$/);
    const seconds = async () => {
      const m = /(\d\d):(\d\d)/.exec(await page.textContent("#key-timer"));
      return Number(m[1]) * 60 + Number(m[2]);
    };
    const first = await seconds();
    assert.ok(first > 890 && first <= 900, "starts near 15 minutes: " + first);
    await page.click(".key-card button:has-text('Копировать')");
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), key);
    await page.waitForFunction((s) => {
      const m = /(\d\d):(\d\d)/.exec(document.querySelector("#key-timer").textContent);
      return Number(m[1]) * 60 + Number(m[2]) < s;
    }, first, { timeout: 5000 });

    // The player's checker consumes the key and submits; the report shows
    // up at the top of the list without a reload.
    const report = realistic_report();
    const id = await submit_as_checker(panel, key, report);
    const row = `#reports tr[data-key="${key}"]`;
    await page.waitForSelector(row, { timeout: STEP_TIMEOUT });
    assert.equal(await page.evaluate(() => window.__same_document), true, "the page was not reloaded");
    assert.deepEqual(await visible_report_keys(page), [key, other_key, earlier_key], "newest first");
    await page.waitForSelector(`${row} .sev-counts`, { timeout: STEP_TIMEOUT });
    const pills = await page.$$eval(`${row} .sev-pill`, (els) => els.map((e) => [e.dataset.level, e.textContent]));
    assert.deepEqual(pills, [["critical", "2"], ["high", "2"], ["medium", "2"], ["low", "1"]]);
    assert.equal(await page.textContent(`${row} .host-text`), "DESKTOP-7Q2LK9M");
    assert.equal(await page.textContent(`${row} .cell-verdict`), "Без вердикта");
    assert.deepEqual(await page.$$eval(`${row} .chip`, (els) => els.map((e) => e.textContent)), ["Steve_PvP", "NotchFan2009"]);
    await page.waitForSelector(".key-received");

    // The text filter: key, account (any case), computer, IP, hardware id.
    const kCases = [
      { name: "part of the key", query: key.slice(3, 12).toLowerCase(), keys: [key] },
      { name: "account name in another case", query: "steve_alt", keys: [earlier_key] },
      { name: "computer name", query: "gamer", keys: [other_key] },
      { name: "IP address", query: "10.0.0.23", keys: [other_key] },
      { name: "hardware id", query: "B4C04F4D4A32", keys: [key, earlier_key] },
      { name: "nothing", query: "no such player", keys: [] },
    ];
    for (const c of kCases) {
      await page.fill("#report-filter", c.query);
      assert.deepEqual(await visible_report_keys(page), c.keys, c.name);
    }
    assert.equal(await page.isVisible("#list-empty"), true, "an empty result says so");
    await page.fill("#report-filter", "");
    await assert_fits(page, "list at 1280");
    await page.screenshot({ path: screenshot_path("list-1280.png"), fullPage: true });

    // The report page.
    await page.click(row);
    await page.waitForSelector("#findings");
    assert.equal(new URL(page.url()).hash, "#/report/" + id);
    assert.equal(await page.textContent("#report-key"), key);
    assert.equal(await page.textContent("#device-host"), report.hostname);
    assert.equal(await page.textContent("#device-ip"), report.device_ip);
    assert.equal(await page.textContent("#device-hwid"), report.hwid);
    assert.deepEqual(await page.$$eval("#accounts .chip", (els) => els.map((e) => e.textContent)), report.usernames);
    assert.equal((await page.textContent("#files-checked")).replace(/\s/g, ""), "48213");
    assert.equal(await page.textContent("#scan-mode"), "Глубокая");

    // Findings: most severe first, the longest ban first within a level,
    // then by name in Russian order.
    const names = await column(page, "#findings", ".finding-name");
    assert.deepEqual(names, [
      "Baritone / Fabritone", "Meteor Client", "Запрещённый мод с долгим баном", "Luminar Visuals",
      "Удалённый чит-клиент", "AutoClicker", "Cheat Engine",
    ]);
    assert.deepEqual(await page.$$eval("#findings tbody tr", (rows) => rows.map((r) => r.dataset.level)),
      ["critical", "critical", "high", "high", "medium", "medium", "low"]);
    const long = report.threats[4];
    const long_row = "#findings tr:has-text('Запрещённый мод с долгим баном')";
    assert.equal(await page.textContent(`${long_row} .path`), long.path);
    assert.equal(await page.getAttribute(`${long_row} .path`, "title"), long.path);
    assert.equal(await page.textContent(`${long_row} .chip-type`), "Имя файла");
    assert.equal(await page.textContent(`${long_row} .finding-desc`), long.description);
    assert.equal(await page.textContent(`${long_row} .cell-ban`), "30 дн.");
    // The long path wraps inside its column instead of widening the table.
    const path_box = await page.$eval(`${long_row} .path`, (el) => ({ lines: Math.round(el.getBoundingClientRect().height / parseFloat(getComputedStyle(el).lineHeight)) }));
    assert.ok(path_box.lines >= 2, "the long path wraps: " + JSON.stringify(path_box));

    // Severity switches and the text search.
    const shown = () => page.$$eval("#findings tbody tr", (rows) => rows.map((r) => r.dataset.level));
    await page.click(".counters-levels [data-level=critical]");
    assert.deepEqual(await shown(), ["high", "high", "medium", "medium", "low"]);
    await page.click(".counters-levels [data-level=medium]");
    await page.click(".counters-levels [data-level=low]");
    assert.deepEqual(await shown(), ["high", "high"]);
    assert.match(await page.textContent("#findings-note"), /Показано 2 из 7/);
    for (const level of ["critical", "medium", "low"]) await page.click(`.counters-levels [data-level=${level}]`);
    assert.equal((await shown()).length, 7);
    const kSearches = [
      { query: "recycle.bin", names: ["Удалённый чит-клиент"] },
      { query: "автоклик", names: ["AutoClicker"] },
      { query: "mod id", names: ["Baritone / Fabritone", "Luminar Visuals"] },
      { query: "versions\\1.20.1-meteor", names: ["Meteor Client"] },
    ];
    for (const c of kSearches) {
      await page.fill("#finding-filter", c.query);
      assert.deepEqual(await column(page, "#findings", ".finding-name"), c.names, c.query);
    }
    await page.fill("#finding-filter", "");

    // The same machine in the earlier report; the other player is not listed.
    const related = await page.$$eval("#related .related-item", (els) => els.map((e) => e.querySelector(".related-key").textContent));
    assert.deepEqual(related, [earlier_key]);
    assert.match(await page.textContent("#related"), /тот же HWID/);
    await assert_fits(page, "report at 1280");
    // From the top: a page captured whole keeps sticky headers where the window left them.
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.screenshot({ path: screenshot_path("report-1280.png"), fullPage: true });

    // A ban: critical findings without a term suggest a permanent one; the
    // term beside it is the longest among the findings, taken here instead.
    await page.click("label.segment-ban");
    assert.equal(await page.isChecked("#ban-permanent"), true);
    assert.equal(await page.inputValue("#ban-days"), "30");
    await page.uncheck("#ban-permanent");
    await page.fill("#verdict-comment-input", "Meteor в папке версий, \"признался\" в чате");
    await page.click("#verdict-submit");
    await page.waitForSelector("#verdict-label:has-text('Бан 30 дн.')");
    let stored = await by_key(key);
    assert.equal(stored.found, true);
    assert.equal(stored.log.verdicts.length, 1);
    const ban = stored.log.verdicts[0];
    assert.match(ban.at, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);
    const grounds = [report.threats[3], report.threats[1]].map((t) => ({ threat_name: t.threat_name, path: t.path }));
    assert.deepEqual(ban, {
      decision: "ban", days: 30, comment: "Meteor в папке версий, \"признался\" в чате", at: ban.at, by: "owner",
      accounts: report.usernames, findings: grounds, dismissed: [],
    });
    assert.equal(await page.textContent("#verdict-by"), "owner");

    // Completed again: the history grows, the last verdict is shown.
    await page.click("label.segment-clean");
    await page.fill("#verdict-comment-input", "Повторная проверка: ложное срабатывание");
    await page.click("#verdict-submit");
    await page.waitForSelector("#verdict-label:has-text('Чисто')");
    stored = await by_key(key);
    assert.deepEqual(stored.log.verdicts.map((v) => v.decision), ["ban", "clean"]);
    assert.equal(stored.log.verdicts[1].comment, "Повторная проверка: ложное срабатывание");
    assert.equal("days" in stored.log.verdicts[1], false);
    assert.match(await page.textContent("#verdict-current"), /Прежние вердикты: 1/);

    // A ban without a term needs "permanent"; an empty term is refused.
    await page.click("label.segment-ban");
    await page.uncheck("#ban-permanent");
    await page.fill("#ban-days", "");
    await page.click("#verdict-submit");
    await page.waitForSelector("#verdict-error:has-text('Укажите срок бана')");
    await page.check("#ban-permanent");
    await page.click("#verdict-submit");
    await page.waitForSelector("#verdict-label:has-text('Бан навсегда')");
    stored = await by_key(key);
    const permanent = stored.log.verdicts[2];
    assert.deepEqual(permanent, {
      decision: "ban", comment: "", at: permanent.at, by: "owner", accounts: report.usernames, findings: grounds, dismissed: [],
    });

    // The list shows the last verdict.
    await page.click("#back");
    await page.waitForSelector(`${row} .verdict-ban:has-text('Бан навсегда')`);

    // Deletion asks first; cancelling keeps the report.
    await page.click(row);
    await page.waitForSelector("#delete-report");
    await page.click("#delete-report");
    await page.waitForSelector("#confirm-dialog[open]");
    assert.match(await page.textContent("#confirm-dialog"), new RegExp(key));
    await page.click("#confirm-cancel");
    assert.equal((await by_key(key)).found, true);
    await page.click("#delete-report");
    await page.click("#confirm-ok");
    await page.waitForSelector("#view-list");
    assert.equal(new URL(page.url()).hash, "#/");
    assert.equal(await page.$(row), null);
    assert.equal((await by_key(key)).found, false);
    assert.deepEqual(await visible_report_keys(page), [other_key, earlier_key]);

    assert.deepEqual(problems, []);
    await context.close();
  });

  test("moderators: the owner adds one, who signs in, gives a verdict under their name, and is shut out on removal", async () => {
    const owner = await open_page(browser);
    await sign_in(owner.page);
    assert.equal(await owner.page.textContent("#identity-name"), "Владелец");
    await owner.page.click("#nav-moderators");
    await owner.page.waitForSelector("#view-moderators");

    // A name the panel refuses is explained; a good one gives its address once.
    await owner.page.fill("#moderator-name", "<b>Ночная</b>");
    await owner.page.click("#moderator-add");
    await owner.page.waitForSelector("#moderator-error:has-text('Имя модератора')");
    await owner.page.fill("#moderator-name", "Night_Shift");
    await owner.page.click("#moderator-add");
    await owner.page.waitForSelector("#moderator-address");
    const address = (await owner.page.textContent("#moderator-address")).trim();
    assert.match(address, new RegExp("^" + panel.base + "/#token=[0-9a-f]{64}$"));
    await owner.page.waitForSelector(".moderator-row[data-name='Night_Shift']");
    assert.equal((await panel.api("GET", "/api/moderators")).json.moderators[0].created_by, "owner");

    // The moderator's own browser: signed in by the address, no owner's page.
    const key = await new_key(panel);
    await submit_as_checker(panel, key, realistic_report({ hostname: "SHIFT-PC" }));
    const moderator = await open_page(browser);
    await moderator.page.goto(address);
    await moderator.page.waitForSelector("#view-list");
    assert.equal(await moderator.page.textContent("#identity-name"), "Night_Shift");
    assert.equal(await moderator.page.$("#nav-moderators"), null);
    await moderator.page.click(`#reports tbody tr[data-key='${key}']`);
    await moderator.page.waitForSelector("#verdict-form");
    await moderator.page.click("label.segment-clean");
    await moderator.page.click("#verdict-submit");
    await moderator.page.waitForSelector("#verdict-label:has-text('Чисто')");
    assert.equal(await moderator.page.textContent("#verdict-by"), "Night_Shift");
    await moderator.page.waitForSelector("#report-trail .trail-item:has-text('записал вердикт')");
    const trail = await moderator.page.$$eval("#report-trail .trail-item", (items) =>
      items.map((i) => i.querySelector(".trail-actor").textContent + " " + i.querySelector(".trail-action").textContent));
    assert.deepEqual(trail, ["owner создал ключ", "Night_Shift записал вердикт: чисто"]);
    assert.equal((await by_key(key)).log.verdicts[0].by, "Night_Shift");

    // The audit trail, newest first, with the addition and the verdict.
    await owner.page.click("#nav-audit");
    await owner.page.waitForSelector("#view-audit .audit-row");
    const rows = await owner.page.$$eval("#audit-body .audit-row", (trs) =>
      trs.map((tr) => tr.querySelector(".audit-actor").textContent + " " + tr.querySelector(".audit-action").textContent));
    assert.equal(rows[0], "Night_Shift записал вердикт: чисто");
    assert.ok(rows.includes("owner добавил модератора Night_Shift"), JSON.stringify(rows));

    // Removal: the moderator's next request is refused and the page asks to sign in.
    await owner.page.click("#nav-moderators");
    await owner.page.click(".moderator-row[data-name='Night_Shift'] button");
    await owner.page.click("#confirm-ok");
    await owner.page.waitForSelector(".moderator-row", { state: "detached" });
    await moderator.page.reload();
    await moderator.page.waitForSelector("#view-signin");
    assert.match(await moderator.page.textContent("#signin-error"), /не приняла сохранённый токен/);

    // The refused name is the only error the owner's page met.
    assert.deepEqual(owner.problems, ["console: Failed to load resource: the server responded with a status of 400 (OK)"]);
    assert.deepEqual(moderator.problems.filter((p) => !/status of 401/.test(p)), []);
    await owner.context.close();
    await moderator.context.close();
  });

  test("what a player sent is shown as text and runs nothing", async () => {
    const hostile = {
      name: "<img src=x onerror=\"window.__ran='name'\">",
      path: "C:\\Users\\<script>window.__ran='path'</script>\\<img src=x onerror=window.__ran='p2'>.jar",
      type: "<svg onload=\"window.__ran='type'\"></svg>",
      description: "<b onmouseover=\"window.__ran='desc'\">жирный</b> <a href=\"javascript:window.__ran='a'\">ссылка</a>",
      host: "<img src=x onerror=window.__ran='host'>",
      account: "<iframe src=\"javascript:window.top.__ran='acc'\"></iframe>",
      // The panel reads a string member up to its first quote, so the
      // device members come without one.
      hwid: "<script>window.__ran='hwid'</script>",
    };
    const key = await new_key(panel);
    await submit_as_checker(panel, key, realistic_report({
      hostname: hostile.host, hwid: hostile.hwid, usernames: [hostile.account],
      threats: [{ threat_name: hostile.name, level: "critical", path: hostile.path, match_type: hostile.type, description: hostile.description, ban_days: 7 }],
    }));

    const { context, page, problems } = await open_page(browser);
    await sign_in(page);
    const row = `#reports tr[data-key="${key}"]`;
    await page.waitForSelector(`${row} .sev-counts`, { timeout: STEP_TIMEOUT });
    assert.equal(await page.textContent(`${row} .host-text`), hostile.host);
    assert.equal(await page.textContent(`${row} .chip`), hostile.account);

    await page.click(row);
    await page.waitForSelector("#findings");
    const finding = "#findings tbody tr";
    assert.equal(await page.textContent(`${finding} .finding-name`), hostile.name);
    assert.equal(await page.textContent(`${finding} .path`), hostile.path);
    assert.equal(await page.getAttribute(`${finding} .path`, "title"), hostile.path);
    assert.equal(await page.textContent(`${finding} .chip-type`), hostile.type);
    assert.equal(await page.textContent(`${finding} .finding-desc`), hostile.description);
    assert.equal(await page.textContent("#device-host"), hostile.host);
    assert.equal(await page.textContent("#device-hwid"), hostile.hwid);
    assert.equal(await page.textContent("#accounts .chip"), hostile.account);
    await page.hover(`${finding} .finding-desc`);

    // None of it became an element, and nothing ran.
    const made = await page.evaluate(() =>
      [...document.querySelectorAll("main img, main script, main iframe, main b, main svg:not(.icon), main a[href^='javascript']")]
        .map((e) => e.outerHTML));
    assert.deepEqual(made, []);
    await page.waitForTimeout(300);
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("what the checker read, and findings placed against the key's time", async () => {
    const { json: generated } = await panel.api("POST", "/api/keys/generate", {});
    const key_time = Date.parse(generated.created_at);
    const at = (offset_ms) => new Date(key_time + offset_ms).toISOString().replace(/\.\d+Z$/, "Z");
    const finding = (name, when) => ({
      threat_name: name, level: "high", path: "C:\\Users\\Игорь\\Downloads\\" + name + ".jar",
      match_type: "Имя файла", description: "", ...(when === undefined ? {} : { at: when }),
    });
    const checked = await submit_as_checker(panel, generated.key, realistic_report({
      threats: [
        finding("AfterKey", at(30 * 1000)),
        finding("HoursBefore", at(-3 * 3600 * 1000)),
        finding("DaysBefore", at(-3 * 24 * 3600 * 1000)),
        finding("NoTime"),
      ],
      coverage: [
        { phase: "locations", status: "complete", reason: "", ms: 4, counts: { found: 2 }, paths: ["C:\\Users\\Игорь\\AppData\\Roaming\\.minecraft"] },
        { phase: "files", status: "partial", reason: "достигнут предел в 120000 файлов", ms: 9120, counts: { files_walked: 120000, archives_unreadable: 1 } },
        { phase: "usn_journal", status: "no_rights", reason: "нет прав администратора", ms: 3, counts: { records: 0 } },
        { phase: "browser", status: "complete", reason: "", ms: 40, counts: { browsers: 2, rows: 310 }, from: at(-86400000), to: at(0) },
        { phase: "quantum_scan", status: "skipped", reason: "отключено в настройках", ms: 0, counts: { qubits: 5 } },
      ],
    }));
    const plain = await submit_as_checker(panel, await new_key(panel), realistic_report());

    const { context, page, problems } = await open_page(browser);
    await sign_in(page);
    await page.waitForSelector(`#reports tr[data-id="${plain}"]`, { timeout: STEP_TIMEOUT });
    assert.equal(await page.textContent(`#reports tr[data-id="${checked}"] .badge-incomplete`), "неполная проверка");
    assert.equal(await page.$(`#reports tr[data-id="${plain}"] .badge-incomplete`), null);

    await page.goto(panel.base + "/#/report/" + checked);
    await page.waitForSelector("#coverage-list");
    assert.deepEqual(await page.$$eval("#coverage .coverage-line", (els) => els.map((e) => e.textContent)), [
      "Папки Minecraft и лаунчеров: прочитаны",
      "Файлы и JAR: прочитаны частично — достигнут предел в 120000 файлов",
      "Журнал изменений: не прочитан — нет прав администратора",
      "История браузеров: прочитана",
      "quantum_scan: пропущен — отключено в настройках",
    ]);
    assert.equal(await page.textContent("#coverage-state"), "неполная проверка");
    const facts = await page.$$eval("#coverage .coverage-item", (els) => els.map((e) => e.querySelector(".coverage-facts")?.textContent ?? ""));
    assert.match(facts[1], /^файлов обойдено: 120\s000 · архивов не прочитано: 1 · 9\s120 мс$/);
    assert.match(facts[4], /^qubits: 5 · 0 мс$/);
    assert.match(facts[3], / · с \d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d по /);
    // The folders found are there once the moderator opens them.
    assert.equal(await page.isVisible("#coverage .coverage-paths li"), false);
    await page.click("#coverage .coverage-paths summary");
    assert.equal(await page.textContent("#coverage .coverage-paths li"), "C:\\Users\\Игорь\\AppData\\Roaming\\.minecraft");

    const rows = () => page.$$eval("#findings tbody tr", (els) => els.map((e) =>
      [e.querySelector(".finding-name").textContent, e.querySelector(".time-mark")?.textContent ?? ""]));
    assert.deepEqual((await rows()).sort(), [
      ["AfterKey", "после выдачи ключа"], ["DaysBefore", ""], ["HoursBefore", "за сутки до проверки"], ["NoTime", ""],
    ]);
    // The evidence time in the moderator's own time (Moscow in this browser).
    const shown = await page.textContent("#findings tr:has-text('AfterKey') .finding-at");
    const moscow = new Date(key_time + 30 * 1000 + 3 * 3600 * 1000);
    const two = (n) => String(n).padStart(2, "0");
    assert.equal(shown, `${two(moscow.getUTCDate())}.${two(moscow.getUTCMonth() + 1)}.${moscow.getUTCFullYear()} ` +
      `${two(moscow.getUTCHours())}:${two(moscow.getUTCMinutes())}:${two(moscow.getUTCSeconds())}`);

    const cases = [
      { mark: "after_key", names: [["AfterKey", "после выдачи ключа"]] },
      { mark: "day_before", names: [["HoursBefore", "за сутки до проверки"]] },
      { mark: "all", names: null },
    ];
    for (const c of cases) {
      await page.click(`#time-filter button[data-mark="${c.mark}"]`);
      assert.equal(await page.getAttribute(`#time-filter button[data-mark="${c.mark}"]`, "aria-pressed"), "true", c.mark);
      if (c.names) assert.deepEqual(await rows(), c.names, c.mark);
      else assert.equal((await rows()).length, 4, c.mark);
    }
    // From the top: a page captured whole keeps sticky headers where the window left them.
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.screenshot({ path: screenshot_path("report-coverage-1280.png"), fullPage: true });

    // A report of a checker that tells nothing of what it read.
    await page.goto(panel.base + "/#/report/" + plain);
    await page.waitForSelector("#findings");
    assert.equal(await page.textContent("#coverage-none"), "нет данных");
    assert.equal(await page.$("#time-filter"), null);
    assert.equal(await page.$("#findings .time-mark"), null);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("two reports under one key: each shows and opens its own findings", async () => {
    const key = await new_key(panel);
    const older = await submit_as_checker(panel, key, realistic_report());
    const newer = await submit_report(panel, key, realistic_report({ threats: realistic_report().threats.slice(0, 2) }));
    const { context, page, problems } = await open_page(browser);
    await sign_in(page);
    const older_row = `#reports tr[data-id="${older}"]`;
    await page.waitForSelector(`${older_row} .sev-counts`, { timeout: STEP_TIMEOUT });
    const pills = await page.$$eval(`${older_row} .sev-pill`, (els) => els.map((e) => [e.dataset.level, e.textContent]));
    assert.deepEqual(pills, [["critical", "2"], ["high", "2"], ["medium", "2"], ["low", "1"]]);

    await page.click(older_row);
    await page.waitForSelector("#findings");
    assert.equal(new URL(page.url()).hash, "#/report/" + older);
    assert.equal((await page.$$("#findings tbody tr")).length, 7);
    await page.goto(panel.base + "/#/report/" + newer);
    await page.waitForSelector(`#view-report[data-id="${newer}"] #findings`);
    assert.equal((await page.$$("#findings tbody tr")).length, 2);

    // Both are still separate reports: a verdict on the newer one leaves
    // the older one without.
    await page.click("label.segment-clean");
    await page.click("#verdict-submit");
    await page.waitForSelector("#verdict-label:has-text('Чисто')");
    await page.click("#back");
    await page.waitForSelector(`#reports tr[data-id="${newer}"] .verdict-clean`);
    assert.equal(await page.textContent(`${older_row} .cell-verdict`), "Без вердикта");
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("a window 900 pixels wide: the list and a report fit, long texts wrap", async () => {
    const key = await new_key(panel);
    await submit_as_checker(panel, key, realistic_report({
      hostname: "WIN-3K9QZ7LM2P4",
      usernames: ["Dream_Speedrunner_2011", "Technoblade_Never_Dies", "xX_Sky_Wars_Xx", "Notch"],
    }));
    const { context, page, problems } = await open_page(browser, { width: 900, height: 900 });
    await sign_in(page);
    await page.click("#generate-key");
    await page.waitForSelector("#key-value");
    const row = `#reports tr[data-key="${key}"]`;
    await page.waitForSelector(`${row} .sev-counts`, { timeout: STEP_TIMEOUT });
    await assert_fits(page, "list at 900");
    await page.screenshot({ path: screenshot_path("list-900.png"), fullPage: true });

    await page.click(row);
    await page.waitForSelector("#findings");
    await page.click("label.segment-ban");
    await assert_fits(page, "report at 900");
    // Every cell of the findings stays inside its column.
    const spill = await page.$$eval("#findings td", (cells) =>
      cells.filter((c) => c.scrollWidth > c.clientWidth + 1).map((c) => c.textContent.slice(0, 40)));
    assert.deepEqual(spill, []);
    // From the top: a page captured whole keeps sticky headers where the window left them.
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.screenshot({ path: screenshot_path("report-900.png"), fullPage: true });
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("the key card says when the player entered the key and stops counting", async () => {
    const { context, page, problems } = await open_page(browser);
    await sign_in(page);
    await page.click("#generate-key");
    await page.waitForSelector("#key-value");
    const key = (await page.textContent("#key-value")).trim();
    await page.waitForSelector("#key-timer:has-text('Действует ещё')");

    const consume = await fetch(panel.base + "/api/keys/consume", {
      method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ key }),
    });
    assert.equal(consume.status, 200);
    await page.waitForSelector("#key-entered", { timeout: STEP_TIMEOUT });
    assert.match(await page.textContent("#key-timer"), /Ключ введён.*127\.0\.0\.1/);
    // No countdown any more: the text stays as it is.
    const shown = await page.textContent("#key-timer");
    assert.doesNotMatch(shown, /\d\d:\d\d:\d\d|Действует/);
    await page.waitForTimeout(2200);
    assert.equal(await page.textContent("#key-timer"), shown);
    assert.equal(await page.$(".key-card .key-bar"), null);

    const id = await submit_report(panel, key, realistic_report({ threats: [] }));
    await page.waitForSelector(`.key-received[href="#/report/${id}"]`, { timeout: STEP_TIMEOUT });
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("a report older than the newest 200 is found by its hardware id, paged to and opened", async () => {
    const hwid = "0ld-hw1d-7e57-4a11-b00c-cafe00000202";
    const key = await new_key(panel);
    const old = await submit_as_checker(panel, key, realistic_report({
      hwid, hostname: "ANCIENT-PC", usernames: ["Ancient_One"], threats: realistic_report().threats.slice(0, 1),
    }));
    // 202 newer reports from other machines, five under each key.
    for (let i = 0; i < 202; i += 5) {
      const k = await new_key(panel);
      for (let j = i; j < Math.min(i + 5, 202); j++) {
        const r = realistic_report({ hwid: "fill-" + j, hostname: "FILL-" + j, usernames: ["Filler" + j], threats: [] });
        if (j === i) await submit_as_checker(panel, k, r);
        else await submit_report(panel, k, r);
      }
    }
    const { context, page, problems } = await open_page(browser);
    await sign_in(page);
    const row = `#reports tr[data-id="${old}"]`;
    await page.waitForSelector("#list-note:has-text('показано 200')", { timeout: STEP_TIMEOUT });
    assert.equal(await page.$(row), null, "not among the newest 200");

    await page.fill("#report-filter", hwid.slice(0, 12).toUpperCase());
    await page.waitForSelector(row, { timeout: STEP_TIMEOUT });
    assert.deepEqual(await visible_report_keys(page), [key]);
    // Its counts come with the row.
    const pills = await page.$$eval(`${row} .sev-pill`, (els) => els.map((e) => [e.dataset.level, e.textContent]));
    const only = realistic_report().threats[0].level;
    assert.deepEqual(pills, ["critical", "high", "medium", "low"].map((level) => [level, level === only ? "1" : "0"]));

    await page.click(row);
    await page.waitForSelector(`#view-report[data-id="${old}"] #findings`);
    assert.equal(await page.textContent("#device-hwid"), hwid);
    assert.equal((await page.$$("#findings tbody tr")).length, 1);
    assert.equal(await page.$(".banner-danger:not([hidden])"), null, "not taken for deleted");

    // Without a filter, "more" pages back to it.
    await page.click("#back");
    await page.fill("#report-filter", "");
    await page.waitForSelector("#list-more:not([hidden])", { timeout: STEP_TIMEOUT });
    await page.click("#list-more");
    await page.waitForSelector(row, { timeout: STEP_TIMEOUT });
    assert.deepEqual(problems, []);
    await context.close();
  });
});
