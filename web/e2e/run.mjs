// The page in Debian's chromium: against tarvik-web-harness (the real agent behind the
// bridge) and, in preview mode, from the built folder served as plain files.
//
//   TARVIK_WEB_HARNESS=<tarvik-web-harness> TARVIK_WEB_DIST=<built folder> node e2e/run.mjs
//
// Screenshots go to TARVIK_E2E_ARTIFACTS (default: test-results/ beside this project).
import { test, before, after, describe } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { createServer } from "node:http";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { delimiter, dirname, extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
const harnessBin = process.env.TARVIK_WEB_HARNESS;
const distDir = process.env.TARVIK_WEB_DIST ?? join(here, "..", "dist");
const artifacts = process.env.TARVIK_E2E_ARTIFACTS ?? join(here, "..", "test-results");
mkdirSync(artifacts, { recursive: true });

function find_chromium() {
  if (process.env.CHROMIUM && existsSync(process.env.CHROMIUM)) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH ?? "").split(delimiter))
    for (const name of ["chromium", "chromium-browser"]) {
      const p = join(dir, name);
      if (existsSync(p)) return p;
    }
  throw new Error("chromium not found on PATH");
}
const chromiumPath = find_chromium();
// Chromium's own background traffic stays off: the machine has no network beyond loopback.
const flags = ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
  "--disable-component-update", "--disable-sync"];

async function wait_for(fn, ms = 10000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error("gave up waiting");
    await new Promise((r) => setTimeout(r, 50));
  }
}

// The real agent behind the bridge, with a fresh HOME.
async function start_harness() {
  assert.ok(harnessBin, "TARVIK_WEB_HARNESS names the harness program");
  const home = mkdtempSync(join(tmpdir(), "tarvik-e2e-home-"));
  // The sign-in's browser is a stand-in that opens nothing: the page under test plays the
  // browser's part, and no sign-in page of the real control plane is ever fetched.
  const bin = join(home, "bin");
  mkdirSync(bin);
  writeFileSync(join(bin, "xdg-open"), "#!/bin/sh\nexit 0\n", { mode: 0o755 });
  // A runtime folder of its own keeps this agent apart from others that tests run meanwhile.
  const runtime = join(home, "run");
  mkdirSync(runtime, { mode: 0o700 });
  const env = { ...process.env, HOME: home, XDG_RUNTIME_DIR: runtime, TARVIK_HEADLESS: "1", PATH: bin + delimiter + (process.env.PATH ?? "") };
  for (const k of ["XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"]) delete env[k];
  const child = spawn(harnessBin, ["--port", "0"], { env, stdio: ["ignore", "pipe", "pipe"] });
  let out = "";
  let err = "";
  child.stdout.on("data", (d) => (out += d));
  child.stderr.on("data", (d) => (err += d));
  const url = await wait_for(() => {
    const line = out.split("\n")[0];
    return out.includes("\n") && /^http:\/\/127\.0\.0\.1:\d+\/#token=[0-9a-f]{64}$/.test(line) ? line : null;
  }, 20000).catch(() => {
    throw new Error("harness did not start: " + err);
  });
  const origin = url.slice(0, url.indexOf("/#"));
  const token = url.slice(url.indexOf("token=") + 6);
  return {
    // The program's windows load the page with os=windows on every platform.
    url: `${origin}/?os=windows#token=${token}`,
    origin,
    token,
    stop: async () => {
      child.kill("SIGTERM");
      await new Promise((r) => (child.exitCode !== null ? r() : child.once("exit", r)));
      rmSync(home, { recursive: true, force: true });
    },
  };
}

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml", ".woff2": "font/woff2", ".json": "application/json" };

// The built folder as plain files: the page without the bridge, that is preview mode.
async function start_static() {
  assert.ok(existsSync(join(distDir, "index.html")), "a built front end in " + distDir);
  const server = createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, "http://x").pathname)).replace(/^(\.\.[/\\])+/, "");
    let file = join(distDir, path);
    if (!file.startsWith(distDir) || !existsSync(file) || statSync(file).isDirectory()) file = join(distDir, "index.html");
    res.writeHead(200, { "Content-Type": TYPES[extname(file)] ?? "application/octet-stream" });
    res.end(readFileSync(file));
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return { origin: `http://127.0.0.1:${server.address().port}`, stop: () => new Promise((r) => server.close(r)) };
}

let browser;
before(async () => {
  browser = await chromium.launch({ executablePath: chromiumPath, args: flags });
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
        await page.getByRole("button", { name: cta }).waitFor({ timeout: 5000 });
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
      await page.getByRole("button", { name: "Waiting for sign-in…" }).waitFor({ timeout: 5000 });
      const link = "https://console.welvi.ai/auth?source=desktop&code_challenge=e2e";
      await page.evaluate((l) => window.__TARVIK_BRIDGE__.emit("tarvik://enroll-link", l), link);
      await page.getByRole("link", { name: link }).waitFor({ timeout: 5000 });
      await page.getByText("Your browser did not open. Open this link in your browser to sign in:").waitFor();
      await page.screenshot({ path: join(artifacts, "main-en-link.png") });
      await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: agent.origin });
      await page.getByRole("button", { name: "Copy link" }).click();
      await page.getByRole("button", { name: "Copied" }).waitFor({ timeout: 2000 });
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), link);
      await page.getByRole("button", { name: "Copy link" }).waitFor({ timeout: 5000 });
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
      for (const p of [first, second]) await p.getByRole("button", { name: "Connect to Morvenet" }).waitFor({ timeout: 5000 });
      await first.getByRole("button", { name: "Account menu" }).click();
      await first.getByRole("menuitem", { name: "Dark mode" }).click();
      await first.getByRole("menuitemradio", { name: "Dark" }).click();
      const dark = (p) => p.evaluate(() => document.documentElement.classList.contains("dark-mode"));
      await wait_for(() => dark(first), 5000);
      await wait_for(() => dark(second), 5000);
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
    await page.getByText("Local · 5").waitFor({ timeout: 5000 });
    await page.getByText("Cloud / remote · 6").waitFor();
    assert.equal(await page.getByRole("tab", { name: /MCPs/ }).getAttribute("aria-selected"), "true");
    await page.screenshot({ path: join(artifacts, "preview-mcps.png") });
    assert.deepEqual(errors, []);
  });

  test("the block dialog", async () => {
    const { page } = await page_in(context, site.origin + "/?block=deter&os=windows");
    const dialog = page.getByRole("dialog");
    await dialog.getByText("AI app blocked").waitFor({ timeout: 5000 });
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
      await select.waitFor({ timeout: 5000 });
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
