export type Platform = "windows" | "macos";

export function detect_platform(search?: string, userAgent?: string): Platform {
  const query = search ?? (typeof location !== "undefined" ? location.search : "");
  const os = new URLSearchParams(query).get("os");
  if (os === "windows" || os === "macos") return os;
  const ua = userAgent ?? (typeof navigator !== "undefined" ? navigator.userAgent : "");
  return /\bwindows\b/i.test(ua) ? "windows" : "macos";
}

// The operating system the page runs on, which texts name (the face may be another's: the
// Linux build shows the Windows face).
export type Os = "windows" | "macos" | "linux";

export function detect_os(userAgent?: string): Os {
  const ua = userAgent ?? (typeof navigator !== "undefined" ? navigator.userAgent : "");
  if (/\bwindows\b/i.test(ua)) return "windows";
  if (/\blinux\b/i.test(ua)) return "linux";
  return "macos";
}

export function is_windows(): boolean {
  return detect_platform() === "windows";
}

export interface ModifierState {
  ctrlKey: boolean;
  metaKey: boolean;
}

export function primary_modifier_pressed(e: ModifierState, platform: Platform = detect_platform()): boolean {
  return platform === "windows" ? e.ctrlKey && !e.metaKey : e.metaKey && !e.ctrlKey;
}

export function shortcut_text(key: string, language: string, platform: Platform = detect_platform()): string {
  if (platform === "windows") return (language.toLowerCase().startsWith("de") ? "Strg" : "Ctrl") + "+" + key;
  return "⌘" + key;
}
