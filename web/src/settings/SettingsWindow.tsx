import { useEffect } from "react";
import { useTranslation } from "react-i18next";
import { handle_close_shortcut, handle_settings_shortcut } from "../shell/shortcuts";
import { set_settings_window_title } from "../shell/shell";

// The settings window's frame: its title and keys. The sections are built on this page.
export function SettingsWindow() {
  const { t } = useTranslation();
  useEffect(() => {
    set_settings_window_title(t("settingsDialog.windowTitle"));
  }, [t]);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!handle_settings_shortcut(e)) handle_close_shortcut(e);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
  return (
    <div className="flex h-full">
      <aside className="w-48 border-r border-line p-4">
        <h1 className="text-sm font-bold">{t("settingsDialog.title")}</h1>
      </aside>
      <main className="flex-1 p-6 text-sm text-muted">{t("settingsDialog.status.loading")}</main>
    </div>
  );
}
