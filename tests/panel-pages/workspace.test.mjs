// The moderator's working day with a full list: 202 reports (Cyrillic
// computer names, long paths, machines seen more than once) on a laptop
// screen and on a phone, worked with the keyboard only.
//
// Screenshots: build/panel-pages/list-1366.png, list-390.png, help-overlay.png.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import {
  launch_browser, new_key, open_page, realistic_report, screenshot_path, start_panel, submit_as_checker, submit_report,
} from "./support.mjs";

const TOTAL = 202;
const STEP_TIMEOUT = 15000;

let panel;
let browser;

const HOSTS = ["ДОМАШНИЙ-ПК", "НОУТБУК-ВАСИЛИЯ-ПЕТРОВИЧА-ИГРОВОЙ-2024", "ПК-Игоря", "DESKTOP-7Q2LK9M", "Рабочая-станция_бухгалтерия"];

// Report i of the day: machines come back (29 hardware ids), the findings
// grow to the whole realistic set with its long paths, every tenth has none.
function day_report(i) {
  const all = realistic_report().threats;
  return realistic_report({
    hostname: HOSTS[i % HOSTS.length] + "-" + i,
    hwid: "hw-" + String(i % 29).padStart(4, "0") + "-0051-3510-8052-b4c04f4d4a32",
    device_ip: "10.0." + (i % 250) + "." + ((i * 7) % 250),
    usernames: i % 3 === 0
      ? ["Игрок_" + i, "Очень_Длинное_Имя_Аккаунта_" + i, "alt" + i, "ещё_один_" + i]
      : ["Player" + i],
    threats: i % 10 === 9 ? [] : all.slice(0, 1 + (i % all.length)),
  });
}

before(async () => {
  panel = await start_panel();
  browser = await launch_browser();
  // Four reports under each key, as a player checked again and again.
  for (let i = 0; i < TOTAL; i += 4) {
    const key = await new_key(panel);
    for (let j = i; j < Math.min(i + 4, TOTAL); j++) {
      if (j === i) await submit_as_checker(panel, key, day_report(j));
      else await submit_report(panel, key, day_report(j));
    }
  }
});

after(async () => {
  if (browser) await browser.close();
  if (panel) await panel.stop();
});

async function open_list(page) {
  await page.goto(panel.sign_in);
  await page.waitForSelector("#view-list");
  await page.waitForSelector("#list-note:has-text('показано 200')", { timeout: STEP_TIMEOUT });
}

// What sticks out: the page wider than the window, or something inside a
// list card, a card or the header past its right edge.
function overflow(page) {
  return page.evaluate(() => {
    const out = [];
    const width = window.innerWidth;
    if (document.documentElement.scrollWidth > width) {
      out.push("page " + document.documentElement.scrollWidth + " > " + width);
    }
    for (const box of document.querySelectorAll(".report-row, .card, .topbar, #audit tr, #moderators tr")) {
      const outer = box.getBoundingClientRect();
      if (!outer.width) continue;
      if (outer.right > width + 0.5) out.push((box.id || box.className) + " ends at " + outer.right.toFixed(1));
      for (const el of box.querySelectorAll("*")) {
        const r = el.getBoundingClientRect();
        if (r.width && r.right > outer.right + 0.5) {
          out.push((box.id || box.className) + ": " + (el.textContent || el.tagName).slice(0, 30) + " sticks out by " + (r.right - outer.right).toFixed(1));
          break;
        }
      }
    }
    return out;
  });
}

// The report id of the row holding the focus, or null.
function focused_row(page) {
  return page.evaluate(() => {
    const tr = document.activeElement && document.activeElement.closest("#reports tr.report-row");
    return tr ? Number(tr.dataset.id) : null;
  });
}

function row_ids(page) {
  return page.$$eval("#reports tbody tr.report-row", (rows) => rows.map((r) => Number(r.dataset.id)));
}

