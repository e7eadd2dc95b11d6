import { bridge, is_in_webview, type AgentBridge } from "./bridge";

export type ErrorSource = "onerror" | "unhandledrejection" | "boundary";
export const MAX_REPORT_UNITS = 8000;

export function describe_error(value: unknown, extra?: string): string {
  let text: string;
  if (value instanceof Error) {
    const stack = (value.stack ?? "").split("\n").slice(0, 6).join("\n");
    if (stack && stack.includes(value.message)) text = stack;
    else text = `${value.name}: ${value.message}` + (stack ? "\n" + stack : "");
  } else if (typeof value === "string") {
    text = value;
  } else {
    let json: string | undefined;
    try {
      json = JSON.stringify(value);
    } catch {
      json = undefined;
    }
    text = json === undefined ? String(value) : json;
  }
  return extra ? text + "\n" + extra : text;
}

let cachedBridge: AgentBridge | null = null;

export function report_frontend_error(source: ErrorSource, value: unknown, extra?: string): void {
  if (!is_in_webview()) return;
  try {
    cachedBridge ??= bridge();
    const message = describe_error(value, extra).slice(0, MAX_REPORT_UNITS);
    cachedBridge.invoke("log_frontend_error", { source, message }).catch(() => {});
  } catch {
    // reporting never fails the page
  }
}

let installed = false;

export function install_error_reporting(): () => void {
  if (installed) return () => {};
  installed = true;
  const onError = (e: ErrorEvent) => {
    if (e.error != null) report_frontend_error("onerror", e.error);
    else if (e.message) report_frontend_error("onerror", e.message);
  };
  const onRejection = (e: PromiseRejectionEvent) => report_frontend_error("unhandledrejection", e.reason);
  window.addEventListener("error", onError);
  window.addEventListener("unhandledrejection", onRejection);
  return () => {
    window.removeEventListener("error", onError);
    window.removeEventListener("unhandledrejection", onRejection);
    installed = false;
  };
}
