// The report page of a repeat offender's large report in headless Chromium
// against a real panel: evidence before the verdict, findings grouped by
// threat and drawn as they are opened, the cut at 800 findings, the earlier
// ban, the suggested term, false positives kept with the verdict, the ban
// command, and the phone-sized window. The page functions behind them
// (count words, the suggested term, the ban command, old verdicts) are
// checked first, without a browser.
//
// Screenshots: build/panel-pages/report-800-1366.png, report-800-390.png.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import {
  DEFAULT_BAN_COMMAND, ban_commands, count_words, finding_key, group_findings, normalize_findings, read_verdict,
  sort_findings, suggest_ban,
} from "../../web/static/js/model.js";
import {
  launch_browser, new_key, open_page, realistic_report, screenshot_path, start_panel, submit_as_checker, submit_report,
} from "./support.mjs";

describe("what the report page computes", () => {
  test("count words take the Russian plural", () => {
    const kCases = [
      [0, "0 проверок"], [1, "1 проверка"], [2, "2 проверки"], [4, "4 проверки"], [5, "5 проверок"],
      [11, "11 проверок"], [12, "12 проверок"], [14, "14 проверок"], [21, "21 проверка"], [22, "22 проверки"],
      [59, "59 проверок"], [101, "101 проверка"], [111, "111 проверок"], [1000, "1000 проверок"],
    ];
    for (const [n, words] of kCases) assert.equal(count_words(n, ["проверка", "проверки", "проверок"]), words, String(n));
    assert.equal(count_words(3, ["бан", "бана", "банов"]), "3 бана");
  });

  test("the suggested term follows the most severe findings the moderator kept", () => {
    const f = (name, level, ban_days) => ({ threat_name: name, level, path: "C:\\" + name, match_type: "Mod ID", description: "", ban_days });
    const kCases = [
      { name: "a critical finding without a term: permanent",
        threats: [f("Meteor", "critical"), f("Xray", "high", 30)], dismissed: [], permanent: true, days: 30, level: "critical", rests: ["Meteor"] },
      { name: "critical findings all with terms: the longest of them, not a longer one below",
        threats: [f("A", "critical", 60), f("B", "critical", 90), f("C", "high", 365)], dismissed: [], permanent: false, days: 90, level: "critical", rests: ["B", "A"] },
      { name: "no critical: the longest term of the highest level",
        threats: [f("H1", "high", 15), f("H2", "high", 30), f("M", "medium", 60)], dismissed: [], permanent: false, days: 30, level: "high", rests: ["H2", "H1"] },
      { name: "the highest level names no term: the longest below it",
        threats: [f("H", "high"), f("L", "low", 7)], dismissed: [], permanent: false, days: 7, level: "high", rests: ["H"] },
      { name: "the critical finding dismissed: the next level decides",
        threats: [f("Meteor", "critical"), f("Xray", "high", 30)], dismissed: ["Meteor"], permanent: false, days: 30, level: "high", rests: ["Xray"] },
      { name: "everything dismissed: nothing suggested",
        threats: [f("Meteor", "critical")], dismissed: ["Meteor"], permanent: false, days: null, level: null, rests: [] },
      { name: "no findings", threats: [], dismissed: [], permanent: false, days: null, level: null, rests: [] },
    ];
    for (const c of kCases) {
      const findings = sort_findings(normalize_findings(c.threats));
      const dismissed = new Set(findings.filter((x) => c.dismissed.includes(x.name)).map(finding_key));
      const s = suggest_ban(findings, dismissed);
      assert.deepEqual({ permanent: s.permanent, days: s.days, level: s.level, rests: s.rests_on.map((x) => x.name) },
        { permanent: c.permanent, days: c.days, level: c.level, rests: c.rests }, c.name);
    }
  });

  test("findings group by threat: most severe, then the larger group", () => {
    const f = (name, level) => ({ threat_name: name, level, path: "p", match_type: "", description: "" });
    const groups = group_findings(sort_findings(normalize_findings([
      f("Low", "low"), f("Two", "high"), f("Three", "high"), f("Two", "high"), f("Crit", "critical"),
      f("Three", "high"), f("Three", "medium"), f("Mixed", "low"), f("Mixed", "critical"),
    ])));
    assert.deepEqual(groups.map((g) => [g.name, g.level, g.findings.length]), [
      ["Mixed", "critical", 2], ["Crit", "critical", 1], ["Three", "high", 3], ["Two", "high", 2], ["Low", "low", 1],
    ]);
  });

  test("the ban command: one line per account, placeholders filled, no line break from a player's text", () => {
    const kCases = [
      { name: "default, with a term", template: "", accounts: ["Steve", "Alex"], days: 15, reason: "Meteor Client",
        lines: ["/ban Steve 15d Meteor Client", "/ban Alex 15d Meteor Client"] },
      { name: "default, permanent: no doubled space", template: undefined, accounts: ["Steve"], days: null, reason: "Meteor",
        lines: ["/ban Steve Meteor"] },
      { name: "the panel's own template", template: "tempban {account} {days} days -s {reason}", accounts: ["Steve"], days: 30, reason: "Xray",
        lines: ["tempban Steve 30 days -s Xray"] },
      { name: "permanent with a days placeholder", template: "ban {account} {days} {reason}", accounts: ["Steve"], days: null, reason: "X",
        lines: ["ban Steve X"] },
      { name: "a line break in the reason stays on one line", template: "", accounts: ["Steve"], days: 1, reason: "A\r\n/op Steve",
        lines: ["/ban Steve 1d A /op Steve"] },
      { name: "names that could add arguments get no command", template: "",
        accounts: ["Ste\nve", "Steve -s", "{reason}", "Стив", "", "a".repeat(17), "Alex_2", ".BedrockGuy"], days: 2, reason: "R",
        lines: ["/ban Alex_2 2d R", "/ban .BedrockGuy 2d R"] },
      { name: "nobody to ban", template: "", accounts: [], days: 2, reason: "R", lines: [] },
    ];
    for (const c of kCases) assert.deepEqual(ban_commands(c.template, c.accounts, c.days, c.reason), c.lines, c.name);
    assert.equal(DEFAULT_BAN_COMMAND, "/ban {account} {duration} {reason}");
  });

  test("verdicts of earlier pages still read, with empty grounds", () => {
    const kCases = [
      { name: "old ban", raw: { decision: "ban", days: 30, comment: "c", at: "2026-03-01T12:00:00Z", by: "Alice" },
        accounts: [], findings: [], dismissed: [] },
      { name: "new ban", raw: { decision: "ban", comment: "", at: "x", accounts: ["Steve", 5], findings: [{ threat_name: "M", path: "p" }, "Old"], dismissed: ["k"] },
        accounts: ["Steve"], findings: [{ threat_name: "M", path: "p" }, { threat_name: "Old", path: "" }], dismissed: ["k"] },
      { name: "members of the wrong type", raw: { decision: "clean", accounts: "Steve", findings: {}, dismissed: [null, "k2"] },
        accounts: [], findings: [], dismissed: ["k2"] },
      { name: "not an object", raw: "забанен", accounts: [], findings: [], dismissed: [] },
    ];
    for (const c of kCases) {
      const v = read_verdict(c.raw);
      assert.deepEqual({ accounts: v.accounts, findings: v.findings, dismissed: v.dismissed },
        { accounts: c.accounts, findings: c.findings, dismissed: c.dismissed }, c.name);
    }
  });
});

