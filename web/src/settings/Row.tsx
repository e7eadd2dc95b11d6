// The setting row every section draws, with its provenance chip, lock and pending marks, and
// the row controls.
import { useState, type KeyboardEvent, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import * as Tooltip from "@radix-ui/react-tooltip";
import { Info, Lock } from "lucide-react";
import type { UserProfile } from "../profile/profile";
import { entry_of, type SettingsView } from "./model";

export type Provenance = "org" | "account" | "device" | "mac";

export interface SectionProps {
  view: SettingsView;
  profile: UserProfile | null;
  set: (key: string, value: unknown) => void;
  setLanguage: (choice: string) => void;
}

export function org_name(profile: UserProfile | null): string | null {
  return profile && profile.org !== "" ? profile.org : null;
}

export function ProvenanceChip({ provenance, org, locked }: { provenance: Provenance; org: string | null; locked: boolean }) {
  const { t } = useTranslation();
  const text =
    provenance === "org"
      ? t("settingsDialog.provenance.org", { org: org ?? t("settingsDialog.provenance.yourOrg") })
      : t("settingsDialog.provenance." + provenance);
  const colours = provenance === "org" ? "bg-warn/15 text-warn-strong" : "bg-surface-2 text-muted";
  return (
    <span data-testid="provenance" className={`pill inline-flex items-center gap-1 ${colours}`}>
      {locked ? <Lock size={10} aria-hidden="true" data-testid="lock-icon" /> : null}
      {text}
    </span>
  );
}

export function HelpMarker({ label, helpKey }: { label: string; helpKey: string }) {
  const { t } = useTranslation();
  return (
    <Tooltip.Root>
      <Tooltip.Trigger asChild>
        <button
          type="button"
          aria-label={t("help.ariaLabel", { label })}
          className="-my-1.5 inline-flex h-6 w-6 shrink-0 items-center justify-center rounded-full text-muted"
        >
          <Info size={13} />
        </button>
      </Tooltip.Trigger>
      <Tooltip.Portal>
        <Tooltip.Content side="bottom" className="z-50 max-w-72 rounded-md bg-fg px-2 py-1 text-xs text-bg">
          {t("help." + helpKey)}
        </Tooltip.Content>
      </Tooltip.Portal>
    </Tooltip.Root>
  );
}

interface RowProps {
  label: string;
  help?: string;
  provenance?: Provenance | null;
  org?: string | null;
  locked?: boolean;
  pending?: boolean;
  chip?: string;
  info?: ReactNode;
  children?: ReactNode;
}

export function SettingRow({ label, help, provenance, org = null, locked = false, pending = false, chip, info, children }: RowProps) {
  const { t } = useTranslation();
  const effective = locked ? "org" : (provenance ?? null);
  return (
    <div
      data-testid="setting-row"
      data-locked={locked ? "true" : undefined}
      className="flex items-start gap-4 border-b border-line py-3 last:border-b-0"
    >
      <div className="min-w-0 flex-1">
        <div className="flex flex-wrap items-center gap-1.5 text-sm font-medium">
          <span>{label}</span>
          {info}
          {effective ? <ProvenanceChip provenance={effective} org={org} locked={locked} /> : null}
          {chip ? <span className="pill bg-accent text-accent-fg">{chip}</span> : null}
          {pending ? (
            <span
              role="img"
              aria-label={t("settingsDialog.pending")}
              title={t("settingsDialog.pending")}
              className="inline-block h-2 w-2 rounded-full bg-warn"
            />
          ) : null}
        </div>
        {help ? <p className="mt-0.5 text-xs text-muted">{help}</p> : null}
        {locked ? <p className="mt-0.5 text-xs text-warn">{t("settingsDialog.lockedHint")}</p> : null}
      </div>
      <div className="shrink-0">{children}</div>
    </div>
  );
}

export function Switch({ label, checked, disabled = false, onChange }: { label: string; checked: boolean; disabled?: boolean; onChange: (v: boolean) => void }) {
  return (
    <button
      type="button"
      role="switch"
      aria-label={label}
      aria-checked={checked}
      disabled={disabled}
      onClick={() => onChange(!checked)}
      className={`relative inline-flex h-5 w-9 items-center rounded-full transition-colors ${checked ? "bg-accent" : "bg-line"} ${disabled ? "cursor-not-allowed opacity-50" : ""}`}
    >
      <span className={`inline-block h-4 w-4 rounded-full bg-bg shadow transition-transform ${checked ? "translate-x-4.5" : "translate-x-0.5"}`} />
    </button>
  );
}

export function Select({ label, value, options, disabled = false, wide = false, onChange }: {
  label: string;
  value: string;
  options: { value: string; label: string }[];
  disabled?: boolean;
  wide?: boolean;
  onChange?: (v: string) => void;
}) {
  return (
    <select
      aria-label={label}
      value={value}
      disabled={disabled}
      onChange={(e) => onChange?.(e.target.value)}
      className={`${wide ? "w-auto" : "w-44"} rounded-md border border-line bg-bg px-2 py-1 text-sm disabled:cursor-not-allowed disabled:opacity-50`}
    >
      {options.map((o) => (
        <option key={o.value} value={o.value}>
          {o.label}
        </option>
      ))}
    </select>
  );
}

export function TextField({ label, value, maxLength, disabled = false, onCommit }: {
  label: string;
  value: string;
  maxLength: number;
  disabled?: boolean;
  onCommit: (text: string) => void;
}) {
  const [edit, setEdit] = useState<string | null>(null);
  const leave = () => {
    if (edit === null) return;
    const text = edit.trim();
    setEdit(null);
    if (text !== "" && text !== value) onCommit(text);
  };
  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") {
      e.preventDefault();
      e.stopPropagation();
      e.currentTarget.blur();
    } else if (e.key === "Escape" && edit !== null) {
      e.preventDefault();
      e.stopPropagation();
      setEdit(null);
    }
  };
  return (
    <input
      type="text"
      aria-label={label}
      value={edit ?? value}
      maxLength={maxLength}
      disabled={disabled}
      onChange={(e) => setEdit(e.target.value)}
      onBlur={leave}
      onKeyDown={onKeyDown}
      className="w-56 rounded-md border border-line bg-bg px-2 py-1 text-sm disabled:cursor-not-allowed disabled:opacity-50"
    />
  );
}

