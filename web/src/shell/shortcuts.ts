import { useEffect } from "react";
import { primary_modifier_pressed } from "./platform";
import { close_settings_window, open_settings_window } from "./shell";

export interface KeyLike {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  defaultPrevented?: boolean;
  preventDefault(): void;
}

// The settings shortcut both window pages carry: primary modifier and ",", no Alt, no Shift.
export function handle_settings_shortcut(e: KeyLike): boolean {
  if (e.key === "," && primary_modifier_pressed(e) && !e.altKey && !e.shiftKey) {
    e.preventDefault();
    open_settings_window();
    return true;
  }
  return false;
}

// The settings window's close keys: primary modifier and w (Shift allowed), or an Escape
// nothing else has handled.
export function handle_close_shortcut(e: KeyLike): boolean {
  const closeKey = (e.key === "w" || e.key === "W") && primary_modifier_pressed(e) && !e.altKey;
  if (closeKey || (e.key === "Escape" && !e.defaultPrevented)) {
    e.preventDefault();
    close_settings_window();
    return true;
  }
  return false;
}

export function use_settings_shortcut(): void {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      handle_settings_shortcut(e);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
}
