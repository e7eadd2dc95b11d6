import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import * as Tooltip from "@radix-ui/react-tooltip";
import { AlertCircle, AlertTriangle, BadgeCheck, CheckCircle2, CircleHelp, ShieldOff } from "lucide-react";
import { status_items, worst_status, type StatusView, type SyncStatus, type Tone } from "../status/model";
import { read_app_version } from "../shell/shell";

const toneText: Record<Tone, string> = { success: "text-ok", warning: "text-warn", error: "text-err" };
const toneTitle: Record<Tone, string> = { success: "member.title.ok", warning: "member.title.warning", error: "member.title.error" };

function ToneIcon({ tone }: { tone: Tone }) {
  const Icon = tone === "success" ? CheckCircle2 : tone === "warning" ? AlertTriangle : AlertCircle;
  return <Icon size={16} className={toneText[tone]} aria-hidden="true" />;
}

// `signingIn`: the sign-in card below is at work and takes room; the status figure, which
// only repeats the title's tone, gives its place so that the title and every check stay in
// view beside the card.
export function MemberView({
  status,
  sync,
  footer,
  signingIn = false,
}: {
  status: StatusView;
  sync: SyncStatus | null;
  footer: React.ReactNode;
  signingIn?: boolean;
}) {
  const { t } = useTranslation();
  const { tone } = worst_status(status, sync);
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    read_app_version().then((v) => live && setVersion(v), () => {});
    return () => {
      live = false;
    };
  }, []);
  return (
    <div className="flex min-h-0 flex-1 flex-col">
      {/* Focusable, so that the keyboard can scroll it when the sign-in card leaves it little room. */}
      <div
        tabIndex={0}
        className="flex min-h-0 flex-1 flex-col items-center overflow-y-auto px-6 pt-6 text-center outline-none focus-visible:outline-2 focus-visible:-outline-offset-2 focus-visible:outline-solid focus-visible:outline-accent"
      >
        {tone === "success" ? (
          <div className="relative flex h-[112px] w-[112px] shrink-0 items-center justify-center" data-testid="safe-figure">
            <span className="member-ring absolute inset-0 rounded-full border-2 border-ok" />
            <span className="member-ring-delayed absolute inset-0 rounded-full border-2 border-ok" />
            <span className="flex h-20 w-20 items-center justify-center rounded-full bg-ok text-white">
              <BadgeCheck size={40} />
            </span>
          </div>
        ) : signingIn ? null : (
          <div
            className={`flex h-[112px] w-[112px] shrink-0 items-center justify-center rounded-full ${tone === "error" ? "bg-err/15" : "bg-warn/15"}`}
            data-testid="status-figure"
          >
            <ShieldOff size={48} className={toneText[tone]} />
          </div>
        )}
        <h1 className={signingIn && tone !== "success" ? "text-xl font-bold" : "mt-4 text-xl font-bold"}>{t(toneTitle[tone])}</h1>
        {tone === "success" ? (
          <p className="mt-2 text-sm text-muted">{t("member.safeBody")}</p>
        ) : (
          <ul aria-label={t("member.checksLabel")} className="mt-4 w-full divide-y divide-line rounded-lg border border-line text-left">
            {status_items(status, sync).map((i) => (
              <li key={i.key} className="flex items-center gap-2 px-3 py-2 text-sm">
                <ToneIcon tone={i.tone} />
                <span className="flex-1">{t("overallStatus.items." + i.key)}</span>
                <span className="text-muted">{t(i.state)}</span>
              </li>
            ))}
          </ul>
        )}
      </div>
      {/* Outside the scrolling part: a growing sign-in card never pushes it out of view. */}
      <div className="shrink-0 px-6 pb-6 pt-6 text-center text-xs text-muted" data-testid="member-footer">
          <p className="flex items-center justify-center gap-1">
            {t("member.private")}
            <Tooltip.Root>
              <Tooltip.Trigger asChild>
                <button
                  type="button"
                  aria-label={t("member.howLink")}
                  className="-my-1.5 inline-flex h-6 w-6 items-center justify-center rounded-full"
                >
                  <CircleHelp size={13} />
                </button>
              </Tooltip.Trigger>
              <Tooltip.Portal>
                <Tooltip.Content side="top" className="max-w-64 rounded-md bg-fg px-2 py-1 text-xs text-bg">
                  {t("member.howBody")}
                </Tooltip.Content>
              </Tooltip.Portal>
            </Tooltip.Root>
          </p>
          {version !== null ? <p className="mt-1">{`v${version} · ${t("member.platform")}`}</p> : null}
      </div>
      {footer}
    </div>
  );
}
