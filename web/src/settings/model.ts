// The settings window's pure rules: its sections, the settings document as the agent hands
// it to the page, the refusal toasts and the relative-time text.
import type { TFunction, i18n } from "i18next";

export const SECTION_IDS = ["general", "status", "account", "privacy", "notifications", "updates", "advanced"] as const;
export type SectionId = (typeof SECTION_IDS)[number];
export const SECTION_KEY = "tarvik.settings.section";

export function is_section(v: unknown): v is SectionId {
  return typeof v === "string" && (SECTION_IDS as readonly string[]).includes(v);
}

// The query's section, else the stored one, else general (also when storage cannot be read).
export function initial_section(search: string, read: () => string | null): SectionId {
  const asked = new URLSearchParams(search).get("section");
  if (is_section(asked)) return asked;
  try {
    const stored = read();
    if (is_section(stored)) return stored;
  } catch {
    // storage unavailable
  }
  return "general";
}

export function stored_section(): string | null {
  return window.localStorage.getItem(SECTION_KEY);
}

export function store_section(id: SectionId): void {
  try {
    window.localStorage.setItem(SECTION_KEY, id);
  } catch {
    // a full or refused storage only loses the remembered section
  }
}

export interface SettingEntry {
  value: unknown;
  locked: boolean;
  pending: boolean;
}

export interface Refused {
  key: string;
  code: string;
}

export interface SettingsView {
  settings: Record<string, SettingEntry | undefined>;
  language: "en" | "de";
  fixture: boolean;
  etag: string | null;
  last_sync: number | null;
  refused: Refused | null;
}

export interface Toast {
  id: number;
  key: string;
  code: string;
}

export function entry_of(view: SettingsView | null, key: string): SettingEntry {
  const e = view?.settings?.[key];
  return { value: e?.value ?? null, locked: e?.locked === true, pending: e?.pending === true };
}

export function is_on(view: SettingsView | null, key: string): boolean {
  return entry_of(view, key).value === true;
}

export function text_of(view: SettingsView | null, key: string): string {
  const v = entry_of(view, key).value;
  return typeof v === "string" ? v : "";
}

// A refusal the answer carries, when it names a key and a code.
export function refusal_of(view: unknown): Refused | null {
  const r = (view as { refused?: unknown } | null)?.refused;
  if (typeof r !== "object" || r === null) return null;
  const { key, code } = r as { key?: unknown; code?: unknown };
  return typeof key === "string" && typeof code === "string" ? { key, code } : null;
}

const TOAST_CODES = new Set(["locked_by_org", "invalid_value", "not_writable"]);

export function toast_text(t: TFunction, texts: i18n, toast: Pick<Toast, "key" | "code">): string {
  const nameKey = "settingsDialog.names." + toast.key;
  const name = texts.exists(nameKey) ? t(nameKey) : toast.key;
  return t("settingsDialog.toast." + (TOAST_CODES.has(toast.code) ? toast.code : "failed"), { name });
}

// The language select's value: the stored locale once chosen explicitly, else system.
export function language_choice(view: SettingsView | null): "system" | "en" | "de" {
  if (entry_of(view, "locale_explicit").value !== true) return "system";
  return entry_of(view, "locale").value === "de" ? "de" : "en";
}

function half_up(x: number): number {
  return Math.floor(x + 0.5);
}

// "2 minutes ago", "yesterday", … for a past Unix time in seconds, in the page language.
export function relative_time(thenSeconds: number, nowMs: number, language: string): string {
  const m = Math.max(0, half_up((nowMs / 1000 - thenSeconds) / 60));
  const f = new Intl.RelativeTimeFormat(language, { numeric: "auto" });
  if (m < 1) return f.format(0, "minute");
  if (m < 60) return f.format(-m, "minute");
  if (m < 2880) return f.format(-half_up(m / 60), "hour");
  return f.format(-half_up(m / 1440), "day");
}
