import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import * as Menu from "@radix-ui/react-dropdown-menu";
import * as Tooltip from "@radix-ui/react-tooltip";
import {
  ArrowLeft, BadgeCheck, BookOpen, ChevronRight, CircleHelp, Eye, FileSearch, LifeBuoy, LogOut,
  MessageCircle, Monitor, Moon, Megaphone, Settings, Sun,
} from "lucide-react";
import { initials_for, type UserProfile } from "../profile/profile";
import { open_link, open_settings_window, read_app_version, site_url } from "../shell/shell";
import { is_windows, shortcut_text } from "../shell/platform";
import { use_effective_theme, use_theme_preference, type ThemePreference } from "../shell/theme";
import type { StatusItem, Tone } from "../status/model";
import { toneColour } from "./common";

export function status_tooltip(worst: StatusItem | null, t: (k: string, o?: Record<string, unknown>) => string): string {
  if (!worst) return t("overallStatus.ok");
  return t("overallStatus.tooltip", { label: t("overallStatus.items." + worst.key), state: t(worst.state) });
}

function Dot({ tone }: { tone: Tone }) {
  return <span data-tone={tone} className={`absolute -right-0.5 -top-0.5 h-2.5 w-2.5 rounded-full ring-2 ring-bg ${toneColour[tone]}`} />;
}

export function StatusButton({ tone, worst }: { tone: Tone; worst: StatusItem | null }) {
  const { t } = useTranslation();
  const text = status_tooltip(worst, t);
  return (
    <Tooltip.Root>
      <Tooltip.Trigger asChild>
        <button
          type="button"
          aria-label={`${t("overallStatus.label")}: ${text}`}
          onClick={() => open_settings_window("status")}
          className="relative flex h-8 w-8 items-center justify-center rounded-full border border-line"
        >
          <BadgeCheck size={16} />
          <Dot tone={tone} />
        </button>
      </Tooltip.Trigger>
      <Tooltip.Portal>
        <Tooltip.Content side="bottom" className="rounded-md bg-fg px-2 py-1 text-xs text-bg">
          {text}
        </Tooltip.Content>
      </Tooltip.Portal>
    </Tooltip.Root>
  );
}

function Avatar({ profile, initials, size = 32 }: { profile: UserProfile | null; initials: string; size?: number }) {
  const [failed, setFailed] = useState(false);
  useEffect(() => setFailed(false), [profile?.avatarUrl]);
  const style = { width: size, height: size };
  if (profile?.avatarUrl && !failed)
    return <img src={profile.avatarUrl} alt="" style={style} className="rounded-full object-cover" onError={() => setFailed(true)} />;
  return (
    <span
      style={style}
      aria-hidden="true"
      className="flex items-center justify-center rounded-full bg-accent text-xs font-semibold text-accent-fg"
    >
      {initials}
    </span>
  );
}

const item = "flex cursor-default select-none items-center gap-2 rounded-md px-2 py-1.5 text-sm outline-none data-[highlighted]:bg-surface-2 data-[disabled]:opacity-60";
const panel = "z-50 rounded-lg border border-line bg-bg p-1 shadow-lg";

const SUPPORT = [
  { id: "helpCenter", path: "/help/", link: "account-help-center", Icon: LifeBuoy },
  { id: "guides", path: "/guides/", link: "account-guides", Icon: BookOpen },
  { id: "glossary", path: "/glossary/", link: "account-glossary", Icon: FileSearch },
  { id: "contact", path: "/contact/", link: "account-contact", Icon: MessageCircle },
] as const;

const THEMES: { id: ThemePreference; Icon: typeof Sun }[] = [
  { id: "system", Icon: Monitor },
  { id: "light", Icon: Sun },
  { id: "dark", Icon: Moon },
];

