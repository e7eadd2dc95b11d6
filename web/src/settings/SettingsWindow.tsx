// The settings window page: the sidebar with its seven sections, the selected section's
// panel, the refusal toasts, the window title and the close keys.
import { useEffect, useState, type ComponentType } from "react";
import { useTranslation } from "react-i18next";
import * as Tabs from "@radix-ui/react-tabs";
import * as Tooltip from "@radix-ui/react-tooltip";
import { Activity, Bell, Lock, RefreshCw, Settings2, SlidersHorizontal, User, X } from "lucide-react";
import { handle_close_shortcut, handle_settings_shortcut } from "../shell/shortcuts";
import { close_settings_window, on_settings_section, set_settings_window_title } from "../shell/shell";
import { ErrorBoundary } from "../shell/ErrorBoundary";
import { TitleBarStrip } from "../shell/TitleBarStrip";
import { load_profile } from "../main/api";
import type { UserProfile } from "../profile/profile";
import { SECTION_IDS, initial_section, is_section, store_section, stored_section, toast_text, type SectionId, type Toast } from "./model";
import { use_settings_store } from "./store";
import type { SectionProps } from "./Row";
import { AccountSection, GeneralSection, NotificationsSection } from "./GeneralSections";
import { StatusSection } from "./StatusSection";
import { AdvancedSection, PrivacySection, UpdatesSection } from "./SystemSections";

const ICONS: Record<SectionId, ComponentType<{ size?: number; className?: string }>> = {
  general: Settings2, status: Activity, account: User, privacy: Lock,
  notifications: Bell, updates: RefreshCw, advanced: SlidersHorizontal,
};

const SECTIONS: Record<SectionId, ComponentType<SectionProps>> = {
  general: GeneralSection,
  status: () => <StatusSection />,
  account: AccountSection,
  privacy: PrivacySection,
  notifications: NotificationsSection,
  updates: UpdatesSection,
  advanced: AdvancedSection,
};

export function SettingsWindow() {
  const { t, i18n } = useTranslation();
  const [section, setSection] = useState<SectionId>(() => initial_section(location.search, stored_section));
  const [profile, setProfile] = useState<UserProfile | null>(null);
  const { view, toasts, set, setLanguage, dismiss } = use_settings_store();

  const select = (id: string) => {
    if (!is_section(id)) return;
    setSection(id);
    store_section(id);
  };

  useEffect(() => {
    let live = true;
    load_profile().then(
      (p) => live && setProfile(p),
      () => {},
    );
    const stop = on_settings_section((p) => {
      if (live && is_section(p)) {
        setSection(p);
        store_section(p);
      }
    });
    return () => {
      live = false;
      stop();
    };
  }, []);

  const viewLanguage = view?.language;
  useEffect(() => {
    if ((viewLanguage === "en" || viewLanguage === "de") && viewLanguage !== i18n.language) void i18n.changeLanguage(viewLanguage);
  }, [viewLanguage, i18n]);

  useEffect(() => {
    document.title = t("settingsDialog.title");
    set_settings_window_title(t("settingsDialog.windowTitle"));
  }, [t, i18n.language, viewLanguage]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!handle_settings_shortcut(e)) handle_close_shortcut(e);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  return (
    <Tooltip.Provider delayDuration={300}>
      <Tabs.Root
        orientation="vertical"
        value={section}
        onValueChange={select}
        className="flex h-full bg-bg text-fg"
      >
        <aside className="flex w-60 shrink-0 flex-col border-r border-line bg-surface-2">
          <TitleBarStrip />
          <h1 className="px-4 pb-2 pt-4 font-display text-base font-bold">{t("settingsDialog.title")}</h1>
          <Tabs.List aria-label={t("settingsDialog.sectionsLabel")} className="flex flex-1 flex-col gap-0.5 px-2">
            {SECTION_IDS.map((id) => {
              const Icon = ICONS[id];
              return (
                <Tabs.Trigger
                  key={id}
                  value={id}
                  className="flex items-center gap-2 whitespace-nowrap rounded-md px-2.5 py-1.5 text-left text-sm text-muted data-[state=active]:bg-bg data-[state=active]:font-medium data-[state=active]:text-fg"
                >
                  <Icon size={15} className="shrink-0" />
                  {t("settingsDialog.sections." + id)}
                </Tabs.Trigger>
              );
            })}
          </Tabs.List>
          <div className="p-3">
            <button type="button" className="btn-tertiary w-full justify-center" onClick={() => close_settings_window()}>
              <X size={13} />
              {t("settingsDialog.close")}
            </button>
          </div>
        </aside>
        <main className="flex min-w-0 flex-1 flex-col">
          <TitleBarStrip />
          <div className="flex-1 overflow-y-auto">
            {SECTION_IDS.map((id) => {
              const Section = SECTIONS[id];
              return (
                <Tabs.Content
                  key={id}
                  value={id}
                  className="px-6 py-5 outline-none focus-visible:outline-2 focus-visible:-outline-offset-2 focus-visible:outline-solid focus-visible:outline-accent"
                >
                  <h2 className="mb-3 text-lg font-semibold">{t("settingsDialog.sections." + id)}</h2>
                  {view ? (
                    <ErrorBoundary variant="section" scope={"settings-section:" + id}>
                      <Section view={view} profile={profile} set={set} setLanguage={setLanguage} />
                    </ErrorBoundary>
                  ) : null}
                </Tabs.Content>
              );
            })}
          </div>
        </main>
      </Tabs.Root>
      <Toasts toasts={toasts} onDismiss={dismiss} />
    </Tooltip.Provider>
  );
}

function Toasts({ toasts, onDismiss }: { toasts: Toast[]; onDismiss: (id: number) => void }) {
  const { t, i18n } = useTranslation();
  return (
    <div aria-live="polite" role="status" className="pointer-events-none fixed bottom-4 right-4 z-50 flex w-80 flex-col gap-2">
      {toasts.map((toast) => (
        <div
          key={toast.id}
          data-testid="toast"
          className="pointer-events-auto flex items-start gap-2 rounded-lg border border-line bg-bg p-3 text-sm shadow-lg"
        >
          <p className="flex-1">{toast_text(t, i18n, toast)}</p>
          <button type="button" className="btn-tertiary" onClick={() => onDismiss(toast.id)}>
            {t("settingsDialog.toast.dismiss")}
          </button>
        </div>
      ))}
    </div>
  );
}
