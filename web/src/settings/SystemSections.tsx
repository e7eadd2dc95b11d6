// The privacy, updates and advanced sections.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import * as mainApi from "../main/api";
import { AvailableRow, CheckBanner, InstalledRow } from "../main/UpdateRows";
import { open_link, read_app_version, site_url } from "../shell/shell";
import { on_update_check, pick_update_row, type UpdateCheck, type UpdateInfo } from "../update/update";
import type { StatusView } from "../status/model";
import * as api from "./api";
import { entry_of, relative_time, text_of } from "./model";
import { ActionButton, Select, SettingRow, SwitchRow, ValueText, org_name, type SectionProps } from "./Row";
import { use_poll } from "./StatusSection";

export function PrivacySection(props: SectionProps) {
  const { t, i18n } = useTranslation();
  const status = use_poll<StatusView>(mainApi.get_status);
  const enrolled = status != null && status.enrollment?.state !== "unenrolled";
  const mode = text_of(props.view, "enforcement_mode");
  const org = org_name(props.profile);
  return (
    <div>
      {enrolled && mode !== "" ? (
        <SettingRow label={t("settingsDialog.privacy.mode")} help={t("settingsDialog.privacy.modeHelp")} provenance="org" org={org}>
          <ValueText>{t("mode." + mode, { defaultValue: mode })}</ValueText>
        </SettingRow>
      ) : null}
      {entry_of(props.view, "telemetry_hooks").locked ? (
        <SettingRow label={t("settingsDialog.privacy.hooks")} help={t("settingsDialog.privacy.hooksHelp")} provenance="org" org={org} locked>
          <ValueText>{t("settingsDialog.privacy.hooksRequired")}</ValueText>
        </SettingRow>
      ) : null}
      <SettingRow label={t("settingsDialog.privacy.policy")} help={t("settingsDialog.privacy.policyHelp")}>
        <ActionButton onClick={() => open_link(site_url("/privacy/", i18n.language), "settings-privacy-policy")}>
          {t("settingsDialog.privacy.policy")}
        </ActionButton>
      </SettingRow>
    </div>
  );
}

export function UpdatesSection(props: SectionProps) {
  const { t } = useTranslation();
  const [version, setVersion] = useState<string | null>(null);
  const [check, setCheck] = useState<UpdateCheck | null>(null);
  const info = use_poll<UpdateInfo>(mainApi.load_update_info);
  useEffect(() => {
    let live = true;
    read_app_version().then(
      (v) => live && setVersion(v),
      () => {},
    );
    const stop = on_update_check((c) => live && setCheck(c));
    return () => {
      live = false;
      stop();
    };
  }, []);
  const row = pick_update_row(info, check);
  const auto = entry_of(props.view, "auto_update").value === true;
  const channel = text_of(props.view, "update_channel") || "stable";
  return (
    <div>
      <SettingRow label={t("settingsDialog.updates.current")} provenance="mac">
        <ValueText>{version ? "Morvenet " + version : ""}</ValueText>
      </SettingRow>
      <SettingRow label={t("settingsDialog.updates.checkNow")} help={t("settingsDialog.updates.checkNowHelp")} provenance="mac">
        <ActionButton onClick={() => void api.check_updates_now()}>{t("settingsDialog.updates.checkNowButton")}</ActionButton>
      </SettingRow>
      <CheckBanner check={check} onDismiss={() => setCheck(null)} />
      {row ? (
        <div className="py-2">
          {row.kind === "installed" ? <InstalledRow version={row.version} /> : <AvailableRow key={row.version} version={row.version} />}
        </div>
      ) : null}
      <SwitchRow
        props={props}
        settingKey="auto_update"
        label={t("settingsDialog.updates.auto")}
        help={t("settingsDialog.updates.autoHelp")}
        chip={t(auto ? "settingsDialog.updates.modeAuto" : "settingsDialog.updates.modeAsk")}
      />
      <SettingRow label={t("settingsDialog.updates.channel")} help={t("settingsDialog.updates.channelHelp")} provenance="org" org={org_name(props.profile)}>
        <ValueText>{t("settingsDialog.updates.channels." + channel, { defaultValue: channel })}</ValueText>
      </SettingRow>
    </div>
  );
}

export const COPIED_MS = 2000;
export const RESET_CONFIRM_MS = 5000;
export const RESET_DONE_MS = 4000;
const DEFAULT_LEVELS = ["error", "warn", "info", "debug"];

