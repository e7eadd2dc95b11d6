// The status section: the most urgent finding, the coverage, the status rows, what is sent,
// and the integration cards. Read-only; it polls its own data while shown.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { AlertTriangle, XCircle } from "lucide-react";
import * as mainApi from "../main/api";
import { AvailableRow } from "../main/UpdateRows";
import { coverage_display, status_action_key, worst_status, type StatusView, type SyncStatus } from "../status/model";
import type { UpdateInfo } from "../update/update";
import { BrowserCard, CapabilitiesCard, TelemetryCard, TerminalAgentsCard } from "./Cards";
import { HelpMarker, Pill } from "./Row";
import { relative_time } from "./model";

export const STATUS_POLL_MS = 3000;

// Polls a request at once and every period while mounted; failures keep the last answer.
export function use_poll<T>(ask: () => Promise<T>, period = STATUS_POLL_MS): T | null {
  const [value, setValue] = useState<T | null>(null);
  useEffect(() => {
    let live = true;
    const run = () =>
      ask().then(
        (v) => live && setValue(v),
        () => {},
      );
    run();
    const timer = setInterval(run, period);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [ask, period]);
  return value;
}

function InfoRow({ label, help, children }: { label: string; help: string; children: ReactNode }) {
  return (
    <div className="flex items-center justify-between gap-3 border-b border-line py-2 last:border-b-0">
      <span className="flex items-center gap-1.5 text-sm">
        {label}
        <HelpMarker label={label} helpKey={help} />
      </span>
      <span className="text-sm">{children}</span>
    </div>
  );
}

const HEALTH_TONE: Record<string, "success" | "error" | "warning"> = { healthy: "success", unhealthy: "error", stale: "warning" };
const COVERAGE_TONE: Record<string, "success" | "warning" | "gray"> = { active: "success", degraded: "warning", inactive: "gray" };

export function StatusSection() {
  const { t } = useTranslation();
  const status = use_poll<StatusView>(mainApi.get_status);
  const sync = use_poll<SyncStatus>(mainApi.get_sync_status);
  const update = use_poll<UpdateInfo>(mainApi.load_update_info);
  const focused = useRef(false);
  const finding = useRef<HTMLDivElement | null>(null);
  const worst = status ? worst_status(status, sync).worst : null;
  useEffect(() => {
    if (!worst || focused.current || !finding.current) return;
    focused.current = true;
    finding.current.scrollIntoView?.({ block: "start" });
    finding.current.focus({ preventScroll: true });
  }, [worst]);
  if (!status) return <p className="text-sm text-muted">{t("settingsDialog.status.loading")}</p>;
  const enrolled = status.enrollment.state !== "unenrolled";
  const coverage = coverage_display(status, sync);
  return (
    <div>
      {worst ? (
        <div
          id="status-finding"
          ref={finding}
          tabIndex={-1}
          role="group"
          aria-labelledby="status-finding-title"
          data-tone={worst.tone}
          className={`mb-3 flex gap-2 rounded-xl border p-3 text-sm ${worst.tone === "error" ? "border-err/40 bg-err/10" : "border-warn/40 bg-warn/10"}`}
        >
          {worst.tone === "error" ? <XCircle size={16} className="mt-0.5 shrink-0 text-err" /> : <AlertTriangle size={16} className="mt-0.5 shrink-0 text-warn" />}
          <div>
            <div id="status-finding-title" className="font-semibold">
              {t("overallStatus.items." + worst.key)}: {t(worst.state)}
            </div>
            <p className="mt-0.5 text-xs">{t(status_action_key(worst))}</p>
          </div>
        </div>
      ) : null}
      {update?.available && !update.installed && update.version ? (
        <div className="mb-3">
          <AvailableRow version={update.version} />
        </div>
      ) : null}
      <div data-testid="coverage-card" className="mb-3 flex items-center justify-between rounded-xl border border-line p-4">
        <span className="flex items-center gap-1.5 text-sm font-medium">
          {t("coverage.label")}
          <HelpMarker label={t("coverage.label")} helpKey="coverage" />
        </span>
        <span className="text-base">
          <Pill tone={COVERAGE_TONE[coverage] ?? "gray"}>{t("coverage." + coverage)}</Pill>
        </span>
      </div>
      <div className="rounded-xl border border-line px-4">
        <InfoRow label={t("health.label")} help="health">
          <Pill tone={HEALTH_TONE[status.health] ?? "warning"}>{t("health." + status.health)}</Pill>
        </InfoRow>
        <InfoRow label={t("enrollment.label")} help="enrollment">
          {t("enrollment." + status.enrollment.state)}
        </InfoRow>
        {status.enrollment.state === "enrolled-synced" ? (
          <InfoRow label={t("mode.label")} help="mode">
            {t("mode." + status.enrollment.mode)}
          </InfoRow>
        ) : null}
        <InfoRow label={t("collection.label")} help="collection">
          {t(status.consent === "granted" ? "collection.active" : "collection.inactive")}
        </InfoRow>
      </div>
      {sync ? <SyncCard sync={sync} /> : null}
      {enrolled ? (
        <>
          <TelemetryCard />
          <TerminalAgentsCard />
        </>
      ) : null}
      <BrowserCard />
      <CapabilitiesCard />
    </div>
  );
}

export function SyncCard({ sync }: { sync: SyncStatus }) {
  const { t, i18n } = useTranslation();
  if (!sync.enrolled) return null;
  const off = sync.level === "off";
  const last = off ? t("sync.notSending") : sync.last_ok_at == null ? t("sync.never") : relative_time(sync.last_ok_at, Date.now(), i18n.language);
  const row = (label: string, value: ReactNode) => (
    <div className="flex items-center justify-between gap-3 border-b border-line py-2 text-sm last:border-b-0">
      <span>{label}</span>
      <span>{value}</span>
    </div>
  );
  return (
    <section data-testid="sync-card" className="mt-4 rounded-xl border border-line p-4">
      <h3 className="flex items-center gap-1.5 text-sm font-semibold">
        {t("sync.title")}
        <HelpMarker label={t("sync.title")} helpKey="sync" />
      </h3>
      <p className="mt-0.5 text-xs text-muted">{t("sync.subtitle")}</p>
      <div className="mt-2">
        {row(t("sync.orgLevel"), <Pill tone={off ? "gray" : "success"}>{t("sync.level." + sync.level)}</Pill>)}
        {row(t("sync.enforcedLabel"), t(sync.enforced ? "sync.enforcedYes" : "sync.enforcedNo"))}
        {row(t("sync.privateLabel"), t(sync.private_use_allowed ? "sync.privateYes" : "sync.privateNo"))}
        {row(t("sync.last"), last)}
      </div>
      {!off && sync.last_error ? <p className="mt-2 text-xs text-warn">{t("sync.error")}</p> : null}
      <div className="mt-2 space-y-1 text-xs text-muted">
        {!off ? (
          <p>
            <strong>{t("sync.sentTitle")}</strong> {t("sync.sent." + sync.level)}
          </p>
        ) : null}
        <p>
          <strong>{t("sync.neverTitle")}</strong> {t("sync.never_sent")}
        </p>
        <p>{t("sync.decidedNote")}</p>
      </div>
    </section>
  );
}
