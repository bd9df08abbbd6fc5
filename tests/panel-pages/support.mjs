// What the page tests share: a real panel process on a free port, the
// player's side of the protocol over HTTP, headless Chromium, and reports
// that look like the checker's.

import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
export const top = path.resolve(here, "../..");
export const artefacts = process.env.KESTREL_PAGES_ARTEFACTS || path.join(top, "build", "panel-pages");
const panel_exe = process.env.KESTREL_NATIVE_EXE || path.join(top, "build", "native", "kestrelchecker");
const chromium_exe = process.env.KESTREL_CHROMIUM || "/usr/bin/chromium";

// The panel as a moderator starts it: `--web 0` picks a free port, the
// sign-in address is read from what it prints. HOME is a fresh folder, so
// the database and the token file are the test's own.
export async function start_panel() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), "kestrel-pages-"));
  // No desktop session: the panel does not try to open a browser of its own.
  const env = { ...process.env, HOME: home };
  for (const name of ["DISPLAY", "WAYLAND_DISPLAY", "KESTREL_PANEL_TOKEN"]) delete env[name];
  const child = spawn(panel_exe, ["--web", "0"], {
    env,
    stdio: ["ignore", "pipe", "pipe"],
  });
  let out = "";
  let err = "";
  child.stderr.on("data", (d) => { err += d; });
  const address = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("the panel printed no sign-in address:\n" + out + err)), 15000);
    child.stdout.on("data", (d) => {
      out += d;
      const m = /Moderator sign-in \(keep it private\): (http:\/\/127\.0\.0\.1:(\d+)\/#token=([0-9a-f]+))/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve({ sign_in: m[1], port: Number(m[2]), token: m[3] });
      }
    });
    child.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error("the panel exited with " + code + ":\n" + out + err));
    });
  });
  const base = "http://127.0.0.1:" + address.port;
  return {
    ...address,
    base,
    home,
    async stop() {
      if (child.exitCode === null) {
        const exited = new Promise((resolve) => child.once("exit", resolve));
        child.kill("SIGTERM");
        await exited;
      }
      fs.rmSync(home, { recursive: true, force: true });
    },
    // Moderator calls, with the token.
    async api(method, route, body) {
      const res = await fetch(base + route, {
        method,
        headers: { Authorization: "Bearer " + address.token, "Content-Type": "application/json" },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      return { status: res.status, json: await res.json() };
    },
  };
}

// The player's checker: consume the key, then submit the report under it,
// both without the moderator's token, as the checker does.
export async function submit_as_checker(panel, key, report) {
  const consume = await fetch(panel.base + "/api/keys/consume", {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ key }),
  });
  if (consume.status !== 200) throw new Error("consume: " + consume.status + " " + (await consume.text()));
  return submit_report(panel, key, report);
}

// A submission under a key consumed earlier (the panel takes any number
// within 24 hours).
export async function submit_report(panel, key, report) {
  const submit = await fetch(panel.base + "/api/scans/submit", {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: checker_payload(key, report),
  });
  const answer = await submit.json();
  if (submit.status !== 200) throw new Error("submit: " + submit.status + " " + JSON.stringify(answer));
  return answer.log_id;
}

export async function new_key(panel) {
  const { status, json } = await panel.api("POST", "/api/keys/generate", {});
  if (status !== 200) throw new Error("generate: " + status);
  return json.key;
}

// The submission body exactly as the checker writes it: members in its
// order, no white space, ban_days, at, size and sha256 only where a finding
// carries them, coverage and threats_found only where the report has them.
export function checker_payload(key, r) {
  const threats = r.threats.map((t) => {
    const o = { threat_name: t.threat_name, level: t.level, path: t.path, match_type: t.match_type, description: t.description };
    if (t.ban_days !== undefined) o.ban_days = t.ban_days;
    if (t.at !== undefined) o.at = t.at;
    if (t.size !== undefined) o.size = t.size;
    if (t.sha256 !== undefined) o.sha256 = t.sha256;
    return o;
  });
  const coverage = r.coverage === undefined ? {} : { coverage: r.coverage };
  const found = r.threats_found === undefined ? {} : { threats_found: r.threats_found };
  return JSON.stringify({
    key,
    files_checked: r.files_checked,
    deep_scan: r.deep_scan,
    hostname: r.hostname,
    device_ip: r.device_ip,
    hwid: r.hwid,
    usernames: r.usernames,
    threats_count: threats.length,
    ...found,
    threats,
    ...coverage,
  });
}