// ---------------------------------------------------------------------------

const HWID = "4c4c4544-0051-3510-8052-b4c04f4d4a32";
const THREATS = 40;
const FINDINGS = 800;

// 800 findings of 40 threats, most severe first: five critical ones
// without a term (cheat clients), three critical with one, then high,
// medium and low. The first threat is the largest group.
function large_threats() {
  const sizes = [122];
  for (let i = 1; i < THREATS; i++) sizes.push(i <= 15 ? 18 : 17);
  const out = [];
  sizes.forEach((size, t) => {
    const level = t < 8 ? "critical" : t < 18 ? "high" : t < 30 ? "medium" : "low";
    const ban_days = t < 5 ? undefined : t < 8 ? 90 : t < 18 ? (t % 2 ? 30 : 15) : t < 30 ? 7 : undefined;
    for (let i = 0; i < size; i++) {
      const o = {
        threat_name: "Угроза " + String(t).padStart(2, "0"), level,
        path: "C:\\Users\\Игорь\\AppData\\Roaming\\.minecraft\\mods\\threat-" + t + "\\file-" + String(i).padStart(3, "0") + ".jar",
        match_type: i % 2 ? "Содержимое JAR" : "Mod ID",
        description: "Находка " + i + " угрозы " + t,
      };
      if (ban_days !== undefined) o.ban_days = ban_days;
      if (i === 0) {
        o.size = 7957504;
        o.sha256 = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
        o.at = "2026-12-13T22:50:24Z";
      }
      out.push(o);
    }
  });
  assert.equal(out.length, FINDINGS);
  return out;
}

