// The integration cards of the status section: managed telemetry of the AI tools, the
// terminal agents, the browser connection and the functions this platform lacks. Each card
// asks once when it is built and hides itself when it has nothing to show.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import type { TFunction } from "i18next";
import { Loader2 } from "lucide-react";
import { logo_for } from "../logos/logo";
import { LogoChip } from "../main/common";
import * as api from "./api";
import { Card, Pill } from "./Row";

// The answer of a command asked once; undefined until it comes, null after a failure.
function use_once<T>(ask: () => Promise<unknown>, read: (answer: unknown) => T): T | null | undefined {
  const [value, setValue] = useState<T | null | undefined>(undefined);
  useEffect(() => {
    let live = true;
    ask().then(
      (a) => live && setValue(read(a)),
      () => live && setValue(null),
    );
    return () => {
      live = false;
    };
  }, []); // asked once per build of the card
  return value;
}

function text_or_id(t: TFunction, key: string, id: string): string {
  return t(key, { defaultValue: id });
}

export interface TelemetryEntry {
  runtime: string;
  path: string;
  state: string;
  detail?: string | null;
}

function telemetry_list(a: unknown): TelemetryEntry[] {
  return Array.isArray(a) ? a.filter((e): e is TelemetryEntry => typeof e === "object" && e !== null) : [];
}

const TELEMETRY_TONE: Record<string, "success" | "warning" | "error" | "gray"> = {
  applied: "success", pending: "warning", needs_admin: "warning", conflict: "error",
};

export function TelemetryCard() {
  const { t } = useTranslation();
  const answer = use_once(api.get_managed_telemetry, telemetry_list);
  const [list, setList] = useState<TelemetryEntry[] | null>(null);
  const [busy, setBusy] = useState(false);
  const [cancelled, setCancelled] = useState(false);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);
  const entries = (list ?? answer ?? []).filter((e) => e.state !== "not_installed" && e.state !== "inactive");
  if (entries.length === 0) return null;
  const apply = async () => {
    setCancelled(false);
    setBusy(true);
    try {
      const a = (await api.apply_managed_telemetry()) as { statuses?: unknown; cancelled?: unknown } | null;
      if (live.current && a && typeof a === "object") {
        if (Array.isArray(a.statuses)) setList(telemetry_list(a.statuses));
        setCancelled(a.cancelled === true);
      }
    } finally {
      if (live.current) setBusy(false);
    }
  };
  const pending = entries.some((e) => e.state === "pending");
  return (
    <Card testId="telemetry-card" title={t("telemetry.title")} subtitle={t("telemetry.subtitle")}>
      <ul>
        {entries.map((e, i) => (
          <li key={e.runtime + i} className="flex items-start justify-between gap-3 py-1.5 text-sm">
            <span>{text_or_id(t, "telemetry.runtime." + e.runtime, e.runtime)}</span>
            <span className="flex flex-col items-end">
              <Pill tone={TELEMETRY_TONE[e.state] ?? "gray"}>{text_or_id(t, "telemetry.state." + e.state, e.state)}</Pill>
              {e.state === "pending" ? <span className="mt-0.5 text-xs text-muted">{t("telemetry.pendingStep", { path: e.path })}</span> : null}
              {(e.state === "conflict" || e.state === "applied") && typeof e.detail === "string" && e.detail !== "" ? (
                <span className="mt-0.5 max-w-xs text-right text-xs text-muted" data-testid="telemetry-detail">{e.detail}</span>
              ) : null}
            </span>
          </li>
        ))}
      </ul>
      {entries.some((e) => e.state === "conflict") ? <p className="mt-2 text-xs text-warn">{t("telemetry.conflict")}</p> : null}
      {cancelled ? <p className="mt-2 text-xs">{t("telemetry.cancelled")}</p> : null}
      {pending ? (
        <div className="mt-2">
          <p className="text-xs text-muted">{t("telemetry.adminHint")}</p>
          <button type="button" className="btn-secondary mt-2" disabled={busy} aria-busy={busy} onClick={() => void apply()}>
            {busy ? <Loader2 size={12} className="animate-spin" /> : null}
            {t("telemetry.apply")}
          </button>
        </div>
      ) : null}
      <p className="mt-2 text-xs text-muted">
        <strong>{t("telemetry.neverTitle")}</strong> {t("telemetry.never")}
      </p>
    </Card>
  );
}

interface TerminalAgents {
  state: string;
  agents: string[];
  system_path_agents: string[];
}

