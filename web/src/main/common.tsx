import { Info } from "lucide-react";
import * as Tooltip from "@radix-ui/react-tooltip";
import { useTranslation } from "react-i18next";
import type { LogoPair } from "../logos/logo";
import { use_effective_theme } from "../shell/theme";
import { row_initials } from "./inventory";

export function Initials({ title }: { title: string }) {
  return (
    <span
      aria-hidden="true"
      data-testid="initials"
      className="flex h-8 w-8 shrink-0 items-center justify-center rounded-lg bg-surface-2 text-xs font-semibold text-muted"
    >
      {row_initials(title)}
    </span>
  );
}

export function LogoChip({ logo, title }: { logo: LogoPair | null; title: string }) {
  const theme = use_effective_theme();
  const file = logo ? (theme === "dark" ? logo.dark : logo.light) : null;
  if (!file) return <Initials title={title} />;
  const chip = theme === "dark" ? "bg-[#1f1f1f] ring-white/20" : "bg-white ring-black/15";
  return (
    <span className={`flex h-8 w-8 shrink-0 items-center justify-center rounded-lg ring-1 ${chip}`}>
      <img src={file} alt="" className="h-6 w-6 object-contain" />
    </span>
  );
}

export function SectionHeading({ title, help, count }: { title: string; help: string; count?: number }) {
  const { t } = useTranslation();
  return (
    <div className="mb-2 mt-4 flex items-center gap-1.5 text-xs font-bold">
      <span>
        {title}
        {count !== undefined ? ` · ${count}` : ""}
      </span>
      <Tooltip.Root>
        <Tooltip.Trigger asChild>
          <button type="button" aria-label={t("help.ariaLabel", { label: title })} className="text-muted">
            <Info size={13} />
          </button>
        </Tooltip.Trigger>
        <Tooltip.Portal>
          <Tooltip.Content side="bottom" className="max-w-64 rounded-md bg-fg px-2 py-1 text-xs text-bg">
            {t("help." + help)}
          </Tooltip.Content>
        </Tooltip.Portal>
      </Tooltip.Root>
    </div>
  );
}

export function EmptyBox({ text, note }: { text: string; note?: string }) {
  return (
    <div className="rounded-lg border border-dashed border-line p-4 text-center text-sm text-muted">
      <p>{text}</p>
      {note ? <p className="mt-2 text-xs">{note}</p> : null}
    </div>
  );
}

export function Row({ logo, title, second, pill }: { logo: React.ReactNode; title: string; second?: string; pill?: React.ReactNode }) {
  return (
    <li className="flex items-center gap-3 py-2">
      {logo}
      <div className="min-w-0 flex-1">
        <div className="truncate text-sm font-medium">{title}</div>
        {second ? <div className="truncate text-xs text-muted">{second}</div> : null}
      </div>
      {pill}
    </li>
  );
}

export const toneColour = { success: "bg-ok", warning: "bg-warn", error: "bg-err" } as const;