describe("a full list on a laptop, on a phone and from the keyboard", { timeout: 240000 }, () => {
  test("the first visit draws 200 rows from the list answer alone, quickly", async () => {
    const { context, page, problems } = await open_page(browser, { width: 1366, height: 768 });
    const reads = [];
    page.on("request", (r) => {
      const path = new URL(r.url()).pathname;
      if (r.method() === "GET" && /^\/api\/scans\/(\d+|by-key\/.*)$/.test(path)) reads.push(path);
    });
    await open_list(page);
    await page.waitForFunction(() => window.__kestrel_timing && window.__kestrel_timing.list_ms !== undefined);
    assert.equal(await page.$$eval("#reports .sev-counts", (els) => els.length), 200, "every row shows its counts");
    // The newest report's counts (six findings) come with its row.
    const newest = TOTAL - 1;
    const full = await page.$$eval("#reports tbody tr.report-row", (rows, host) =>
      rows.find((r) => r.querySelector(".host-text").textContent === host)
        ?.querySelector(".sev-counts").textContent, HOSTS[newest % HOSTS.length] + "-" + newest);
    assert.equal(full, "2211");
    // One more refresh, and still no report was read for its counts.
    await page.waitForTimeout(3500);
    assert.deepEqual(reads, []);

    const timing = await page.evaluate(() => window.__kestrel_timing);
    console.log(`list of ${timing.list_rows} rows drawn in ${timing.list_ms} ms (built in ${timing.list_render_ms} ms)`);
    assert.equal(timing.list_rows, 200);
    assert.ok(timing.list_ms < 3000, "absurdly slow: " + timing.list_ms);
    assert.deepEqual(await overflow(page), [], "list at 1366");
    await page.screenshot({ path: screenshot_path("list-1366.png") });
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("a phone 390 pixels wide: cards instead of columns, and every page fits", async () => {
    const { context, page, problems } = await open_page(browser, { width: 390, height: 844 });
    await open_list(page);
    await page.click("#generate-key");
    await page.waitForSelector("#key-value");

    // One card per report: no header row, each row its own block holding
    // the key, verdict, accounts, computer, time and counts.
    assert.equal(await page.isVisible("#reports thead"), false);
    const card = await page.$eval("#reports tbody tr.report-row", (tr) => ({
      display: getComputedStyle(tr).display,
      parts: [".key-link", ".cell-verdict .badge", ".cell-accounts .chip", ".host-text", ".cell-time", ".sev-counts"]
        .filter((sel) => { const el = tr.querySelector(sel); return !el || !el.getBoundingClientRect().width; }),
    }));
    assert.deepEqual(card, { display: "grid", parts: [] });
    assert.equal(await page.isVisible("#nav-audit"), true, "the sections stay reachable");
    assert.deepEqual(await overflow(page), [], "list at 390");
    await page.screenshot({ path: screenshot_path("list-390.png") });

    await page.fill("#report-filter", "ноутбук");
    await page.waitForSelector("#list-note:has-text('Показано')");
    assert.deepEqual(await overflow(page), [], "filtered list at 390");
    await page.fill("#report-filter", "");

    // A moderator with the longest name the panel takes, for its row.
    assert.equal((await panel.api("POST", "/api/moderators/add", { name: "Night_Shift_Moderator_With_Name" })).status, 200);
    const kPages = [
      { name: "audit", hash: "#/audit", ready: "#audit-body .audit-row" },
      { name: "moderators", hash: "#/moderators", ready: ".moderator-row" },
    ];
    for (const c of kPages) {
      await page.click(`#nav-${c.name}`);
      await page.waitForSelector(c.ready);
      assert.equal(new URL(page.url()).hash, c.hash);
      assert.deepEqual(await overflow(page), [], c.name + " at 390");
    }

    // The report page is laid out on its own; say what it does here.
    const first = (await panel.api("GET", "/api/scans")).json.logs[0].id;
    await page.goto(panel.base + "/#/report/" + first);
    await page.waitForSelector("#verdict-form");
    const report = await overflow(page);
    if (report.length) console.log("report page at 390: " + report.join("; "));
    assert.deepEqual(problems, []);
    await context.close();

    const fresh = await open_page(browser, { width: 390, height: 844 });
    await fresh.page.goto(panel.base + "/");
    await fresh.page.waitForSelector("#view-signin");
    await fresh.page.fill("#token-input", "0123456789abcdef");
    await fresh.page.click("#signin-submit");
    await fresh.page.waitForSelector("#signin-error:has-text('Панель не приняла')");
    assert.deepEqual(await overflow(fresh.page), [], "sign-in at 390");
    await fresh.context.close();
  });

  test("the keyboard: one stop per row, the cursor, a report and its verdict, the help", async () => {
    const { context, page, problems } = await open_page(browser, { width: 1366, height: 768 });
    await open_list(page);
    const ids = await row_ids(page);
    assert.equal(ids.length, 200);

    // Each row is a single stop for Tab.
    const stops = await page.$$eval("#reports tbody tr.report-row", (rows) => rows.map((tr) =>
      [tr, ...tr.querySelectorAll("*")].filter((el) => el.tabIndex >= 0 && !el.disabled &&
        (el.matches("a[href], button, input, select, textarea") || el.hasAttribute("tabindex"))).length));
    assert.deepEqual([...new Set(stops)], [1]);
    await page.focus(`#reports tr[data-id="${ids[0]}"] .key-link`);
    await page.keyboard.press("Tab");
    assert.equal(await focused_row(page), ids[1]);
    await page.keyboard.press("Tab");
    assert.equal(await focused_row(page), ids[2]);

    // The cursor starts at the first row: j, j, k ends on the second.
    await page.reload();
    await page.waitForSelector("#list-note:has-text('показано 200')", { timeout: STEP_TIMEOUT });
    for (const key of ["j", "j", "k"]) await page.keyboard.press(key);
    assert.equal(await focused_row(page), ids[1]);
    assert.deepEqual(await page.$$eval("#reports tr.row-selected", (rows) => rows.map((r) => Number(r.dataset.id))), [ids[1]]);
    // With the Russian layout the same keys type "о" and "л".
    const kLayout = [
      { key: "о", code: "KeyJ", row: ids[2] },
      { key: "л", code: "KeyK", row: ids[1] },
    ];
    for (const c of kLayout) {
      await page.evaluate(({ key, code }) => document.activeElement.dispatchEvent(
        new KeyboardEvent("keydown", { key, code, bubbles: true, cancelable: true })), c);
      assert.equal(await focused_row(page), c.row, c.key);
    }

    // Far down the list the row is brought into view; the redraw of a
    // refresh keeps the focus where it is.
    for (let i = 0; i < 25; i++) await page.keyboard.press("j");
    assert.equal(await focused_row(page), ids[26]);
    const seen = await page.$eval(`#reports tr[data-id="${ids[26]}"]`, (tr) => {
      const r = tr.getBoundingClientRect();
      return r.top >= 0 && r.bottom <= window.innerHeight;
    });
    assert.equal(seen, true, "the selected row is on screen");
    const arrived = await submit_as_checker(panel, await new_key(panel), day_report(TOTAL));
    await page.waitForSelector(`#reports tr[data-id="${arrived}"]`, { timeout: STEP_TIMEOUT });
    assert.equal(await focused_row(page), ids[26], "a new report on top keeps the focus on its row");
    for (let i = 0; i < 25; i++) await page.keyboard.press("k");
    assert.equal(await focused_row(page), ids[1]);

    // Enter opens it, and the keyboard starts at the report's heading.
    await page.keyboard.press("Enter");
    await page.waitForSelector(`#view-report[data-id="${ids[1]}"] #verdict-form`);
    assert.equal(await page.evaluate(() => document.activeElement.id), "report-key");

    // j and k walk the list's reports from the report page.
    await page.keyboard.press("j");
    await page.waitForSelector(`#view-report[data-id="${ids[2]}"] #verdict-form`);
    await page.keyboard.press("k");
    await page.waitForSelector(`#view-report[data-id="${ids[1]}"] #verdict-form`);

    // c and b pick the verdict and put the keyboard in its form.
    const kVerdicts = [
      { key: "c", checked: "#decision-clean", other: "#decision-ban" },
      { key: "b", checked: "#decision-ban", other: "#decision-clean" },
    ];
    for (const c of kVerdicts) {
      await page.keyboard.press(c.key);
      assert.equal(await page.isChecked(c.checked), true, c.key);
      assert.equal(await page.isChecked(c.other), false, c.key);
      assert.equal(await page.evaluate(() => Boolean(document.activeElement.closest("#verdict-form"))), true, c.key);
    }
    assert.equal(await page.isVisible("#ban-days"), true, "the ban's term is offered");

    // / goes to the findings' filter, and letters typed there are text.
    await page.keyboard.press("/");
    assert.equal(await page.evaluate(() => document.activeElement.id), "finding-filter");
    await page.keyboard.type("jkcb");
    assert.equal(await page.inputValue("#finding-filter"), "jkcb");
    assert.equal(new URL(page.url()).hash, "#/report/" + ids[1]);
    assert.equal(await page.isChecked("#decision-ban"), true);
    await page.fill("#finding-filter", "");

    // Ctrl held: not a shortcut.
    await page.click("#report-key");
    await page.keyboard.press("Control+j");
    assert.equal(new URL(page.url()).hash, "#/report/" + ids[1]);

    // Back on the list the cursor is on the report just seen.
    await page.click("#back");
    await page.waitForSelector("#view-list");
    assert.equal(await focused_row(page), ids[1]);

    // / focuses the search box.
    await page.keyboard.press("/");
    assert.equal(await page.evaluate(() => document.activeElement.id), "report-filter");
    assert.equal(await page.inputValue("#report-filter"), "");

    // ? opens the help; Escape closes it and gives the focus back.
    await page.focus(`#reports tr[data-id="${ids[3]}"] .key-link`);
    await page.keyboard.press("?");
    await page.waitForSelector("#help-overlay[open]");
    assert.match(await page.textContent("#help-overlay"), /Следующий \/ предыдущий отчёт/);
    await page.keyboard.press("j");
    assert.equal(await page.isVisible("#help-overlay"), true, "keys do nothing behind the help");
    await page.screenshot({ path: screenshot_path("help-overlay.png") });
    await page.keyboard.press("Escape");
    await page.waitForSelector("#help-overlay", { state: "detached" });
    assert.equal(await focused_row(page), ids[3]);
    // The header's hint opens the same help.
    assert.match(await page.textContent("#keys-hint"), /клавиши/);
    await page.click("#keys-hint");
    await page.waitForSelector("#help-overlay[open]");
    await page.keyboard.press("Escape");

    assert.deepEqual(problems, []);
    await context.close();
  });
});
