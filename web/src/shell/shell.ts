import { invoke, is_in_webview, listen_event, type Unsubscribe, bridge } from "./bridge";

// The product's public website root, a build setting (scheme and host, no trailing "/").
export const WEBSITE_ROOT: string = String(import.meta.env.VITE_TARVIK_WEBSITE_ROOT || "https://morvenet.welvi.ai").replace(
  /\/+$/,
  "",
);

export function site_url(path: string, language: string | null | undefined): string {
  return WEBSITE_ROOT + ((language ?? "").startsWith("de") ? "/de" : "") + path;
}

export function open_link(url: string, linkId: string): void {
  if (is_in_webview()) {
    void invoke("open_external", { url, linkId });
    return;
  }
  window.open(url, "_blank", "noopener,noreferrer");
}

export function open_settings_window(section?: string | null): void {
  if (is_in_webview()) {
    void invoke("open_settings", { section: section ?? null });
    return;
  }
  const url = "/?window=settings" + (section ? "&section=" + section : "");
  window.open(url, "_blank", "noopener");
}

export function close_settings_window(): void {
  if (is_in_webview()) {
    void invoke("close_settings");
    return;
  }
  window.close();
}

export function on_settings_section(handler: (section: unknown) => void): Unsubscribe {
  if (!is_in_webview()) return () => {};
  return listen_event("tarvik://settings-section", handler);
}

export function set_settings_window_title(title: string): void {
  if (is_in_webview()) invoke("set_settings_title", { title }).catch(() => {});
}

export function sync_app_menu_language(lang: string): void {
  if (is_in_webview()) invoke("set_app_menu_language", { lang }).catch(() => {});
}

export async function read_app_version(): Promise<string> {
  if (is_in_webview()) return bridge().version();
  return new URLSearchParams(location.search).get("app_version") ?? "dev";
}
