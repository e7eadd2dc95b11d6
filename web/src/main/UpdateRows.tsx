import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { CheckCircle2, Loader2, RotateCcw, X } from "lucide-react";
import { defer_relaunch, install_update_now, type UpdateCheck, type UpdateRow } from "../update/update";
import { load_update_info } from "./api";

export function AvailableRow({ version }: { version: string }) {
  const { t } = useTranslation();
  const [notifyOnly, setNotifyOnly] = useState(false);
  const [working, setWorking] = useState(false);
  const [failed, setFailed] = useState(false);
  useEffect(() => {
    let live = true;
    load_update_info().then((i) => live && setNotifyOnly(i?.notifyOnly === true), () => {});
    return () => {
      live = false;
    };
  }, []);
  const restart = async () => {
    setFailed(false);
    setWorking(true);
    try {
      await install_update_now();
    } catch {
      setFailed(true);
    } finally {
      setWorking(false);
    }
  };
  return (
    <div className="flex items-center gap-3 rounded-lg border border-line bg-surface-2 p-3" data-testid="update-available">
      <div className="min-w-0 flex-1">
        <div className="text-sm font-semibold">{t("update.available")}</div>
        <div className="text-xs text-muted">
          {notifyOnly ? t("update.notifyOnly", { version }) : failed ? t("update.failed") : t("update.version", { version })}
        </div>
      </div>
      {notifyOnly ? null : (
        <button type="button" className="btn-secondary" disabled={working} onClick={restart}>
          {working ? <Loader2 size={12} className="animate-spin" /> : <RotateCcw size={12} />}
          {t("update.restart")}
        </button>
      )}
    </div>
  );
}

export function InstalledRow({ version }: { version: string }) {
  const { t } = useTranslation();
  const [later, setLater] = useState(false);
  return (
    <div role="status" className="flex items-start gap-3 rounded-lg border border-line bg-surface-2 p-3" data-testid="update-installed">
      <CheckCircle2 size={18} className="mt-0.5 text-ok" />
      <div className="min-w-0 flex-1">
        <div className="text-sm font-semibold">{t("update.installedTitle", { version })}</div>
        <div className="text-xs text-muted">{later ? t("update.relaunchLaterHint") : t("update.installedHint")}</div>
        {later ? null : (
          <div className="mt-2 flex gap-2">
            <button type="button" className="btn-tertiary" onClick={() => void defer_relaunch().then(() => setLater(true))}>
              {t("update.relaunchLater")}
            </button>
            <button type="button" className="btn-secondary" onClick={() => void install_update_now()}>
              {t("update.relaunchNow")}
            </button>
          </div>
        )}
      </div>
    </div>
  );
}

export function UpdateRowView({ row }: { row: UpdateRow | null }) {
  if (!row) return null;
  return (
    <div className="px-5 pb-2">
      {row.kind === "installed" ? <InstalledRow version={row.version} /> : <AvailableRow key={row.version} version={row.version} />}
    </div>
  );
}

export function CheckBanner({ check, onDismiss }: { check: UpdateCheck | null; onDismiss: () => void }) {
  const { t } = useTranslation();
  if (!check || (check.state !== "checking" && check.state !== "up_to_date" && check.state !== "failed")) return null;
  const content =
    check.state === "checking"
      ? { icon: <RotateCcw size={16} className="animate-spin text-muted" />, title: t("update.checking"), line: null }
      : check.state === "up_to_date"
        ? { icon: <CheckCircle2 size={16} className="text-ok" />, title: t("update.upToDate"), line: t("update.upToDateVersion", { version: check.version ?? "" }) }
        : { icon: <RotateCcw size={16} className="text-err" />, title: t("update.checkFailed"), line: t("update.checkFailedHint") };
  return (
    <div role="status" aria-live="polite" className="flex items-start gap-3 border-b border-line px-5 py-2" data-testid="check-banner">
      {content.icon}
      <div className="min-w-0 flex-1">
        <div className="text-sm font-semibold">{content.title}</div>
        {content.line ? <div className="text-xs text-muted">{content.line}</div> : null}
      </div>
      {check.state === "checking" ? null : (
        <button type="button" className="btn-tertiary" aria-label={t("update.dismiss")} onClick={onDismiss}>
          <X size={14} />
        </button>
      )}
    </div>
  );
}
