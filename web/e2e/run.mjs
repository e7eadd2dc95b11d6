// The page in Debian's chromium: against tarvik-web-harness (the real agent behind the
// bridge) and, in preview mode, from the built folder served as plain files.
//
//   TARVIK_WEB_HARNESS=<tarvik-web-harness> TARVIK_WEB_DIST=<built folder> node e2e/run.mjs
//
// Screenshots go to TARVIK_E2E_ARTIFACTS (default: test-results/ beside this project).
import { test, before, after, describe } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";
import { artifacts, chromiumPath, flags, start_harness, start_static, STEP_MS, step_timeouts, wait_for } from "./common.mjs";

let browser;
before(async () => {
  browser = step_timeouts(await chromium.launch({ executablePath: chromiumPath, args: flags }));
});
after(async () => {
  await browser?.close();
});

async function page_in(context, url) {
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(url);
  return { page, errors };
}

describe("against the agent", () => {
  let agent;
  before(async () => {
    agent = await start_harness();
  });
  after(async () => {
    await agent?.stop();
  });

  for (const [locale, cta, shot] of [["en-US", "Connect to Morvenet", "main-en-light"], ["de-DE", "Mit Morvenet verbinden", "main-de-light"]])
    test(`an unenrolled agent's main window in ${locale}`, async () => {
      const context = await browser.newContext({ locale, viewport: { width: 470, height: 660 } });
      try {
        const { page, errors } = await page_in(context, agent.url);
        await page.getByRole("button", { name: cta }).waitFor({ timeout: STEP_MS });
        await page.screenshot({ path: join(artifacts, shot + ".png") });
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    });

  test("a sign-in link from the agent shows the link box", async () => {
    const context = await browser.newContext({ locale: "en-US", viewport: { width: 470, height: 660 } });
    try {
      const { page } = await page_in(context, agent.url);
      await page.getByRole("button", { name: "Connect to Morvenet" }).click();
      await page.getByRole("button", { name: "Waiting for sign-in…" }).waitFor({ timeout: STEP_MS });
      const link = "https://console.welvi.ai/auth?source=desktop&code_challenge=e2e";
      await page.evaluate((l) => window.__TARVIK_BRIDGE__.emit("tarvik://enroll-link", l), link);
      await page.getByRole("link", { name: link }).waitFor({ timeout: STEP_MS });
      await page.getByText("Your browser did not open. Open this link in your browser to sign in:").waitFor();
      await page.screenshot({ path: join(artifacts, "main-en-link.png") });
      await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: agent.origin });
      await page.getByRole("button", { name: "Copy link" }).click();
      await page.getByRole("button", { name: "Copied" }).waitFor({ timeout: STEP_MS });
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), link);
      await page.getByRole("button", { name: "Copy link" }).waitFor({ timeout: STEP_MS });
    } finally {
      await context.close();
    }
  });

  test("dark chosen in one window turns the other dark, with one storage write", async () => {
    const context = await browser.newContext({ locale: "en-US", viewport: { width: 470, height: 660 } });
    await context.addInitScript(() => {
      const set = Storage.prototype.setItem;
      Storage.prototype.setItem = function (k, v) {
        if (k === "tarvik.theme") {
          const n = Number(sessionStorage.getItem("e2e.theme.writes") ?? "0") + 1;
          set.call(sessionStorage, "e2e.theme.writes", String(n));
        }
        return set.call(this, k, v);
      };
    });
    try {
      const first = (await page_in(context, agent.url)).page;
      const second = (await page_in(context, agent.url)).page;
      for (const p of [first, second]) await p.getByRole("button", { name: "Connect to Morvenet" }).waitFor({ timeout: STEP_MS });
      await first.getByRole("button", { name: "Account menu" }).click();
      await first.getByRole("menuitem", { name: "Dark mode" }).click();
      await first.getByRole("menuitemradio", { name: "Dark" }).click();
      const dark = (p) => p.evaluate(() => document.documentElement.classList.contains("dark-mode"));
      await wait_for(() => dark(first));
      await wait_for(() => dark(second));
      await new Promise((r) => setTimeout(r, 500));
      const writes = async (p) => Number(await p.evaluate(() => sessionStorage.getItem("e2e.theme.writes") ?? "0"));
      assert.equal((await writes(first)) + (await writes(second)), 1);
      await second.screenshot({ path: join(artifacts, "main-en-dark.png") });
    } finally {
      await context.close();
    }
  });

  // The bridge polls for events, so no request stays open to hold chromium's virtual time.
  test("chromium --dump-dom of the page shows the Connect button", () => {
    const profile = mkdtempSync(join(tmpdir(), "tarvik-e2e-profile-"));
    try {
      const root = typeof process.getuid === "function" && process.getuid() === 0 ? ["--no-sandbox"] : [];
      const dom = execFileSync(chromiumPath, ["--headless", ...flags, ...root, `--user-data-dir=${profile}`, "--lang=en-US",
        "--virtual-time-budget=5000", "--dump-dom", agent.url], { encoding: "utf8", timeout: 60000, stdio: ["ignore", "pipe", "ignore"] });
      assert.match(dom, /Connect to Morvenet/);
    } finally {
      rmSync(profile, { recursive: true, force: true });
    }
  });
});

describe("preview mode", () => {
  let site;
  let context;
  before(async () => {
    site = await start_static();
    context = await browser.newContext({ locale: "en-US", viewport: { width: 470, height: 660 } });
  });
  after(async () => {
    await context?.close();
    await site?.stop();
  });

  test("the MCPs tab groups the servers with their counts", async () => {
    const { page, errors } = await page_in(context, site.origin + "/?status=active&role=admin&tab=mcps&os=windows");
    await page.getByText("Local · 5").waitFor({ timeout: STEP_MS });
    await page.getByText("Cloud / remote · 6").waitFor();
    assert.equal(await page.getByRole("tab", { name: /MCPs/ }).getAttribute("aria-selected"), "true");
    await page.screenshot({ path: join(artifacts, "preview-mcps.png") });
    assert.deepEqual(errors, []);
  });

  test("the block dialog", async () => {
    const { page } = await page_in(context, site.origin + "/?block=deter&os=windows");
    const dialog = page.getByRole("dialog");
    await dialog.getByText("AI app blocked").waitFor({ timeout: STEP_MS });
    await dialog.getByText("Your organization's policy does not permit this AI app. Tarvik tried to close it.").waitFor();
    await page.screenshot({ path: join(artifacts, "preview-block.png") });
    await page.getByRole("button", { name: "Got it" }).click();
    await dialog.waitFor({ state: "detached" });
  });

  test("a window narrower than 360 px shows the tab select", async () => {
    const narrow = await browser.newContext({ locale: "de-DE", viewport: { width: 350, height: 660 } });
    try {
      const { page } = await page_in(narrow, site.origin + "/?status=active&role=admin&os=windows");
      const select = page.getByRole("combobox", { name: "Bereiche" });
      await select.waitFor({ timeout: STEP_MS });
      const options = await select.locator("option").allTextContents();
      assert.deepEqual(options, ["Apps (9)", "MCPs (11)", "Plugins (10)", "Skills (5)"]);
      await select.selectOption("skills");
      await page.getByText("Skill Creator").waitFor();
      await page.screenshot({ path: join(artifacts, "preview-narrow-de.png") });
    } finally {
      await narrow.close();
    }
  });
});