export function AccountMenu({
  profile, admin, viewingAsMember, onViewAsMember, tone,
}: {
  profile: UserProfile | null;
  admin: boolean;
  viewingAsMember: boolean;
  onViewAsMember: (on: boolean) => void;
  tone: Tone | null;
}) {
  const { t, i18n } = useTranslation();
  const [pref, choose] = use_theme_preference();
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    read_app_version().then((v) => live && setVersion(v), () => {});
    return () => {
      live = false;
    };
  }, []);
  const display = profile?.fullName || profile?.org || t("account.profileFallback");
  const initials = initials_for(profile?.fullName, profile?.email, profile?.org) || [...display].slice(0, 2).join("").toUpperCase();
  const lang = profile?.locale ?? i18n.language;
  const go = (path: string, linkId: string) => open_link(site_url(path, lang), linkId);
  return (
    <Menu.Root>
      <Menu.Trigger asChild>
        <button type="button" className="relative rounded-full">
          <span className="sr-only">{t("account.menu")}</span>
          <Avatar profile={profile} initials={initials} />
          {tone ? <Dot tone={tone} /> : null}
        </button>
      </Menu.Trigger>
      <Menu.Portal>
        <Menu.Content align="end" sideOffset={6} className={`${panel} w-[240px]`}>
          <div className="flex items-center gap-2 px-2 py-2">
            <Avatar profile={profile} initials={initials} size={36} />
            <div className="min-w-0">
              <div className="truncate text-sm font-semibold">{display}</div>
              <div className="truncate text-xs text-muted">{profile?.email}</div>
            </div>
          </div>
          <Menu.Item className={item} onSelect={() => open_settings_window()}>
            <Settings size={15} />
            <span className="flex-1">{t("account.settings")}</span>
            <span className="text-xs text-muted">{shortcut_text(",", i18n.language)}</span>
          </Menu.Item>
          <Menu.Sub>
            <Menu.SubTrigger className={item}>
              <Moon size={15} />
              <span className="flex-1">{t("account.darkMode")}</span>
              <ChevronRight size={14} />
            </Menu.SubTrigger>
            <Menu.Portal>
              <Menu.SubContent className={`${panel} w-44`} aria-label={t("account.theme.label")}>
                <Menu.Label className="px-2 py-1 text-xs text-muted">{t("account.theme.label")}</Menu.Label>
                <Menu.RadioGroup value={pref} onValueChange={(v) => choose(v as ThemePreference)}>
                  {THEMES.map(({ id, Icon }) => (
                    <Menu.RadioItem key={id} value={id} className={`${item} data-[state=checked]:font-semibold`}>
                      <Icon size={15} />
                      {t("account.theme." + id)}
                    </Menu.RadioItem>
                  ))}
                </Menu.RadioGroup>
              </Menu.SubContent>
            </Menu.Portal>
          </Menu.Sub>
          {admin && !viewingAsMember ? (
            <Menu.Item className={item} onSelect={() => onViewAsMember(true)}>
              <Eye size={15} />
              {t("account.viewAsMember")}
            </Menu.Item>
          ) : null}
          {admin && viewingAsMember ? (
            <Menu.Item className={item} onSelect={() => onViewAsMember(false)}>
              <ArrowLeft size={15} />
              {t("account.backToAdmin")}
            </Menu.Item>
          ) : null}
          <Menu.Separator className="my-1 h-px bg-line" />
          <Menu.Item className={item} onSelect={() => go("/changelog/", "account-changelog")}>
            <Megaphone size={15} />
            {t("account.changelog")}
          </Menu.Item>
          <Menu.Sub>
            <Menu.SubTrigger className={item}>
              <CircleHelp size={15} />
              <span className="flex-1">{t("account.support")}</span>
              <ChevronRight size={14} />
            </Menu.SubTrigger>
            <Menu.Portal>
              <Menu.SubContent className={`${panel} w-52`}>
                {SUPPORT.map(({ id, path, link, Icon }) => (
                  <Menu.Item key={id} className={item} onSelect={() => go(path, link)}>
                    <Icon size={15} />
                    {t("account." + id)}
                  </Menu.Item>
                ))}
              </Menu.SubContent>
            </Menu.Portal>
          </Menu.Sub>
          <Menu.Separator className="my-1 h-px bg-line" />
          <Menu.Item className={item} disabled>
            <LogOut size={15} />
            <span>
              <span className="block">{t("account.signOut")}</span>
              <span className="block text-xs text-muted">
                {profile?.org ? t("account.managedBy", { org: profile.org }) : t("account.managedByOrg")}
              </span>
            </span>
          </Menu.Item>
          <div className="mt-1 flex justify-between border-t border-line px-2 pt-1.5 text-[11px] text-muted">
            <span>{t("account.footer")}</span>
            {version !== null ? <span data-testid="app-version">{"v" + version}</span> : null}
          </div>
        </Menu.Content>
      </Menu.Portal>
    </Menu.Root>
  );
}

export function Header({ children }: { children: React.ReactNode }) {
  const theme = use_effective_theme();
  const src = theme === "dark" ? "/assets/morvenet-wordmark-on-dark-Cls6C6-J.svg" : "/assets/morvenet-wordmark-on-light-C_tmULzH.svg";
  return (
    <header data-drag-region className={`flex items-center justify-between px-5 pb-3 ${is_windows() ? "pt-5" : "pt-2"}`}>
      <img src={src} alt="Morvenet" className="h-6" />
      <div className="flex items-center gap-2">{children}</div>
    </header>
  );
}
