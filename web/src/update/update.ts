import { invoke, is_in_webview, listen_event, type Unsubscribe } from "../shell/bridge";

export interface UpdateInfo {
  available: boolean;
  version: string | null;
  installed: string | null;
  notifyOnly?: boolean;
}

export interface UpdateCheck {
  state: "checking" | "up_to_date" | "available" | "failed" | string;
  version: string | null;
}

export interface UpdateRow {
  kind: "installed" | "available";
  version: string;
}

export function pick_update_row(info: UpdateInfo | null | undefined, check: UpdateCheck | null | undefined): UpdateRow | null {
  let row: { kind: UpdateRow["kind"]; version: string | null | undefined } | null = null;
  if (info?.installed) row = { kind: "installed", version: info.installed };
  else if (info?.available && info.version) row = { kind: "available", version: info.version };
  else if (check?.state === "available") row = { kind: "available", version: check.version };
  return row && row.version ? { kind: row.kind, version: row.version } : null;
}

export function install_update_now(): Promise<unknown> {
  return is_in_webview() ? invoke("install_update") : Promise.resolve(null);
}

export function defer_relaunch(): Promise<unknown> {
  return is_in_webview() ? invoke("relaunch_update_later") : Promise.resolve(null);
}

export function on_update_check(handler: (check: UpdateCheck) => void): Unsubscribe {
  if (!is_in_webview()) return () => {};
  return listen_event("tarvik://update-check", (p) => {
    if (typeof p === "object" && p !== null) handler(p as UpdateCheck);
  });
}
