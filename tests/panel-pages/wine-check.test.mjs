// A whole check as a moderator meets it: the Windows checker runs `--check`
// under Wine (an ordinary user's rights: no change journal, no prefetch), a
// cheat file appears in the player's mods folder after the key was made,
// and the report page in Chromium says what the check could not read and
// marks the fresh file.
//
// Needs the Windows build (KESTREL_WINDOWS_EXE) and its Wine prefix
// (KESTREL_WINE_PREFIX, as scripts/wine-prefix.sh makes it).

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { launch_browser, open_page, screenshot_path, start_panel, top } from "./support.mjs";

const windows_exe = process.env.KESTREL_WINDOWS_EXE || path.join(top, "build", "windows", "KestrelChecker.exe");
const wine_prefix = process.env.KESTREL_WINE_PREFIX || path.join(top, "build", "wine");

// Runs a program to its end; resolves with its exit code and output.
function run(argv, env, timeout_ms) {
  return new Promise((resolve, reject) => {
    const child = spawn(argv[0], argv.slice(1), { env, stdio: ["ignore", "pipe", "pipe"] });
    let out = "";
    let err = "";
    child.stdout.on("data", (d) => { out += d; });
    child.stderr.on("data", (d) => { err += d; });
    const timer = setTimeout(() => {
      child.kill("SIGKILL");
      reject(new Error(`${argv.join(" ")} ran over ${timeout_ms} ms:\n${out}\n${err}`));
    }, timeout_ms);
    child.on("exit", (code) => {
      clearTimeout(timer);
      resolve({ code, out, err });
    });
  });
}

// The profile folder of the prefix's user (not Public).
function wine_home() {
  const users = path.join(wine_prefix, "drive_c", "users");
  const name = fs.readdirSync(users).find((n) => n.toLowerCase() !== "public" &&
    fs.statSync(path.join(users, n)).isDirectory());
  assert.ok(name, "no user profile in the Wine prefix " + wine_prefix);
  return path.join(users, name);
}

let panel;
let browser;
const cleanup = [];

before(async () => {
  assert.ok(fs.existsSync(windows_exe), "the Windows build is missing: " + windows_exe);
  assert.ok(fs.existsSync(path.join(wine_prefix, ".kestrel-ready")), "the Wine prefix is missing: " + wine_prefix);
  panel = await start_panel();
  browser = await launch_browser();
});

after(async () => {
  for (const p of cleanup) fs.rmSync(p, { recursive: true, force: true });
  if (browser) await browser.close();
  if (panel) await panel.stop();
});

describe("a check from the Windows checker, read in the report page", { timeout: 600000 }, () => {
  test("what could not be read is said, and a file made after the key is marked", async () => {
    const { json: generated } = await panel.api("POST", "/api/keys/generate", {});
    const key = generated.key;

    // The checker beside its panel address, as the moderator hands it out.
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), "kestrel-wine-check-"));
    cleanup.push(folder);
    fs.copyFileSync(windows_exe, path.join(folder, "KestrelChecker.exe"));
    fs.writeFileSync(path.join(folder, "panel_address.txt"), panel.base + "\n");

    // The player drops a cheat into the mods folder after the key was made.
    const mods = path.join(wine_home(), "AppData", "Roaming", ".minecraft", "mods");
    const made_mods = !fs.existsSync(mods);
    fs.mkdirSync(mods, { recursive: true });
    const cheat = path.join(mods, "wurstclient-kc-pages.jar");
    fs.writeFileSync(cheat, "not really an archive");
    cleanup.push(made_mods ? path.dirname(mods) : cheat);

    const env = { ...process.env, WINEPREFIX: wine_prefix, WINEDEBUG: "-all" };
    delete env.DISPLAY;
    const checked = await run(["wine", path.join(folder, "KestrelChecker.exe"), "--check", key, "--no-processes"],
      env, 400000);
    assert.equal(checked.code, 0, "the check failed:\n" + checked.out + "\n" + checked.err);

    const { json: stored } = await panel.api("GET", "/api/scans/by-key/" + key);
    assert.ok(stored.found, JSON.stringify(stored));
    const id = stored.log.id;

    const { context, page, problems } = await open_page(browser);
    await page.goto(panel.sign_in);
    await page.waitForSelector("#view-list");
    await page.goto(panel.base + "/#/report/" + id);
    await page.waitForSelector("#coverage-list");
    const lines = await page.$$eval("#coverage .coverage-line", (els) => els.map((e) => e.textContent));
    // Neither source was read, and the line says why.
    const journal = lines.find((l) => l.startsWith("Журнал изменений: "));
    assert.match(journal ?? "", /^Журнал изменений: (недоступен|не прочитан) — \S/, lines.join("\n"));
    assert.equal(lines.find((l) => l.startsWith("Prefetch: ")),
      "Prefetch: недоступен — предвыборка отключена или папки Prefetch нет", lines.join("\n"));
    assert.equal(await page.textContent("#coverage-state"), "неполная проверка");

    // Found by its path: a few findings are shown at once, whatever else the scan found.
    await page.fill("#finding-filter", "wurstclient-kc-pages.jar");
    const row = page.locator("#findings tbody tr", { hasText: "wurstclient-kc-pages.jar" }).first();
    const finding = stored.log.threats.find((t) => t.path.includes("wurstclient-kc-pages.jar"));
    assert.equal(await row.locator(".time-mark").textContent(), "после выдачи ключа",
      `key made ${stored.log.key_created_at}, finding ${JSON.stringify(finding)}`);
    await page.screenshot({ path: screenshot_path("report-wine-check-1280.png"), fullPage: true });
    assert.deepEqual(problems, []);
    await context.close();
  });
});
