import { useEffect, useState } from "react";
import { emit_event, invoke, is_in_webview, listen_event } from "./bridge";
import { is_windows } from "./platform";

export type ThemePreference = "light" | "dark" | "system";
export type EffectiveTheme = "light" | "dark";

export const THEME_KEY = "tarvik.theme";
const DARK_QUERY = "(prefers-color-scheme: dark)";

function is_preference(v: unknown): v is ThemePreference {
  return v === "light" || v === "dark" || v === "system";
}

export function load_theme_preference(): ThemePreference {
  try {
    const v = window.localStorage.getItem(THEME_KEY);
    return is_preference(v) ? v : "system";
  } catch {
    return "system";
  }
}

function dark_query(): MediaQueryList | null {
  return typeof window.matchMedia === "function" ? window.matchMedia(DARK_QUERY) : null;
}

export function resolve_theme(pref: ThemePreference): EffectiveTheme {
  if (pref === "system") return dark_query()?.matches ? "dark" : "light";
  return pref;
}

export function apply_theme(effective: EffectiveTheme): void {
  const root = document.documentElement;
  root.classList.toggle("dark-mode", effective === "dark");
  root.style.colorScheme = effective;
}

let current: ThemePreference | null = null;
const subscribers = new Set<(p: ThemePreference) => void>();
let removeSchemeListener: (() => void) | null = null;
let crossWindowInstalled = false;

export function current_theme_preference(): ThemePreference {
  return current ?? load_theme_preference();
}

export function activate_theme_preference(pref: ThemePreference): void {
  apply_theme(resolve_theme(pref));
  removeSchemeListener?.();
  removeSchemeListener = null;
  if (pref === "system") {
    const mq = dark_query();
    if (mq) {
      const onChange = () => apply_theme(resolve_theme("system"));
      mq.addEventListener("change", onChange);
      removeSchemeListener = () => mq.removeEventListener("change", onChange);
    }
  }
  for (const s of [...subscribers]) s(pref);
  if (is_in_webview() && is_windows()) invoke("set_window_theme", { pref }).catch(() => {});
}

export function choose_theme(pref: ThemePreference): void {
  try {
    window.localStorage.setItem(THEME_KEY, pref);
  } catch {
    // the choice still holds in this window and reaches the others through the event
  }
  current = pref;
  activate_theme_preference(pref);
  if (is_in_webview()) emit_event("tarvik://theme-pref", pref).catch(() => {});
}

export function adopt_theme_preference(pref: ThemePreference): void {
  if (pref === current) return;
  current = pref;
  activate_theme_preference(pref);
}

export function init_theme(): void {
  current = load_theme_preference();
  activate_theme_preference(current);
  if (crossWindowInstalled) return;
  crossWindowInstalled = true;
  window.addEventListener("storage", (e) => {
    if (e.key === THEME_KEY) adopt_theme_preference(load_theme_preference());
  });
  if (is_in_webview()) {
    try {
      listen_event("tarvik://theme-pref", (p) => {
        if (is_preference(p)) adopt_theme_preference(p);
      });
    } catch {
      // without the event the storage event still carries choices
    }
  }
}

export function subscribe_theme(cb: (p: ThemePreference) => void): () => void {
  subscribers.add(cb);
  return () => subscribers.delete(cb);
}

export function use_theme_preference(): [ThemePreference, (p: ThemePreference) => void] {
  const [pref, setPref] = useState<ThemePreference>(current_theme_preference);
  useEffect(() => subscribe_theme(setPref), []);
  return [pref, choose_theme];
}

// The effective theme for pictures that differ by ground (wordmarks, logos).
export function use_effective_theme(): EffectiveTheme {
  const [pref] = use_theme_preference();
  const [effective, setEffective] = useState<EffectiveTheme>(() => resolve_theme(pref));
  useEffect(() => {
    setEffective(resolve_theme(pref));
    if (pref !== "system") return;
    const mq = dark_query();
    if (!mq) return;
    const onChange = () => setEffective(resolve_theme("system"));
    mq.addEventListener("change", onChange);
    return () => mq.removeEventListener("change", onChange);
  }, [pref]);
  return effective;
}
