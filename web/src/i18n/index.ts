import i18next, { type i18n } from "i18next";
import { initReactI18next } from "react-i18next";
import { detect_os, type Os, type Platform } from "../shell/platform";
import { invoke, is_in_webview } from "../shell/bridge";
import en from "./en.json";
import de from "./de.json";

export type Resource = Record<string, unknown>;
export type Language = "en" | "de";

function is_object(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

export function deep_merge(base: Resource, overrides: Resource): Resource {
  const out: Resource = { ...base };
  for (const [k, v] of Object.entries(overrides)) {
    const b = out[k];
    out[k] = is_object(v) && is_object(b) ? deep_merge(b, v) : v;
  }
  return out;
}

// Every text that names the system of the Windows face names the one the page runs on.
function name_os(resource: Resource, os: Os): Resource {
  if (os !== "linux") return resource;
  const out: Resource = {};
  for (const [k, v] of Object.entries(resource))
    out[k] = typeof v === "string" ? v.replace(/\bWindows\b/g, "Linux") : is_object(v) ? name_os(v, os) : v;
  return out;
}

export function select_platform_texts(resource: Resource, platform: Platform, os: Os = platform): Resource {
  const { windowsOverrides, ...base } = resource;
  if (platform === "windows" && is_object(windowsOverrides)) return name_os(deep_merge(base, windowsOverrides), os);
  return base;
}

export function browser_language_tag(): string {
  return typeof navigator !== "undefined" && navigator.language ? navigator.language : "en";
}

export function initial_language(tag: string = browser_language_tag()): Language {
  return tag.startsWith("de") ? "de" : "en";
}

export const resources = { en: en as Resource, de: de as Resource };

export function init_texts(platform: Platform, language: Language = initial_language(), os: Os = detect_os()): i18n {
  const instance = i18next.createInstance();
  instance.use(initReactI18next).init({
    resources: {
      en: { translation: select_platform_texts(resources.en, platform, os) },
      de: { translation: select_platform_texts(resources.de, platform, os) },
    },
    lng: language,
    fallbackLng: "en",
    ns: ["translation"],
    defaultNS: "translation",
    interpolation: { escapeValue: false },
    returnNull: false,
    initAsync: false,
  } as never);
  return instance;
}

// Keeps the main window's language equal to the agent's, asking every `period` ms.
export function follow_agent_language(layer: i18n, period = 5000): () => void {
  if (!is_in_webview()) return () => {};
  let stopped = false;
  const ask = () => {
    invoke<{ language?: unknown } | null>("get_settings", { macosLanguage: browser_language_tag() }).then(
      (view) => {
        const lang = view?.language;
        if (stopped || (lang !== "en" && lang !== "de")) return;
        if (lang !== layer.language) void layer.changeLanguage(lang);
      },
      () => {},
    );
  };
  ask();
  const timer = setInterval(ask, period);
  return () => {
    stopped = true;
    clearInterval(timer);
  };
}
