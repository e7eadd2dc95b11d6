import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { detect_platform, primary_modifier_pressed, shortcut_text } from "./platform";
import { describe_error, report_frontend_error } from "./errors";
import { handle_close_shortcut, handle_settings_shortcut, type KeyLike } from "./shortcuts";
import { site_url } from "./shell";
import type { AgentBridge } from "./bridge";

function fake_bridge() {
  const calls: [string, unknown][] = [];
  const bridge: AgentBridge = {
    invoke: vi.fn(async (cmd: string, args?: unknown) => {
      calls.push([cmd, args]);
      return null;
    }),
    listen: vi.fn(async () => () => {}),
    emit: vi.fn(async (event: string, payload: unknown) => {
      calls.push(["emit:" + event, payload]);
      return null;
    }),
    version: async () => "1.2.3",
    isFullscreen: async () => false,
    onResized: async () => () => {},
  };
  return { bridge, calls };
}

describe("detect_platform", () => {
  it.each([
    ["?os=windows", "Macintosh", "windows"],
    ["?os=macos", "Windows NT 10.0", "macos"],
    ["?os=linux", "Mozilla/5.0 (Windows NT 10.0; Win64; x64)", "windows"],
    ["", "Mozilla/5.0 (X11; Linux x86_64)", "macos"],
    ["", "Mozilla/5.0 (WINDOWS nt 10.0)", "windows"],
    ["", "Mozilla/5.0 (WindowsPhone 8)", "macos"],
    ["", "MyWindowsApp/1.0", "macos"],
    ["", "", "macos"],
  ])("%j %j", (search, ua, expected) => {
    expect(detect_platform(search, ua)).toBe(expected);
  });
});

function key(k: string, mods: Partial<KeyLike> = {}): KeyLike & { prevented: boolean } {
  const e = { key: k, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, defaultPrevented: false, prevented: false, ...mods,
    preventDefault() { e.prevented = true; } };
  return e;
}

describe("shortcuts", () => {
  let opened: string[];
  beforeEach(() => {
    opened = [];
    vi.spyOn(window, "open").mockImplementation((url) => {
      opened.push(String(url));
      return null;
    });
    window.history.replaceState(null, "", "/?os=windows");
  });
  afterEach(() => vi.restoreAllMocks());

  it.each([
    ["Ctrl+,", key(",", { ctrlKey: true }), true],
    ["Ctrl+Shift+,", key(",", { ctrlKey: true, shiftKey: true }), false],
    ["Ctrl+Alt+,", key(",", { ctrlKey: true, altKey: true }), false],
    ["Ctrl+Meta+,", key(",", { ctrlKey: true, metaKey: true }), false],
    ["Meta+, on Windows", key(",", { metaKey: true }), false],
  ])("%s", (_n, e, handled) => {
    expect(handle_settings_shortcut(e)).toBe(handled);
    expect(e.prevented).toBe(handled);
    expect(opened).toEqual(handled ? ["/?window=settings"] : []);
  });

  it("closes on Ctrl+Shift+W and on an unhandled Escape only", () => {
    const closed = vi.spyOn(window, "close").mockImplementation(() => {});
    expect(handle_close_shortcut(key("W", { ctrlKey: true, shiftKey: true }))).toBe(true);
    expect(handle_close_shortcut(key("Escape", { defaultPrevented: true }))).toBe(false);
    expect(handle_close_shortcut(key("Escape"))).toBe(true);
    expect(closed).toHaveBeenCalledTimes(2);
  });

  it("uses ⌘ on macOS and Ctrl or Strg on Windows", () => {
    expect(primary_modifier_pressed({ ctrlKey: true, metaKey: false }, "macos")).toBe(false);
    expect(shortcut_text(",", "de-DE", "windows")).toBe("Strg+,");
    expect(shortcut_text(",", "en", "windows")).toBe("Ctrl+,");
    expect(shortcut_text(",", "de", "macos")).toBe("⌘,");
  });
});

describe("error reports", () => {
  afterEach(() => {
    delete window.__TARVIK_BRIDGE__;
  });

  it.each([
    ["a text", "plain", undefined, "plain"],
    ["a plain object", { a: 1 }, undefined, '{"a":1}'],
    ["undefined", undefined, undefined, "undefined"],
    ["a cycle", (() => { const o: Record<string, unknown> = {}; o.o = o; return o; })(), undefined, "[object Object]"],
    ["with an extra text", "x", "scope=main-root", "x\nscope=main-root"],
  ])("describes %s", (_n, value, extra, text) => {
    expect(describe_error(value, extra)).toBe(text);
  });

  it("describes an error by its stack, or its name and message", () => {
    const e = new TypeError("bad thing");
    e.stack = "TypeError: bad thing\n at a\n at b\n at c\n at d\n at e\n at f\n at g";
    expect(describe_error(e)).toBe("TypeError: bad thing\n at a\n at b\n at c\n at d\n at e");
    const f = new RangeError("too far");
    f.stack = " at x";
    expect(describe_error(f)).toBe("RangeError: too far\n at x");
  });

  it("sends at most 8,000 code units, only inside the webview", async () => {
    report_frontend_error("onerror", "outside");
    const { bridge, calls } = fake_bridge();
    window.__TARVIK_BRIDGE__ = bridge;
    report_frontend_error("unhandledrejection", "é".repeat(9000));
    expect(calls).toEqual([["log_frontend_error", { source: "unhandledrejection", message: "é".repeat(8000) }]]);
  });

  it("reports page errors with a value or a message, never an empty one", async () => {
    vi.resetModules();
    const fresh = await import("./errors");
    const { bridge, calls } = fake_bridge();
    window.__TARVIK_BRIDGE__ = bridge;
    const remove = fresh.install_error_reporting();
    window.dispatchEvent(new ErrorEvent("error", { message: "" }));
    window.dispatchEvent(new ErrorEvent("error", { message: "script failed" }));
    remove();
    window.dispatchEvent(new ErrorEvent("error", { message: "after removal" }));
    expect(calls).toEqual([["log_frontend_error", { source: "onerror", message: "script failed" }]]);
  });
});

it("builds website links with the language prefix", () => {
  expect(site_url("/help/", "de-DE")).toMatch(/^https:\/\/[^/]+\/de\/help\/$/);
  expect(site_url("/help/", "en")).toMatch(/^https:\/\/[^/]+\/help\/$/);
  expect(site_url("/help/", "DE")).not.toContain("/de/");
});