let panel;
let browser;
let large_id;
let banned_id;
let template;

before(async () => {
  // The server's own ban command, handed to the pages by the panel.
  process.env.KESTREL_BAN_COMMAND = "tempban {account} {days} {reason} -s";
  try {
    panel = await start_panel();
  } finally {
    delete process.env.KESTREL_BAN_COMMAND;
  }
  browser = await launch_browser();
  // 59 earlier checks of the same machine, five under each key; one of
  // them ended in a ban of 15 days.
  const earlier = [];
  for (let i = 0; i < 59; i += 5) {
    const key = await new_key(panel);
    for (let j = i; j < Math.min(i + 5, 59); j++) {
      const r = realistic_report({ hwid: HWID, usernames: ["Steve_PvP"], threats: realistic_report().threats.slice(5, 6) });
      earlier.push(j === i ? await submit_as_checker(panel, key, r) : await submit_report(panel, key, r));
    }
  }
  banned_id = earlier[20];
  const { status } = await panel.api("POST", "/api/scans/complete", {
    id: banned_id, verdicts: [{ decision: "ban", days: 15, comment: "AutoClicker", at: "2026-12-01T10:00:00Z" }],
  });
  assert.equal(status, 200);
  large_id = await submit_as_checker(panel, await new_key(panel), realistic_report({
    hwid: HWID, threats: large_threats(), threats_found: 1000,
  }));
  template = (await panel.api("GET", "/api/me")).json.ban_command;
  assert.equal(template, "tempban {account} {days} {reason} -s");
});

after(async () => {
  if (browser) await browser.close();
  if (panel) await panel.stop();
});

async function open_report(page, id) {
  await page.goto(panel.sign_in);
  await page.waitForSelector("#view-list");
  await page.goto(panel.base + "/#/report/" + id);
  await page.waitForSelector(`#view-report[data-id="${id}"][data-render-ms]`);
  return Number(await page.getAttribute("#view-report", "data-render-ms"));
}

const rows_drawn = (page) => page.$$eval("#findings tbody tr", (rows) => rows.length);

