// The settings window in Debian's chromium against the real agent (tarvik-web-harness),
// enrolled with the stand-in control plane (devplane) where an organisation lock is needed.
//
//   TARVIK_WEB_HARNESS=<tarvik-web-harness> TARVIK_DEVPLANE=<devplane> node --test e2e/settings.mjs
//
// Screenshots of every section in both languages and themes go to TARVIK_E2E_ARTIFACTS.
import { test, before, after, describe } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";
import { artifacts, chromiumPath, flags, start_harness, start_static, STEP_MS, step_timeouts, wait_for } from "./common.mjs";

const SECTIONS = [
  ["general", "General", "Allgemein"],
  ["status", "Status", "Status"],
  ["account", "Account & Device", "Konto & Gerät"],
  ["privacy", "Privacy & Sharing", "Datenschutz & Weitergabe"],
  ["notifications", "Notifications", "Mitteilungen"],
  ["updates", "Updates", "Updates"],
  ["advanced", "Advanced", "Erweitert"],
];
const VIEWPORT = { width: 760, height: 600 };

// devplane with a policy whose settings lock launch_at_login to false.
async function start_devplane() {
  const bin = process.env.TARVIK_DEVPLANE;
  assert.ok(bin, "TARVIK_DEVPLANE names the devplane program");
  const dir = mkdtempSync(join(tmpdir(), "tarvik-e2e-devplane-"));
  const state = join(dir, "state.json");
  writeFileSync(state, JSON.stringify({
    policy: {
      durable_state: "active", enforcement_mode: "monitor", collection_level: "apps", effective_level: "apps",
      rdl_flags: { rdl_ingest: false, otel: false, hooks: false, transcripts: false },
      collection_enforced: true, private_use_allowed: false, blocked_categories: [], domains: [], account_detail: "all_classes",
      settings: { version: 1, etag: "p1", org: {}, user: {}, device: {}, locks: { launch_at_login: { value: false } } },
    },
  }));
  const child = spawn(bin, ["--port", "0", "--state", state, "--complete-signin"], { stdio: ["ignore", "pipe", "pipe"] });
  let out = "";
  child.stdout.on("data", (d) => (out += d));
  child.stderr.on("data", (d) => (out += d));
  const port = await wait_for(() => out.match(/listening on 127\.0\.0\.1:(\d+)/)?.[1]).catch(() => {
    throw new Error("devplane did not start: " + out);
  });
  return {
    base: `http://127.0.0.1:${port}`,
    stop: async () => {
      child.kill("SIGTERM");
      await new Promise((r) => (child.exitCode !== null ? r() : child.once("exit", r)));
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

let browser;
before(async () => {
  browser = step_timeouts(await chromium.launch({ executablePath: chromiumPath, args: flags }));
});
after(async () => {
  await browser?.close();
});

async function open(context, url) {
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(url);
  return { page, errors };
}

describe("the settings window against the agent", () => {
  let agent;
  before(async () => {
    agent = await start_harness();
  });
  after(async () => {
    await agent?.stop();
  });

  test("section=updates on the Windows face shows the agent's version", async () => {
    const context = await browser.newContext({ locale: "en-US", viewport: VIEWPORT });
    try {
      const { page, errors } = await open(context, agent.page("window=settings&section=updates"));
      await page.getByRole("tablist", { name: "Settings sections" }).waitFor({ timeout: STEP_MS });
      assert.equal(await page.getByRole("tab", { selected: true }).textContent(), "Updates");
      await page.getByText("Morvenet 0.1.129").waitFor({ timeout: STEP_MS });
      await page.getByRole("switch", { name: "Install updates automatically" }).waitFor();
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test("the agent's language set to German turns the page German", async () => {
    const context = await browser.newContext({ locale: "en-US", viewport: VIEWPORT });
    try {
      const { page } = await open(context, agent.page("window=settings&section=general"));
      await page.getByRole("tab", { name: "General" }).waitFor({ timeout: STEP_MS });
      assert.equal(await page.title(), "Settings");
      const view = await agent.invoke("set_language", { choice: "de", macosLanguage: "en-US" });
      assert.equal(view.language, "de");
      await page.getByRole("tab", { name: "Allgemein" }).waitFor({ timeout: STEP_MS });
      await wait_for(async () => (await page.title()) === "Einstellungen");
      await page.getByRole("combobox", { name: "Sprache" }).waitFor();
      assert.equal(await page.getByRole("combobox", { name: "Sprache" }).inputValue(), "de");
    } finally {
      await agent.invoke("set_language", { choice: "system", macosLanguage: "en-US" });
      await context.close();
    }
  });

  test("a render error in one section shows the error card there while the others work", async () => {
    const context = await browser.newContext({ locale: "en-US", viewport: VIEWPORT });
    try {
      const page = await context.newPage();
      // A status record without its enrollment member: the status section cannot draw it.
      await page.route("**/__bridge/message", (route) => {
        const body = route.request().postDataJSON();
        if (body?.cmd === "get_status")
          return route.fulfill({ status: 200, contentType: "application/json", body: '{"ok":true,"value":{"enrollment":null}}' });
        return route.continue();
      });
      await page.goto(agent.page("window=settings&section=status"));
      const panel = page.getByRole("tabpanel");
      await panel.getByRole("alert").getByText("Something went wrong").waitFor({ timeout: STEP_MS });
      await page.screenshot({ path: join(artifacts, "settings-status-error.png") });
      await page.getByRole("tab", { name: "Notifications" }).click();
      await page.getByRole("switch", { name: "A blocked app" }).waitFor({ timeout: STEP_MS });
      await page.getByRole("tab", { name: "Privacy & Sharing" }).click();
      await page.getByRole("button", { name: "Read the privacy statement" }).waitFor({ timeout: STEP_MS });
      assert.equal(await page.getByRole("alert").count(), 0);
    } finally {
      await context.close();
    }
  });

  for (const [locale, language] of [["en-US", 1], ["de-DE", 2]])
    for (const theme of ["light", "dark"])
      test(`screenshots of every section in ${locale}, ${theme}`, async () => {
        const context = await browser.newContext({ locale, viewport: VIEWPORT });
        await context.addInitScript((t) => localStorage.setItem("tarvik.theme", t), theme);
        try {
          const { page, errors } = await open(context, agent.page("window=settings&section=general"));
          for (const section of SECTIONS) {
            await page.getByRole("tab", { name: section[language] }).click({ timeout: STEP_MS });
            await page.getByRole("heading", { name: section[language], level: 2 }).waitFor({ timeout: STEP_MS });
            await page.getByRole("tabpanel").locator("[data-testid=setting-row], [data-testid=coverage-card]").first().waitFor({ timeout: STEP_MS });
            await page.screenshot({ path: join(artifacts, `settings-${section[0]}-${locale.slice(0, 2)}-${theme}.png`) });
          }
          assert.equal(await page.evaluate(() => document.documentElement.classList.contains("dark-mode")), theme === "dark");
          assert.deepEqual(errors, []);
        } finally {
          await context.close();
        }
      });

  test("chromium --dump-dom of the settings page shows its section list", () => {
    const profile = mkdtempSync(join(tmpdir(), "tarvik-e2e-profile-"));
    try {
      const root = typeof process.getuid === "function" && process.getuid() === 0 ? ["--no-sandbox"] : [];
      const dom = execFileSync(chromiumPath, ["--headless", ...flags, ...root, `--user-data-dir=${profile}`, "--lang=en-US",
        "--virtual-time-budget=5000", "--dump-dom", agent.page("window=settings")], { encoding: "utf8", timeout: 60000, stdio: ["ignore", "pipe", "ignore"] });
      assert.match(dom, /Settings sections/);
    } finally {
      rmSync(profile, { recursive: true, force: true });
    }
  });
});

describe("an organisation lock in the agent's settings", () => {
  let plane;
  let agent;
  before(async () => {
    plane = await start_devplane();
    agent = await start_harness({ TARVIK_DEVELOPMENT: "1", TARVIK_SIGNIN_OPENER: "http-get" });
  });
  after(async () => {
    await agent?.stop();
    await plane?.stop();
  });

  test("a toggle the organisation fixed meanwhile gives one toast and the agent's value", async () => {
    const context = await browser.newContext({ locale: "en-US", viewport: VIEWPORT });
    try {
      const { page, errors } = await open(context, agent.page("window=settings&section=general"));
      const sw = page.getByRole("switch", { name: "Launch at login" });
      await wait_for(async () => (await sw.getAttribute("aria-checked").catch(() => null)) === "true" && (await sw.isEnabled()));
      // The page's polls keep its last view while the lock arrives: the click races the lock.
      const held = (route) => (route.request().postDataJSON()?.cmd === "get_settings" ? route.abort() : route.continue());
      await page.route("**/__bridge/message", held);
      await agent.invoke("enroll", { controlUrl: plane.base, functionsUrl: plane.base });
      await wait_for(async () => (await agent.invoke("get_settings", {})).settings.launch_at_login.locked === true);
      await sw.click();
      const text = "Your organization fixed “Launch at login” - the value was reset.";
      await page.getByText(text).waitFor({ timeout: STEP_MS });
      await page.unroute("**/__bridge/message", held);
      await wait_for(async () => (await sw.isDisabled()) && (await sw.getAttribute("aria-checked")) === "false");
      await page.getByText("Your organization fixed this setting.").waitFor();
      await page.screenshot({ path: join(artifacts, "settings-locked-toast.png") });
      assert.equal(await page.getByTestId("toast").count(), 1);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});

describe("the settings window in preview mode", () => {
  let site;
  before(async () => {
    site = await start_static();
  });
  after(async () => {
    await site?.stop();
  });

  test("the settings fixture: a lock, a stored switch and the cards of the query", async () => {
    const context = await browser.newContext({ locale: "en-US", viewport: VIEWPORT });
    try {
      const query = "window=settings&fixture=settings&lock=launch_at_login&status=active&sync=on&telemetry=pending" +
        "&browsers=1&platform=unsupported&terminal_agents=system_path&os=windows";
      const { page, errors } = await open(context, `${site.origin}/?${query}&section=general`);
      const locked = page.getByRole("switch", { name: "Launch at login" });
      await locked.waitFor({ timeout: STEP_MS });
      assert.equal(await locked.isDisabled(), true);
      await page.getByText("Managed by your organization").waitFor();
      await page.getByRole("tab", { name: "Notifications" }).click();
      const block = page.getByRole("switch", { name: "A blocked app" });
      await wait_for(async () => (await block.getAttribute("aria-checked")) === "true");
      await block.click();
      await wait_for(async () => (await block.getAttribute("aria-checked")) === "false");
      await page.getByRole("tab", { name: "Status" }).click();
      await page.getByTestId("telemetry-card").getByText("Writes /Library/Application Support/ClaudeCode/managed-settings.json when you apply").waitFor({ timeout: STEP_MS });
      await page.getByText("claude is in the system PATH and does not run through Morvenet.").waitFor();
      assert.equal(await page.getByTestId("browser-card").getByRole("listitem").count(), 6);
      assert.equal(await page.getByTestId("capabilities-card").getByRole("listitem").count(), 8);
      await page.screenshot({ path: join(artifacts, "settings-preview-status.png"), fullPage: true });
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});
