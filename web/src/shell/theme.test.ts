import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AgentBridge } from "./bridge";

type Listener = (e: { matches: boolean }) => void;
let dark = false;
const listeners = new Set<Listener>();

beforeEach(() => {
  vi.resetModules();
  localStorage.clear();
  dark = false;
  listeners.clear();
  window.matchMedia = ((q: string) => ({
    get matches() { return dark; },
    media: q,
    addEventListener: (_: string, l: Listener) => listeners.add(l),
    removeEventListener: (_: string, l: Listener) => listeners.delete(l),
  })) as never;
  window.history.replaceState(null, "", "/?os=windows");
});
afterEach(() => {
  delete window.__TARVIK_BRIDGE__;
});

function bridge() {
  const calls: string[] = [];
  const b: AgentBridge = {
    invoke: async (cmd, args) => { calls.push(`${cmd} ${JSON.stringify(args)}`); return null; },
    listen: async () => () => {},
    emit: async (event, payload) => { calls.push(`emit ${event} ${JSON.stringify(payload)}`); return null; },
    version: async () => "1", isFullscreen: async () => false, onResized: async () => () => {},
  };
  window.__TARVIK_BRIDGE__ = b;
  return calls;
}

describe("theme", () => {
  it.each([["dark", "dark"], ["light", "light"], ["system", "system"], ["Dark", "system"], ["", "system"], [null, "system"]])(
    "stored %j reads as %s", async (stored, pref) => {
      if (stored !== null) localStorage.setItem("tarvik.theme", stored);
      const theme = await import("./theme");
      expect(theme.load_theme_preference()).toBe(pref);
    });

  it("choosing stores once, applies, tells the window and the others", async () => {
    const calls = bridge();
    const theme = await import("./theme");
    theme.init_theme();
    const setItem = vi.spyOn(Storage.prototype, "setItem");
    theme.choose_theme("dark");
    expect(setItem).toHaveBeenCalledTimes(1);
    expect(document.documentElement.classList.contains("dark-mode")).toBe(true);
    expect(document.documentElement.style.colorScheme).toBe("dark");
    expect(calls).toEqual(['set_window_theme {"pref":"system"}', 'set_window_theme {"pref":"dark"}', 'emit tarvik://theme-pref "dark"']);
    setItem.mockRestore();
  });

  it("adopting another window's choice stores nothing and repeats nothing", async () => {
    const calls = bridge();
    const theme = await import("./theme");
    theme.init_theme();
    const setItem = vi.spyOn(Storage.prototype, "setItem");
    theme.adopt_theme_preference("light");
    theme.adopt_theme_preference("light");
    expect(setItem).not.toHaveBeenCalled();
    expect(calls.filter((c) => c.startsWith("set_window_theme"))).toEqual(['set_window_theme {"pref":"system"}', 'set_window_theme {"pref":"light"}']);
    setItem.mockRestore();
  });

  it("follows the system scheme without asking the window again", async () => {
    const calls = bridge();
    dark = true;
    const theme = await import("./theme");
    theme.init_theme();
    expect(document.documentElement.classList.contains("dark-mode")).toBe(true);
    dark = false;
    listeners.forEach((l) => l({ matches: false }));
    expect(document.documentElement.classList.contains("dark-mode")).toBe(false);
    expect(calls).toEqual(['set_window_theme {"pref":"system"}']);
  });
});