describe("a repeat offender's report of 800 findings", { timeout: 240000 }, () => {
  test("at 1366×768: evidence first, groups, the cut, the earlier ban, the verdict with its grounds", async () => {
    const { context, page, problems } = await open_page(browser, { width: 1366, height: 768 });
    await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: panel.base });
    const ms = await open_report(page, large_id);
    console.log(`report of ${FINDINGS} findings drawn in ${ms} ms`);
    assert.ok(ms < 3000, "drawn in " + ms + " ms");
    assert.equal(await page.evaluate(() => window.__kestrel_timing.findings), FINDINGS);
    assert.equal(await page.evaluate(() => document.activeElement.id), "report-key", "the heading has the focus");

    // The first screen holds the main threats, a finding group and the
    // verdict; the keyboard meets the evidence before the verdict.
    const first_screen = await page.evaluate(() => {
      const bottom = (sel) => document.querySelector(sel).getBoundingClientRect().bottom;
      const top = (sel) => document.querySelector(sel).getBoundingClientRect().top;
      const follows = (a, b) => Boolean(document.querySelector(a).compareDocumentPosition(document.querySelector(b)) & Node.DOCUMENT_POSITION_FOLLOWING);
      return {
        summary: bottom("#threat-summary"), group: bottom("#findings .group-head"), verdict: top("#verdict-form"),
        order: [follows("#threat-summary", "#verdict-form"), follows("#findings", "#verdict-form")],
      };
    });
    assert.ok(first_screen.summary <= 768 && first_screen.group <= 768 && first_screen.verdict < 768, JSON.stringify(first_screen));
    assert.deepEqual(first_screen.order, [true, true]);
    const summary = await page.$$eval("#threat-summary .summary-item", (els) => els.map((e) =>
      [e.dataset.level, e.querySelector(".summary-name").textContent, e.querySelector(".summary-count").textContent]));
    assert.deepEqual(summary, [
      ["critical", "Угроза 00", "122 находки"], ["critical", "Угроза 01", "18 находок"], ["critical", "Угроза 02", "18 находок"],
      ["critical", "Угроза 03", "18 находок"], ["critical", "Угроза 04", "18 находок"],
    ]);

    // One collapsed group per threat, nothing drawn yet; a few screens.
    const groups = await page.$$eval("#findings .finding-group", (els) => els.map((e) =>
      [e.querySelector(".group-name").textContent, e.querySelector(".group-head").getAttribute("aria-expanded")]));
    assert.equal(groups.length, THREATS);
    assert.deepEqual(groups.slice(0, 2), [["Угроза 00", "false"], ["Угроза 01", "false"]]);
    assert.equal(await rows_drawn(page), 0);
    const height = await page.evaluate(() => document.documentElement.scrollHeight);
    assert.ok(height <= 4 * 768, "collapsed page " + height + " px");
    assert.match(await page.textContent("#findings-note"), /Находок: 800 · 40 угроз/);

    // The checker's cut, as the panel keeps it.
    assert.equal((await panel.api("GET", "/api/scans/" + large_id)).json.threats_found, 1000);
    assert.match(await page.textContent("#findings-cut"), /показаны первые 800 из 1000\./);

    // The earlier ban, prominent; the other checks on one line.
    assert.equal(await page.isVisible("#repeat-banner"), true);
    assert.match(await page.textContent("#repeat-banner"), /Бан 15 дн\./);
    assert.equal(await page.getAttribute("#repeat-banner a", "href"), "#/report/" + banned_id);
    assert.equal(await page.textContent("#related-summary"), "59 проверок, 1 бан");
    assert.equal(await page.isVisible("#related .related-item"), false);
    await page.click("#related-card summary");
    assert.equal((await page.$$("#related .related-item")).length, 59);
    await page.click("#related-card summary");

    // A group opens with its first rows; the rest come as its end nears.
    await page.click("#findings .finding-group:first-child .group-head");
    assert.equal(await rows_drawn(page), 50);
    const first_row = "#findings .finding-group:first-child tbody tr:first-child";
    assert.match(await page.textContent(`${first_row} .finding-size`), /7,6 МБ \(7\s957\s504 байт\)/);
    assert.match(await page.textContent(`${first_row} .finding-hash`), /SHA-256 9f86d081/);
    assert.equal(await page.textContent(`${first_row} .path`), "C:\\Users\\Игорь\\AppData\\Roaming\\.minecraft\\mods\\threat-0\\file-000.jar");
    await page.click(`${first_row} .path-line button`);
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "C:\\Users\\Игорь\\AppData\\Roaming\\.minecraft\\mods\\threat-0\\file-000.jar");
    for (let i = 0; i < 10 && (await rows_drawn(page)) < 122; i++) {
      await page.evaluate(() => document.querySelector("#findings tbody tr:last-child").scrollIntoView());
      await page.waitForTimeout(150);
    }
    assert.equal(await rows_drawn(page), 122);
    // Scrolled into the group, its header and column titles stay in view.
    await page.evaluate(() => document.querySelector("#findings tbody tr:nth-child(60)").scrollIntoView({ block: "center" }));
    const stuck = await page.evaluate(() => ({
      head: Math.round(document.querySelector("#findings .group-head").getBoundingClientRect().top),
      th: Math.round(document.querySelector("#findings thead th").getBoundingClientRect().top),
    }));
    assert.deepEqual(stuck, { head: 64, th: 104 });
    await page.click("#findings .finding-group:first-child .group-head");
    assert.equal(await page.getAttribute("#findings .finding-group:first-child .group-head", "aria-expanded"), "false");
    assert.equal(await page.isVisible(first_row), false);

    // Filters work on the groups: a level off, a text search.
    // Without the critical ones the high come first, the longer ban first among groups of one size.
    await page.click(".counters-levels [data-level=critical]");
    assert.equal(await page.textContent("#findings .finding-group:first-child .group-name"), "Угроза 09");
    await page.click(".counters-levels [data-level=critical]");
    await page.fill("#finding-filter", "threat-39\\file-01");
    assert.deepEqual(await page.$$eval("#findings .group-name", (els) => els.map((e) => e.textContent)), ["Угроза 39"]);
    assert.equal(await rows_drawn(page), 7, "a small result is open at once");
    await page.fill("#finding-filter", "");
    assert.equal(await rows_drawn(page), 0, "and closed again with the whole list");

    // The suggested term: permanent, for the critical cheat clients; the
    // verdict names the accounts and its grounds, the command is ready.
    await page.click("label.segment-ban");
    assert.equal(await page.isChecked("#ban-permanent"), true);
    assert.equal(await page.isDisabled("#ban-days"), true);
    assert.deepEqual(await page.$$eval("#verdict-accounts input", (els) => els.map((e) => [e.value, e.checked])),
      [["Steve_PvP", true], ["NotchFan2009", true]]);
    const grounds = await page.textContent("#verdict-findings");
    for (let t = 0; t < 8; t++) assert.match(grounds, new RegExp("Угроза 0" + t), grounds);
    assert.doesNotMatch(grounds, /Угроза 08/);
    const command = ban_commands(template, ["Steve_PvP", "NotchFan2009"], null, "Угроза 00");
    assert.deepEqual(command, ["tempban Steve_PvP Угроза 00 -s", "tempban NotchFan2009 Угроза 00 -s"]);
    assert.equal(await page.textContent("#ban-command"), command.join("\n"));
    await page.click("#verdict-form .ban-command button");
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), command.join("\n"));
    await page.uncheck("#verdict-accounts input[value=NotchFan2009]");
    assert.equal(await page.textContent("#ban-command"), command[0]);
    await page.check("#verdict-accounts input[value=NotchFan2009]");

    // One finding is a false positive: marked, said to be saved with the
    // verdict, and saved with it.
    await page.click("#threat-summary .summary-item:first-child");
    assert.equal(await page.getAttribute("#findings .finding-group:first-child .group-head", "aria-expanded"), "true");
    await page.click(`${first_row} .dismiss-toggle`);
    assert.equal(await page.getAttribute(first_row, "class"), "finding-row dismissed");
    assert.match(await page.textContent(`${first_row} .dismiss-state`), /сохранится с вердиктом/);
    assert.equal(await page.isVisible("#dismissed-note"), true);
    await page.fill("#verdict-comment-input", "Повтор после бана");
    await page.click("#verdict-submit");
    await page.waitForSelector("#verdict-label:has-text('Бан навсегда')");
    const verdicts = (await panel.api("GET", "/api/scans/" + large_id)).json.verdicts;
    assert.equal(verdicts.length, 1);
    const v = verdicts[0];
    assert.deepEqual(v.accounts, ["Steve_PvP", "NotchFan2009"]);
    assert.equal("days" in v, false);
    const dismissed_key = "Угроза 00 | Mod ID | C:\\Users\\Игорь\\AppData\\Roaming\\.minecraft\\mods\\threat-0\\file-000.jar";
    assert.deepEqual(v.dismissed, [dismissed_key]);
    assert.equal(v.findings.length, 100, "the grounds name at most 100 findings");
    assert.deepEqual(v.findings[0], { threat_name: "Угроза 00", path: "C:\\Users\\Игорь\\AppData\\Roaming\\.minecraft\\mods\\threat-0\\file-001.jar" });
    assert.ok(!v.findings.some((f) => f.path.endsWith("threat-0\\file-000.jar")), "the false positive is no ground");
    assert.equal(await page.textContent("#verdict-accounts-saved"), "Steve_PvP, NotchFan2009");
    assert.match(await page.textContent("#verdict-findings-saved"), /^Угроза 00 — \d+/);
    assert.equal(await page.textContent("#verdict-command"), command.join("\n"));
    assert.equal(await page.isVisible("#dismissed-note"), false);
    // From the top: a page captured whole keeps sticky headers where the window left them.
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.screenshot({ path: screenshot_path("report-800-1366.png"), fullPage: true });

    // Opened again, the mark of the latest verdict is there, saved.
    await page.reload();
    await page.waitForSelector("#view-report[data-render-ms]");
    await page.click("#findings .finding-group:first-child .group-head");
    assert.equal(await page.getAttribute(first_row, "class"), "finding-row dismissed");
    assert.equal(await page.textContent(`${first_row} .dismiss-state`), "ложное срабатывание");
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("at 390×844: one card per finding, no sideways scrolling", async () => {
    const { page, context, problems } = await open_page(browser, { width: 390, height: 844 });
    // Answered as for a report stored before the panel kept the checker's
    // total: the page cannot say how many there were.
    await page.route(panel.base + "/api/scans/" + large_id, async (route) => {
      const response = await route.fetch();
      route.fulfill({ response, json: { ...(await response.json()), threats_found: null } });
    });
    await open_report(page, large_id);
    assert.match(await page.textContent("#findings-cut"), /не больше 800 находок; сколько их было всего, этот отчёт не сообщает/);
    await page.click("#findings .finding-group:nth-child(9) .group-head");
    await page.click("#related-card summary");
    await page.click("label.segment-ban");
    const layout = await page.evaluate(() => {
      const row = document.querySelector("#findings tbody tr");
      const width = (sel) => row.querySelector(sel).getBoundingClientRect().width;
      return {
        scroll: document.documentElement.scrollWidth, inner: window.innerWidth,
        row: getComputedStyle(row).display, name: width(".cell-name"), path: width(".cell-path"),
        thead: getComputedStyle(document.querySelector("#findings thead")).display,
      };
    });
    assert.ok(layout.scroll <= layout.inner, JSON.stringify(layout));
    assert.equal(layout.row, "grid");
    assert.equal(layout.thead, "none");
    assert.ok(layout.name > 250 && layout.path > 250, "the texts take the card's width: " + JSON.stringify(layout));
    // From the top: a page captured whole keeps sticky headers where the window left them.
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.screenshot({ path: screenshot_path("report-800-390.png"), fullPage: true });
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("a false positive changes the summary and the suggested term at once", async () => {
    const id = await submit_as_checker(panel, await new_key(panel), realistic_report({ hwid: "dismiss-test-hwid", hostname: "SOLO-PC", usernames: ["Solo"] }));
    const { page, context, problems } = await open_page(browser, { width: 1366, height: 768 });
    await open_report(page, id);
    // A small report: every group open, no repeat banner, no related reports.
    assert.equal(await rows_drawn(page), 7);
    assert.equal(await page.isVisible("#repeat-banner"), false);
    assert.equal(await page.textContent("#related-summary"), "нет");
    await page.click("label.segment-ban");
    assert.equal(await page.isChecked("#ban-permanent"), true);
    for (const name of ["Meteor Client", "Baritone / Fabritone"]) {
      await page.click(`#findings tr:has-text('${name}') .dismiss-toggle`);
    }
    assert.equal(await page.isChecked("#ban-permanent"), false);
    assert.equal(await page.inputValue("#ban-days"), "30");
    assert.equal(await page.textContent("#threat-summary .summary-item:first-child .summary-name"), "Запрещённый мод с долгим баном");
    assert.equal(await page.textContent("#ban-command"), ban_commands(template, ["Solo"], 30, "Запрещённый мод с долгим баном")[0]);
    // Taken back: permanent again.
    await page.click("#findings tr:has-text('Meteor Client') .dismiss-toggle");
    assert.equal(await page.isChecked("#ban-permanent"), true);
    // A clean verdict keeps the marks too.
    await page.click("label.segment-clean");
    await page.click("#verdict-submit");
    await page.waitForSelector("#verdict-label:has-text('Чисто')");
    const v = (await panel.api("GET", "/api/scans/" + id)).json.verdicts[0];
    assert.deepEqual(v.dismissed, ["Baritone / Fabritone | Mod ID | " + realistic_report().threats[3].path]);
    assert.equal("accounts" in v, false);
    assert.deepEqual(problems, []);
    await context.close();
  });
});