// A report such as a real scan of a player with a few forbidden mods leaves.
export function realistic_report(overrides = {}) {
  return {
    files_checked: 48213,
    deep_scan: true,
    hostname: "DESKTOP-7Q2LK9M",
    device_ip: "192.168.1.47",
    hwid: "4c4c4544-0051-3510-8052-b4c04f4d4a32",
    usernames: ["Steve_PvP", "NotchFan2009"],
    threats: [
      {
        threat_name: "Luminar Visuals", level: "high",
        path: "C:\\Users\\Игорь\\AppData\\Roaming\\.minecraft\\mods\\luminar-visuals-1.20.1.jar",
        match_type: "Mod ID", description: "Запрещённый мод — бан 15д. Разрешены только LabyMod версии 7771 КБ и 4867 КБ",
        ban_days: 15,
      },
      {
        threat_name: "Meteor Client", level: "critical",
        path: "C:\\Users\\Игорь\\AppData\\Roaming\\.minecraft\\versions\\1.20.1-meteor\\mods\\meteor-client-0.5.4.jar",
        match_type: "Содержимое JAR", description: "Чит-клиент Meteor",
      },
      {
        threat_name: "AutoClicker", level: "medium",
        path: "C:\\Users\\Игорь\\Downloads\\OP-AutoClicker-3.0.exe",
        match_type: "Имя файла", description: "Программа автоклика",
      },
      {
        threat_name: "Baritone / Fabritone", level: "critical",
        path: "C:\\Users\\Игорь\\AppData\\Roaming\\.minecraft\\mods\\baritone-standalone-fabric-1.10.2.jar",
        match_type: "Mod ID", description: "Расценивается как чит. Автопрохождение/копание",
      },
      {
        threat_name: "Запрещённый мод с долгим баном", level: "high",
        path: "C:\\Users\\Игорь\\AppData\\Roaming\\.minecraft\\resourcepacks\\a-very-long-folder-name-that-keeps-going-and-going-without-any-spaces-at-all\\xray_ultimate_1.20_pack_final_version_really_final.zip",
        match_type: "Имя файла", description: "Запрещённый мод — бан 30д. Автоподъём на блоки",
        ban_days: 30,
      },
      {
        threat_name: "Cheat Engine", level: "low",
        path: "HKCU\\Software\\Cheat Engine",
        match_type: "Реестр", description: "Следы программы для изменения памяти",
      },
      {
        threat_name: "Удалённый чит-клиент", level: "medium",
        path: "C:\\$Recycle.Bin\\S-1-5-21-3623811015-3361044348-30300820-1013\\$R8F2K1Q.jar",
        match_type: "Корзина", description: "Файл чита в корзине",
      },
    ],
    ...overrides,
  };
}

export const chromium_flags = [
  "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
  "--disable-component-update", "--disable-sync",
];

export async function launch_browser() {
  return chromium.launch({ executablePath: chromium_exe, headless: true, args: chromium_flags });
}

// A page whose script errors and dialogs fail the test instead of passing
// unseen.
export async function open_page(browser, { width = 1280, height = 860 } = {}) {
  const context = await browser.newContext({ viewport: { width, height }, locale: "ru-RU", timezoneId: "Europe/Moscow" });
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (e) => problems.push("page error: " + e.message));
  page.on("console", (m) => { if (m.type() === "error") problems.push("console: " + m.text()); });
  page.on("dialog", async (d) => {
    problems.push("dialog: " + d.message());
    await d.dismiss();
  });
  return { context, page, problems };
}

export function screenshot_path(name) {
  fs.mkdirSync(artefacts, { recursive: true });
  return path.join(artefacts, name);
}