export function AdvancedSection(props: SectionProps) {
  const { t, i18n } = useTranslation();
  const [record, setRecord] = useState<api.AdvancedRecord | null>(null);
  const [level, setLevel] = useState("info");
  const [copied, setCopied] = useState(false);
  const [exporting, setExporting] = useState(false);
  const [exported, setExported] = useState<{ ok: true; name: string } | { ok: false } | null>(null);
  const [reset, setReset] = useState<"idle" | "confirm" | "done">("idle");
  const live = useRef(true);
  const resetting = useRef(false);
  const timers = useRef(new Map<string, ReturnType<typeof setTimeout>>());
  const later = (name: string, ms: number, run: () => void) => {
    const old = timers.current.get(name);
    if (old) clearTimeout(old);
    timers.current.set(name, setTimeout(() => live.current && run(), ms));
  };
  useEffect(() => {
    live.current = true;
    const held = timers.current;
    api.get_advanced().then(
      (r) => {
        if (!live.current || typeof r !== "object" || r === null) return;
        setRecord(r);
        if (typeof r.log_level === "string") setLevel(r.log_level);
      },
      () => {},
    );
    return () => {
      live.current = false;
      held.forEach(clearTimeout);
    };
  }, []);

  const id = typeof record?.device_id === "string" && record.device_id !== "" ? record.device_id : null;
  const namespace = typeof record?.namespace === "string" && record.namespace !== "" ? record.namespace : null;
  const levels = Array.isArray(record?.log_levels) ? record.log_levels.filter((l) => typeof l === "string") : DEFAULT_LEVELS;
  const lastSync = props.view.last_sync;

  const copy = () => {
    if (!id) return;
    navigator.clipboard.writeText(id).then(
      () => {
        if (!live.current) return;
        setCopied(true);
        later("copied", COPIED_MS, () => setCopied(false));
      },
      () => {},
    );
  };
  const chooseLevel = (l: string) => {
    void api.set_log_level(l).then((answer) => {
      if (live.current && typeof answer === "string") setLevel(answer);
    });
  };
  const runExport = async () => {
    setExported(null);
    setExporting(true);
    try {
      const name = await api.export_logs();
      if (live.current) setExported({ ok: true, name: String(name) });
    } catch {
      if (live.current) setExported({ ok: false });
    } finally {
      if (live.current) setExporting(false);
    }
  };
  const pressReset = () => {
    if (reset !== "confirm") {
      setReset("confirm");
      later("reset", RESET_CONFIRM_MS, () => setReset((s) => (s === "confirm" ? "idle" : s)));
      return;
    }
    if (resetting.current) return;
    resetting.current = true;
    const sent = api.reset_sync_state().finally(() => {
      resetting.current = false;
    });
    void sent.then(() => {
      if (!live.current) return;
      setReset("done");
      later("reset", RESET_DONE_MS, () => setReset((s) => (s === "done" ? "idle" : s)));
    });
  };

  return (
    <div>
      <SettingRow label={t("settingsDialog.advanced.deviceId")} help={t("settingsDialog.advanced.deviceIdHelp")} provenance="device">
        {id ? (
          <span className="flex items-center gap-2">
            <code title={id} className="inline-block max-w-40 truncate rounded bg-surface-2 px-1.5 py-0.5 font-mono text-xs">
              {id}
            </code>
            <ActionButton onClick={copy}>{t(copied ? "settingsDialog.advanced.copied" : "settingsDialog.advanced.copy")}</ActionButton>
          </span>
        ) : (
          <ValueText>{t("settingsDialog.advanced.notEnrolled")}</ValueText>
        )}
      </SettingRow>
      {namespace ? (
        <SettingRow label={t("settingsDialog.advanced.namespace")} help={t("settingsDialog.advanced.namespaceHelp")} provenance="mac">
          <code className="rounded bg-surface-2 px-1.5 py-0.5 font-mono text-xs">{namespace}</code>
        </SettingRow>
      ) : null}
      <SettingRow label={t("settingsDialog.advanced.logLevel")} help={t("settingsDialog.advanced.logLevelHelp")} provenance="mac">
        <Select
          label={t("settingsDialog.advanced.logLevel")}
          value={level}
          options={levels.map((l) => ({ value: l, label: t("settingsDialog.advanced.levels." + l, { defaultValue: l }) }))}
          onChange={chooseLevel}
        />
      </SettingRow>
      <SettingRow label={t("settingsDialog.advanced.exportLogs")} help={t("settingsDialog.advanced.exportLogsHelp")} provenance="mac">
        <div className="flex flex-col items-end">
          <ActionButton disabled={exporting} onClick={() => void runExport()}>
            {t(exporting ? "settingsDialog.advanced.exporting" : "settingsDialog.advanced.exportButton")}
          </ActionButton>
          {exported?.ok ? <p className="mt-1 text-xs text-ok">{t("settingsDialog.advanced.exported", { name: exported.name })}</p> : null}
          {exported && !exported.ok ? (
            <p role="alert" className="mt-1 text-xs text-err">
              {t("settingsDialog.advanced.exportFailed")}
            </p>
          ) : null}
        </div>
      </SettingRow>
      <SettingRow label={t("settingsDialog.advanced.resetSync")} help={t("settingsDialog.advanced.resetSyncHelp")} provenance="mac">
        <div className="flex flex-col items-end">
          <ActionButton tone={reset === "confirm" ? "danger" : "default"} onClick={pressReset}>
            {t(reset === "confirm" ? "settingsDialog.advanced.resetConfirm" : "settingsDialog.advanced.resetButton")}
          </ActionButton>
          {reset === "done" ? <p className="mt-1 text-xs text-ok">{t("settingsDialog.advanced.resetDone")}</p> : null}
        </div>
      </SettingRow>
      <SettingRow label={t("settingsDialog.advanced.lastSync")} help={t("settingsDialog.advanced.lastSyncHelp")} provenance="mac">
        <ValueText>{lastSync ? relative_time(lastSync, Date.now(), i18n.language) : t("settingsDialog.advanced.never")}</ValueText>
      </SettingRow>
      <SettingRow label={t("settingsDialog.advanced.openLinks")} help={t("settingsDialog.advanced.openLinksHelp")} provenance="account">
        <Select
          label={t("settingsDialog.advanced.openLinks")}
          value="browser"
          disabled
          options={[{ value: "browser", label: t("settingsDialog.advanced.browser") }]}
        />
      </SettingRow>
    </div>
  );
}
