// Made-up settings data for preview mode (the page in an ordinary browser), chosen by the
// query: the settings document of `fixture=settings` and the answers of the section commands.
import defaultsDoc from "./setting-defaults.json";
import { detect_platform } from "../shell/platform";
import type { SettingEntry, SettingsView } from "./model";

function q(search: string): URLSearchParams {
  return new URLSearchParams(search);
}

function list(p: URLSearchParams, name: string): Set<string> {
  return new Set((p.get(name) ?? "").split(",").map((s) => s.trim()).filter((s) => s !== ""));
}

// The built-in defaults, without the keys that have none.
export const SETTING_DEFAULTS: Readonly<Record<string, unknown>> = Object.fromEntries(
  Object.entries(defaultsDoc.defaults).filter(([, value]) => value !== null),
);

export function fixture_defaults(search: string): Record<string, unknown> {
  return {
    ...SETTING_DEFAULTS,
    display_name: detect_platform(search) === "windows" ? "DESKTOP-4F7K2QX" : "Jana’s MacBook Pro",
    collection_level: "apps",
    enforcement_mode: "monitor",
    telemetry_hooks: false,
  };
}

// The native side's rule: an explicit locale decides, else the page's language tag.
export function fixture_language(view: SettingsView, tag: string): "en" | "de" {
  if (view.settings.locale_explicit?.value === true) return view.settings.locale?.value === "de" ? "de" : "en";
  return tag.toLowerCase().startsWith("de") ? "de" : "en";
}

export class SettingsFixture {
  private view: SettingsView;
  constructor(
    search: string,
    private readonly tag: () => string,
    nowSeconds: number,
  ) {
    const p = q(search);
    const locks = list(p, "lock");
    const pending = list(p, "pending");
    const settings: Record<string, SettingEntry> = {};
    for (const [key, value] of Object.entries(fixture_defaults(search)))
      settings[key] = { value, locked: locks.has(key), pending: pending.has(key) };
    const lang = p.get("lang");
    if (lang === "de" || lang === "en") {
      settings.locale = { value: lang, locked: false, pending: false };
      settings.locale_explicit = { value: true, locked: false, pending: false };
    }
    this.view = { settings, language: "en", fixture: true, etag: "fixture", last_sync: nowSeconds - 120, refused: null };
    this.view.language = fixture_language(this.view, tag());
  }

  get(): SettingsView {
    this.view.language = fixture_language(this.view, this.tag());
    return structuredClone(this.view);
  }

  set(key: string, value: unknown): SettingsView {
    if (this.view.settings[key]?.locked) throw "locked_by_org";
    this.view.settings[key] = { value, locked: false, pending: false };
    return this.get();
  }

  set_language(choice: string): SettingsView {
    if (choice === "system") this.view.settings.locale_explicit = { value: false, locked: false, pending: false };
    else {
      this.view.settings.locale = { value: choice, locked: false, pending: false };
      this.view.settings.locale_explicit = { value: true, locked: false, pending: false };
    }
    return this.get();
  }
}

export const FIXTURE_DEVICE_ID = "3f2b8c1e-9a4d-4e7b-b6a1-5c0d2e8f9a17";

export function fixture_advanced(search: string, logLevel: string) {
  const p = q(search);
  return {
    device_id: p.get("device") === "none" ? null : FIXTURE_DEVICE_ID,
    version: "0.1.10",
    namespace: p.get("namespace"),
    log_level: logLevel,
    log_levels: ["error", "warn", "info", "debug"],
  };
}

export function fixture_telemetry(search: string) {
  const state = q(search).get("telemetry");
  if (state === null) return [];
  return [
    { runtime: "claude-code", path: "/Library/Application Support/ClaudeCode/managed-settings.json", state, detail: null },
    { runtime: "codex-cli", path: "/etc/codex/managed_config.toml", state: "applied", detail: null },
  ];
}

export function fixture_terminal_agents(search: string) {
  const p = q(search);
  const asked = p.get("terminal_agents") ?? (p.get("fixture") === "settings" ? "installed" : null);
  if (asked === "installed") return { state: "installed", agents: ["claude", "codex"], system_path_agents: [] };
  if (asked === "not_installed") return { state: "not_installed", agents: [], system_path_agents: [] };
  if (asked === "system_path") return { state: "installed", agents: ["claude", "codex"], system_path_agents: ["claude"] };
  return { state: "unavailable", agents: [], system_path_agents: [] };
}

export function fixture_browsers(search: string) {
  if (!q(search).has("browsers")) return [];
  return ["chrome", "edge", "chromium", "brave", "vivaldi", "opera"].map((browser) => ({
    browser,
    state: browser === "chromium" || browser === "vivaldi" ? "not_connected" : "registered",
  }));
}

export const SENSORS = [
  "app_detection", "installed_apps", "force_terminate", "clipboard",
  "secret_store", "login_item", "hooks_abi", "device_posture",
] as const;

export function fixture_capabilities(search: string) {
  const status = q(search).get("platform") === "unsupported" ? "unsupported" : "available";
  return SENSORS.map((sensor) => ({ sensor, status }));
}
