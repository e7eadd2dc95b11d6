// The overall status model both windows use, and the enrollment card's pure rules.
export type EnrollmentState = "unenrolled" | "enrolled-no-policy-yet" | "enrolled-synced";
export type Tone = "success" | "warning" | "error";

export interface StatusApp {
  display_name: string;
  bundle_id: string;
  vendor: string;
  running: boolean;
  classification: string;
  ai_capability: string;
  logo_slug?: string;
  cli_binary?: string;
}

export interface StatusView {
  enrollment: { state: EnrollmentState | string; mode?: string };
  consent: string;
  health: string;
  coverage: string;
  apps: StatusApp[];
}

export interface SyncStatus {
  enrolled: boolean;
  level: string;
  enforced: boolean;
  private_use_allowed: boolean;
  last_ok_at: number | null;
  last_error: string | null;
}

export type SessionReadState = "found" | "not_found" | "unreadable" | "undecodable";

export type StatusKey = "enrollment" | "health" | "sync" | "mode" | "coverage";

export interface StatusItem {
  key: StatusKey;
  tone: Tone;
  state: string;
}

function is_enrolled(status: StatusView): boolean {
  return status.enrollment.state !== "unenrolled";
}

function sync_failed(sync: SyncStatus | null | undefined): boolean {
  return sync?.last_error != null && sync.last_error !== "";
}

export function status_items(status: StatusView, sync?: SyncStatus | null): StatusItem[] {
  const enrolled = is_enrolled(status);
  const items: StatusItem[] = [];
  items.push(
    enrolled
      ? { key: "enrollment", tone: "success", state: "enrollment.enrolled-synced" }
      : { key: "enrollment", tone: "error", state: "enrollment.unenrolled" },
  );
  if (status.health === "unhealthy") items.push({ key: "health", tone: "error", state: "health.unhealthy" });
  else if (status.health === "stale") items.push({ key: "health", tone: "warning", state: "health.stale" });
  else items.push({ key: "health", tone: "success", state: "health.healthy" });
  if (!enrolled) items.push({ key: "sync", tone: "warning", state: "enrollment.unenrolled" });
  else if (sync_failed(sync)) items.push({ key: "sync", tone: "error", state: "overallStatus.syncFailed" });
  else items.push({ key: "sync", tone: "success", state: "overallStatus.syncOk" });
  if (status.enrollment.state === "enrolled-synced")
    items.push({ key: "mode", tone: "success", state: "mode." + status.enrollment.mode });
  else
    items.push({
      key: "mode",
      tone: "warning",
      state: enrolled ? "enrollment.enrolled-no-policy-yet" : "enrollment.unenrolled",
    });
  if (enrolled && status.coverage === "active") items.push({ key: "coverage", tone: "success", state: "coverage.active" });
  else items.push({ key: "coverage", tone: "warning", state: "coverage." + status.coverage });
  return items;
}

export function worst_status(status: StatusView, sync?: SyncStatus | null): { tone: Tone; worst: StatusItem | null } {
  const open = status_items(status, sync).filter((i) => i.tone !== "success");
  const worst = open.find((i) => i.tone === "error") ?? open[0] ?? null;
  return { tone: worst ? worst.tone : "success", worst };
}

export function coverage_display(status: StatusView, sync?: SyncStatus | null): string {
  if (is_enrolled(status) && status.coverage === "active" && sync_failed(sync)) return "degraded";
  return status.coverage;
}

export function status_action_key(item: StatusItem): string {
  if (item.key === "health")
    return item.tone === "error" ? "overallStatus.actions.healthUnhealthy" : "overallStatus.actions.healthStale";
  return "overallStatus.actions." + item.key;
}

export function read_state_of(answer: unknown): SessionReadState {
  return answer === "found" || answer === "unreadable" || answer === "undecodable" ? answer : "not_found";
}

// Enrollment failures as the card shows them.
export interface EnrollError {
  code: string;
  status: number | string | null;
  reason: string | null;
}

export function normalize_enroll_error(value: unknown): EnrollError {
  if (typeof value === "object" && value !== null && "code" in value) {
    const v = value as { code: unknown; status?: unknown; reason?: unknown };
    const status = typeof v.status === "number" || typeof v.status === "string" ? v.status : null;
    const reason = v.reason == null ? null : String(v.reason);
    return { code: String(v.code), status, reason };
  }
  return { code: "internal", status: null, reason: value instanceof Error ? value.message : null };
}

const KNOWN_FAILURES = new Set(["timeout", "callback", "browser", "bind", "network", "rejected", "keychain"]);

export function enroll_failure_key(code: string): string {
  return "enroll.failed." + (KNOWN_FAILURES.has(code) ? code : "internal");
}

export function enroll_failure_text(error: EnrollError, t: (key: string) => string): string {
  const message = t(enroll_failure_key(error.code));
  const details = [error.status, error.reason]
    .filter((d) => d !== null && d !== undefined && String(d) !== "")
    .map(String)
    .join(" · ");
  return details ? `${message} (${details})` : message;
}

// A sign-in link from the agent is held only when it is an http(s) address; the card shows it
// as text to copy and hands a click to the system browser.
export function accept_signin_link(payload: unknown): string | null {
  return typeof payload === "string" && /^https?:\/\//i.test(payload) ? payload : null;
}
