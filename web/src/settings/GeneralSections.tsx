// The sections that edit the settings document directly: general, account and notifications.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { is_in_webview, invoke } from "../shell/bridge";
import { is_windows } from "../shell/platform";
import { use_theme_preference, type ThemePreference } from "../shell/theme";
import { initials_for } from "../profile/profile";
import { entry_of, language_choice, text_of } from "./model";
import * as api from "./api";
import { ActionButton, HelpMarker, Segmented, Select, SettingRow, Switch, SwitchRow, TextField, org_name, type SectionProps } from "./Row";

export const DEVICE_NAME_MAX = 64;

export function GeneralSection(props: SectionProps) {
  const { t } = useTranslation();
  const [theme, chooseTheme] = use_theme_preference();
  const windows = is_windows();
  const locale = entry_of(props.view, "locale");
  const localeExplicit = entry_of(props.view, "locale_explicit");
  return (
    <div>
      <SettingRow
        label={t("settingsDialog.general.language")}
        help={t("settingsDialog.general.languageHelp")}
        provenance="account"
        pending={locale.pending || localeExplicit.pending}
      >
        <Select
          label={t("settingsDialog.general.language")}
          value={language_choice(props.view)}
          options={[
            { value: "system", label: t("settingsDialog.general.langSystem") },
            { value: "en", label: "English" },
            { value: "de", label: "Deutsch" },
          ]}
          onChange={props.setLanguage}
        />
      </SettingRow>
      <SettingRow label={t("settingsDialog.general.appearance")} help={t("settingsDialog.general.appearanceHelp")} provenance="mac">
        <Segmented
          label={t("settingsDialog.general.appearance")}
          value={theme}
          options={(["system", "light", "dark"] as const).map((v) => ({ value: v, label: t("account.theme." + v) }))}
          onChange={(v) => chooseTheme(v as ThemePreference)}
        />
      </SettingRow>
      <SwitchRow
        props={props}
        settingKey="launch_at_login"
        provenance="mac"
        label={t("settingsDialog.general.launchAtLogin")}
        help={t("settingsDialog.general.launchAtLoginHelp")}
      />
      {windows ? null : (
        <>
          <SwitchRow
            props={props}
            settingKey="menu_bar_icon"
            provenance="mac"
            label={t("settingsDialog.general.menuBarIcon")}
            help={t("settingsDialog.general.menuBarIconHelp")}
          />
          <DockRow iconShown={entry_of(props.view, "menu_bar_icon").value === true} />
        </>
      )}
    </div>
  );
}

function DockRow({ iconShown }: { iconShown: boolean }) {
  const { t } = useTranslation();
  const [stored, setStored] = useState(true);
  useEffect(() => {
    if (!is_in_webview()) return;
    let live = true;
    invoke<{ stored?: unknown }>("get_show_in_dock").then(
      (a) => live && typeof a?.stored === "boolean" && setStored(a.stored),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);
  const change = (v: boolean) => {
    setStored(v);
    if (!is_in_webview()) return;
    void invoke<{ stored?: unknown }>("set_show_in_dock", { value: v }).then((a) => {
      if (typeof a?.stored === "boolean") setStored(a.stored);
    });
  };
  const label = t("settingsDialog.general.showInDock");
  return (
    <SettingRow
      label={label}
      provenance="mac"
      help={t(iconShown ? "settingsDialog.general.showInDockHelp" : "settingsDialog.general.showInDockForced")}
    >
      <Switch label={label} checked={iconShown ? stored : true} disabled={!iconShown} onChange={change} />
    </SettingRow>
  );
}

export function AccountSection(props: SectionProps) {
  const { t } = useTranslation();
  const name = entry_of(props.view, "display_name");
  const ownership = entry_of(props.view, "ownership");
  const org = org_name(props.profile);
  const ownershipLabel = t("settingsDialog.account.ownership");
  const chooseOwnership = (v: string) => {
    props.set("ownership", v);
    void api.set_device_ownership(v === "personal");
  };
  return (
    <div>
      <ProfileCard props={props} />
      <SettingRow
        label={t("settingsDialog.account.deviceName")}
        help={t("settingsDialog.account.deviceNameHelp")}
        provenance="device"
        org={org}
        locked={name.locked}
        pending={name.pending}
      >
        <TextField
          label={t("settingsDialog.account.deviceName")}
          value={text_of(props.view, "display_name")}
          maxLength={DEVICE_NAME_MAX}
          disabled={name.locked}
          onCommit={(text) => props.set("display_name", text)}
        />
      </SettingRow>
      <SettingRow
        label={ownershipLabel}
        info={<HelpMarker label={ownershipLabel} helpKey="ownership" />}
        help={t("settingsDialog.account.ownershipHelp")}
        provenance="device"
        org={org}
        locked={ownership.locked}
        pending={ownership.pending}
      >
        <Select
          label={ownershipLabel}
          wide
          value={text_of(props.view, "ownership") || "corporate"}
          disabled={ownership.locked}
          options={[
            { value: "corporate", label: t("ownership.corporate") },
            { value: "personal", label: t("ownership.personal") },
          ]}
          onChange={chooseOwnership}
        />
      </SettingRow>
      <SettingRow
        label={t("account.signOut")}
        provenance="org"
        org={org}
        help={org ? t("account.managedByOrg", { org }) : t("settingsDialog.account.managedByYourOrg")}
      >
        <ActionButton disabled>{t("account.signOut")}</ActionButton>
      </SettingRow>
    </div>
  );
}

function ProfileCard({ props }: { props: SectionProps }) {
  const { t } = useTranslation();
  const p = props.profile;
  const shown = p?.fullName || p?.org || t("account.profileFallback");
  const initials = initials_for(p?.fullName, p?.email, p?.org) || [...shown].slice(0, 2).join("").toUpperCase();
  return (
    <div data-testid="profile-card" className="mb-2 flex items-center gap-3 rounded-xl border border-line p-3">
      {p?.avatarUrl ? (
        <img src={p.avatarUrl} alt="" className="h-10 w-10 rounded-full object-cover" />
      ) : (
        <span data-testid="profile-initials" className="flex h-10 w-10 items-center justify-center rounded-full bg-surface-2 text-sm font-semibold">
          {initials}
        </span>
      )}
      <div className="min-w-0">
        <div className="truncate text-sm font-semibold">{shown}</div>
        <div data-testid="profile-email" className="truncate text-xs text-muted">{p?.email ?? ""}</div>
      </div>
    </div>
  );
}

export function NotificationsSection(props: SectionProps) {
  const { t } = useTranslation();
  return (
    <div>
      {(["block", "warn", "update"] as const).map((k) => (
        <SwitchRow
          key={k}
          props={props}
          settingKey={"notify_" + k}
          label={t("settingsDialog.notifications." + k)}
          help={t("settingsDialog.notifications." + k + "Help")}
        />
      ))}
    </div>
  );
}
