// The settings window's requests: the agent's commands inside the webview, fixtures in preview.
import { invoke, is_in_webview } from "../shell/bridge";
import { browser_language_tag } from "../i18n";
import * as fx from "./fixtures";
import type { SettingsView } from "./model";

const search = () => location.search;

let fixture: fx.SettingsFixture | null = null;
let previewLogLevel = "info";

function settings_fixture(): fx.SettingsFixture | null {
  if (new URLSearchParams(search()).get("fixture") !== "settings") return null;
  fixture ??= new fx.SettingsFixture(search(), browser_language_tag, Math.floor(Date.now() / 1000));
  return fixture;
}

// Forgets the preview's state (a new page in tests).
export function reset_preview(): void {
  fixture = null;
  previewLogLevel = "info";
}

function preview<T>(make: () => T): Promise<T> {
  try {
    return Promise.resolve(make());
  } catch (e) {
    return Promise.reject(e);
  }
}

export function get_settings(): Promise<SettingsView | null> {
  if (is_in_webview()) return invoke<SettingsView>("get_settings", { macosLanguage: browser_language_tag() });
  return preview(() => settings_fixture()?.get() ?? null);
}

export function set_setting(key: string, value: unknown): Promise<SettingsView | null> {
  if (is_in_webview()) return invoke<SettingsView>("set_setting", { key, value, macosLanguage: browser_language_tag() });
  return preview(() => settings_fixture()?.set(key, value) ?? null);
}

export function set_language(choice: string): Promise<SettingsView | null> {
  if (is_in_webview()) return invoke<SettingsView>("set_language", { choice, macosLanguage: browser_language_tag() });
  return preview(() => settings_fixture()?.set_language(choice) ?? null);
}

export function set_device_ownership(personal: boolean): Promise<unknown> {
  return is_in_webview() ? invoke("set_device_ownership", { personal }) : Promise.resolve(null);
}

export interface AdvancedRecord {
  device_id?: string | null;
  version?: string;
  namespace?: string | null;
  log_level?: string;
  log_levels?: string[];
}

export function get_advanced(): Promise<AdvancedRecord> {
  return is_in_webview() ? invoke<AdvancedRecord>("get_advanced") : preview(() => fx.fixture_advanced(search(), previewLogLevel));
}

export function set_log_level(level: string): Promise<unknown> {
  if (is_in_webview()) return invoke("set_log_level", { level });
  previewLogLevel = level;
  return Promise.resolve(level);
}

export function export_logs(): Promise<unknown> {
  return is_in_webview() ? invoke("export_logs") : Promise.resolve("Morvenet-logs-20261101-120000.zip");
}

export function reset_sync_state(): Promise<unknown> {
  return is_in_webview() ? invoke("reset_sync_state") : Promise.resolve(null);
}

export function check_updates_now(): Promise<unknown> {
  return is_in_webview() ? invoke("check_updates_now") : Promise.resolve(null);
}

export function get_managed_telemetry(): Promise<unknown> {
  return is_in_webview() ? invoke("get_managed_telemetry") : preview(() => fx.fixture_telemetry(search()));
}

// No answer in preview: nothing is changed there.
export function apply_managed_telemetry(): Promise<unknown> {
  return is_in_webview() ? invoke("apply_managed_telemetry") : Promise.resolve(null);
}

export function get_terminal_agents(): Promise<unknown> {
  return is_in_webview() ? invoke("get_terminal_agents") : preview(() => fx.fixture_terminal_agents(search()));
}

export function get_native_messaging_status(): Promise<unknown> {
  return is_in_webview() ? invoke("get_native_messaging_status") : preview(() => fx.fixture_browsers(search()));
}

export function get_platform_capabilities(): Promise<unknown> {
  return is_in_webview() ? invoke("get_platform_capabilities") : preview(() => fx.fixture_capabilities(search()));
}
