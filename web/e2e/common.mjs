// Shared steps of the page checks in Debian's chromium: finding chromium, the real agent
// behind tarvik-web-harness with a fresh HOME, and the built folder served as plain files.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createServer } from "node:http";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { delimiter, dirname, extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";

export const here = dirname(fileURLToPath(import.meta.url));
export const harnessBin = process.env.TARVIK_WEB_HARNESS;
export const distDir = process.env.TARVIK_WEB_DIST ?? join(here, "..", "dist");
export const artifacts = process.env.TARVIK_E2E_ARTIFACTS ?? join(here, "..", "test-results");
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
export const chromiumPath = find_chromium();
// Chromium's own background traffic stays off: the machine has no network beyond loopback.
export const flags = ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
  "--disable-component-update", "--disable-sync"];

// How long one step waits for what a page or the agent will show. Those changes have no
// deadline of their own, so the bound is not a guess at a machine's pace: it is the
// largest wait that still fails a step by its name well inside the run's time limit
// (CTest's 300 s for the three files), rather than the whole run timing out.
export const STEP_MS = 60000;

// Every context of the browser waits up to STEP_MS by default.
export function step_timeouts(browser) {
  const make = browser.newContext.bind(browser);
  browser.newContext = async (options) => {
    const context = await make(options);
    context.setDefaultTimeout(STEP_MS);
    return context;
  };
  return browser;
}

export async function wait_for(fn, ms = STEP_MS) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error("gave up waiting");
    await new Promise((r) => setTimeout(r, 50));
  }
}

// The real agent behind the bridge, with a fresh HOME; `extraEnv` adds to its environment.
export async function start_harness(extraEnv = {}) {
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
  const env = { ...process.env, HOME: home, XDG_RUNTIME_DIR: runtime, TARVIK_HEADLESS: "1", PATH: bin + delimiter + (process.env.PATH ?? ""), ...extraEnv };
  for (const k of ["XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"]) delete env[k];
  const child = spawn(harnessBin, ["--port", "0"], { env, stdio: ["ignore", "pipe", "pipe"] });
  let out = "";
  let err = "";
  child.stdout.on("data", (d) => (out += d));
  child.stderr.on("data", (d) => (err += d));
  const url = await wait_for(() => {
    const line = out.split("\n")[0];
    return out.includes("\n") && /^http:\/\/127\.0\.0\.1:\d+\/#token=[0-9a-f]{64}$/.test(line) ? line : null;
  }).catch(() => {
    throw new Error("harness did not start: " + err);
  });
  const origin = url.slice(0, url.indexOf("/#"));
  const token = url.slice(url.indexOf("token=") + 6);
  return {
    // The program's windows load the page with os=windows on every platform.
    url: `${origin}/?os=windows#token=${token}`,
    origin,
    token,
    // The page of a query (os=windows added) with the token.
    page: (query) => `${origin}/?${query}&os=windows#token=${token}`,
    // A command of the agent, asked from the test itself as a page's bridge asks it.
    invoke: async (cmd, args = {}) => {
      const res = await fetch(`${origin}/__bridge/message`, {
        method: "POST",
        headers: { "Content-Type": "application/json", "X-Tarvik-Token": token },
        body: JSON.stringify({ cmd, args }),
      });
      if (!res.ok) throw new Error(`the harness refused the message (${res.status})`);
      const answer = await res.json();
      if (!answer.ok) throw answer.error;
      return answer.value;
    },
    stop: async () => {
      child.kill("SIGTERM");
      await new Promise((r) => (child.exitCode !== null ? r() : child.once("exit", r)));
      rmSync(home, { recursive: true, force: true });
    },
  };
}

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml", ".woff2": "font/woff2", ".json": "application/json" };

// The built folder as plain files: the page without the bridge, that is preview mode.
export async function start_static() {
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