export function Segmented({ label, value, options, onChange }: {
  label: string;
  value: string;
  options: { value: string; label: string }[];
  onChange: (v: string) => void;
}) {
  return (
    <div role="radiogroup" aria-label={label} className="inline-flex rounded-lg bg-surface-2 p-0.5">
      {options.map((o) => (
        <button
          key={o.value}
          type="button"
          role="radio"
          aria-checked={o.value === value}
          onClick={() => onChange(o.value)}
          className={`rounded-md px-2.5 py-1 text-xs font-medium ${o.value === value ? "bg-bg shadow" : "text-muted"}`}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}

export function ActionButton({ children, tone = "default", disabled = false, onClick }: {
  children: ReactNode;
  tone?: "default" | "danger";
  disabled?: boolean;
  onClick?: () => void;
}) {
  return (
    <button
      type="button"
      disabled={disabled}
      onClick={onClick}
      className={`btn-secondary disabled:cursor-not-allowed disabled:opacity-50 ${tone === "danger" ? "text-err" : ""}`}
    >
      {children}
    </button>
  );
}

// A row of one boolean setting.
export function SwitchRow({ props, settingKey, label, help, chip, provenance = "account" }: {
  props: SectionProps;
  settingKey: string;
  label: string;
  help: string;
  chip?: string;
  provenance?: Provenance;
}) {
  const entry = entry_of(props.view, settingKey);
  return (
    <SettingRow label={label} help={help} chip={chip} provenance={provenance} org={org_name(props.profile)} locked={entry.locked} pending={entry.pending}>
      <Switch label={label} checked={entry.value === true} disabled={entry.locked} onChange={(v) => props.set(settingKey, v)} />
    </SettingRow>
  );
}

export function ValueText({ children }: { children: ReactNode }) {
  return <span className="text-sm text-muted">{children}</span>;
}

export function Pill({ tone, children }: { tone: "success" | "warning" | "error" | "gray"; children: ReactNode }) {
  const colours = { success: "bg-ok/15 text-ok-strong", warning: "bg-warn/15 text-warn-strong", error: "bg-err/15 text-err-strong", gray: "bg-surface-2 text-muted" }[tone];
  return <span className={`pill ${colours}`}>{children}</span>;
}

export function Card({ title, subtitle, children, testId }: { title: ReactNode; subtitle?: string; children: ReactNode; testId?: string }) {
  return (
    <section data-testid={testId} className="mt-4 rounded-xl border border-line p-4">
      <h3 className="flex items-center gap-1.5 text-sm font-semibold">{title}</h3>
      {subtitle ? <p className="mt-0.5 text-xs text-muted">{subtitle}</p> : null}
      <div className="mt-2">{children}</div>
    </section>
  );
}
