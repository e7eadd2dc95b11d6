// Test helpers of the settings window: an agent bridge answering from a table, a settings
// view, and the window rendered in a language and face.
import { act, render } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { init_texts } from "../i18n";
import type { AgentBridge } from "../shell/bridge";
import type { Platform } from "../shell/platform";
import { SETTING_DEFAULTS } from "./fixtures";
import type { SettingEntry, SettingsView } from "./model";
import { SettingsWindow } from "./SettingsWindow";

type Handler = (p: unknown) => void;
export type Answers = Record<string, (args: Record<string, unknown>) => unknown>;

export function fake_agent(answers: Answers) {
  const handlers = new Map<string, Set<Handler>>();
  const calls: [string, Record<string, unknown>][] = [];
  const bridge: AgentBridge = {
    invoke: async (cmd, args) => {
      calls.push([cmd, args ?? {}]);
      const a = answers[cmd];
      return a ? a(args ?? {}) : null;
    },
    listen: async (event, h) => {
      if (!handlers.has(event)) handlers.set(event, new Set());
      handlers.get(event)!.add(h);
      return () => handlers.get(event)!.delete(h);
    },
    emit: async () => null,
    version: async () => "0.1.129",
    isFullscreen: async () => false,
    onResized: async () => () => {},
  };
  window.__TARVIK_BRIDGE__ = bridge;
  const fire = (event: string, payload: unknown) => act(() => handlers.get(event)?.forEach((h) => h(payload)));
  const called = (cmd: string) => calls.filter(([c]) => c === cmd);
  return { calls, called, fire };
}

export function make_view(
  settings: Record<string, unknown | Partial<SettingEntry>> = {},
  extra: Partial<SettingsView> = {},
): SettingsView {
  const base: Record<string, unknown> = {
    ...SETTING_DEFAULTS, display_name: "Office laptop", enforcement_mode: "monitor", telemetry_hooks: null,
  };
  const out: Record<string, SettingEntry> = {};
  for (const [k, v] of Object.entries({ ...base, ...settings })) {
    const entry = typeof v === "object" && v !== null && "value" in v ? (v as Partial<SettingEntry>) : { value: v };
    out[k] = { value: entry.value ?? null, locked: entry.locked ?? false, pending: entry.pending ?? false };
  }
  return { settings: out, language: "en", fixture: false, etag: "e1", last_sync: null, refused: null, ...extra };
}

export function show_settings(search: string, { language = "en", platform = "windows" }: { language?: "en" | "de"; platform?: Platform } = {}) {
  const query = new URLSearchParams(search);
  query.set("window", "settings");
  query.set("os", platform);
  window.history.replaceState(null, "", "/?" + query.toString());
  const texts = init_texts(platform, language, platform);
  const r = render(
    <I18nextProvider i18n={texts}>
      <SettingsWindow />
    </I18nextProvider>,
  );
  return { ...r, texts };
}

export const enrolled_status = {
  enrollment: { state: "enrolled-synced", mode: "monitor" }, consent: "granted", health: "healthy", coverage: "active", apps: [],
};
export const unenrolled_status = { enrollment: { state: "unenrolled" }, consent: "undecided", health: "healthy", coverage: "inactive", apps: [] };
export const healthy_sync = { enrolled: true, level: "usage", enforced: false, private_use_allowed: false, last_ok_at: 1, last_error: null };