function names(v: unknown): string[] {
  return Array.isArray(v) ? v.filter((s): s is string => typeof s === "string") : [];
}

function terminal_agents(a: unknown): TerminalAgents | null {
  if (typeof a !== "object" || a === null) return null;
  const r = a as Record<string, unknown>;
  return { state: String(r.state ?? "unavailable"), agents: names(r.agents), system_path_agents: names(r.system_path_agents) };
}

export function TerminalAgentsCard() {
  const { t } = useTranslation();
  const ta = use_once(api.get_terminal_agents, terminal_agents);
  if (!ta || ta.state === "unavailable") return null;
  const installed = ta.state === "installed";
  return (
    <Card
      testId="terminal-agents-card"
      title={
        <>
          {t("terminalAgents.title")}
          <Pill tone={installed ? "success" : "gray"}>{t(installed ? "terminalAgents.active" : "terminalAgents.notSetUp")}</Pill>
        </>
      }
    >
      {installed ? (
        <>
          <p className="text-xs">
            {ta.agents.length > 0
              ? t("terminalAgents.activeDetail", { agents: ta.agents.join(", ") })
              : t("terminalAgents.activeDetailGeneric")}
          </p>
          <p className="mt-1 text-xs text-muted">{t("terminalAgents.newWindow")}</p>
        </>
      ) : null}
      {ta.system_path_agents.length > 0 ? (
        <ul className="mt-2">
          {ta.system_path_agents.map((agent, i) => (
            <li key={agent + i} className="text-xs text-warn">
              {t("terminalAgents.systemPath", { agent })}
            </li>
          ))}
        </ul>
      ) : null}
    </Card>
  );
}

const BROWSER_SLUGS: Record<string, string> = {
  chrome: "google-chrome", edge: "microsoft-edge", chromium: "chromium", brave: "brave", vivaldi: "vivaldi", opera: "opera",
};

function entries_of<T>(a: unknown, ok: (e: Record<string, unknown>) => boolean): T[] {
  return Array.isArray(a) ? (a.filter((e) => typeof e === "object" && e !== null && ok(e)) as T[]) : [];
}

export function BrowserCard() {
  const { t } = useTranslation();
  const rows = use_once(api.get_native_messaging_status, (a) =>
    entries_of<{ browser: string; state: string }>(a, (e) => typeof e.browser === "string"),
  );
  if (!rows || rows.length === 0) return null;
  return (
    <Card testId="browser-card" title={t("browserConnection.title")} subtitle={t("browserConnection.subtitle")}>
      <ul>
        {rows.map((r, i) => {
          const name = text_or_id(t, "browserConnection.browser." + r.browser, r.browser);
          const slug = BROWSER_SLUGS[r.browser];
          return (
            <li key={r.browser + i} className="flex items-center gap-3 py-1.5 text-sm">
              <LogoChip logo={slug ? logo_for(slug) : null} title={name} />
              <span className="flex-1">{name}</span>
              {r.state === "registered" ? (
                <Pill tone="success">{t("browserConnection.state.registered")}</Pill>
              ) : (
                <Pill tone="gray">{t("browserConnection.state.not_connected")}</Pill>
              )}
            </li>
          );
        })}
      </ul>
    </Card>
  );
}

const CAPABILITY_TONE: Record<string, "error" | "warning" | "gray"> = { permission_denied: "error", degraded: "warning" };

export function CapabilitiesCard() {
  const { t } = useTranslation();
  const rows = use_once(api.get_platform_capabilities, (a) =>
    entries_of<{ sensor: string; status: string }>(a, (e) => typeof e.sensor === "string" && typeof e.status === "string"),
  );
  const missing = (rows ?? []).filter((r) => r.status !== "available");
  if (missing.length === 0) return null;
  return (
    <Card testId="capabilities-card" title={t("platformCapabilities.title")} subtitle={t("platformCapabilities.subtitle")}>
      <ul>
        {missing.map((r, i) => (
          <li key={r.sensor + i} className="flex items-center justify-between gap-3 py-1.5 text-sm">
            <span>{text_or_id(t, "platformCapabilities.sensor." + r.sensor, r.sensor)}</span>
            <Pill tone={CAPABILITY_TONE[r.status] ?? "gray"}>{text_or_id(t, "platformCapabilities.status." + r.status, r.status)}</Pill>
          </li>
        ))}
      </ul>
    </Card>
  );
}
