import { describe, expect, it } from "vitest";
import {
  accept_signin_link, coverage_display, enroll_failure_text, normalize_enroll_error, read_state_of,
  status_action_key, status_items, worst_status, type StatusView, type SyncStatus,
} from "./model";
import en from "../i18n/en.json";

const t = (key: string) => key.split(".").reduce<any>((o, k) => o?.[k], en) ?? key;

function status(state: string, over: Partial<StatusView> = {}): StatusView {
  return {
    enrollment: state === "enrolled-synced" ? { state, mode: "strict" } : { state },
    consent: "granted", health: "healthy", coverage: "active", apps: [], ...over,
  };
}
const syncOk: SyncStatus = { enrolled: true, level: "usage", enforced: false, private_use_allowed: false, last_ok_at: 1, last_error: null };
const syncFailed: SyncStatus = { ...syncOk, last_error: "unavailable" };

describe("worst_status", () => {
  it.each([
    ["everything fine", status("enrolled-synced"), syncOk, "success", null],
    ["a later error outranks an earlier warning", status("enrolled-synced", { health: "stale" }), syncFailed, "error", "sync"],
    ["unhealthy and failed sync: the first error", status("enrolled-synced", { health: "unhealthy" }), syncFailed, "error", "health"],
    ["stale alone is a warning", status("enrolled-synced", { health: "stale" }), syncOk, "warning", "health"],
    ["not enrolled: enrollment", status("unenrolled", { coverage: "inactive" }), null, "error", "enrollment"],
    ["awaiting policy: mode warning first", status("enrolled-no-policy-yet", { coverage: "degraded" }), syncOk, "warning", "mode"],
    ["empty last_error is no failure", status("enrolled-synced"), { ...syncOk, last_error: "" }, "success", null],
  ])("%s", (_n, s, sync, tone, key) => {
    const r = worst_status(s, sync);
    expect(r.tone).toBe(tone);
    expect(r.worst?.key ?? null).toBe(key);
  });
});

describe("status_items", () => {
  it.each([
    ["awaiting policy", status("enrolled-no-policy-yet", { coverage: "degraded" }), syncOk,
      ["success enrollment.enrolled-synced", "success health.healthy", "success overallStatus.syncOk", "warning enrollment.enrolled-no-policy-yet", "warning coverage.degraded"]],
    ["not enrolled", status("unenrolled", { coverage: "active" }), null,
      ["error enrollment.unenrolled", "success health.healthy", "warning enrollment.unenrolled", "warning enrollment.unenrolled", "warning coverage.active"]],
    ["enrolled before the sync status arrived", status("enrolled-synced", { health: "stale" }), null,
      ["success enrollment.enrolled-synced", "warning health.stale", "success overallStatus.syncOk", "success mode.strict", "success coverage.active"]],
  ])("%s", (_n, s, sync, expected) => {
    expect(status_items(s, sync).map((i) => `${i.tone} ${i.state}`)).toEqual(expected);
  });

  it("names the advice of each item", () => {
    const items = status_items(status("unenrolled", { health: "unhealthy" }), null);
    expect(items.map(status_action_key)).toEqual([
      "overallStatus.actions.enrollment", "overallStatus.actions.healthUnhealthy", "overallStatus.actions.sync",
      "overallStatus.actions.mode", "overallStatus.actions.coverage",
    ]);
    expect(status_action_key({ key: "health", tone: "warning", state: "health.stale" })).toBe("overallStatus.actions.healthStale");
  });

  it("shows coverage degraded while the last sync failed", () => {
    expect(coverage_display(status("enrolled-synced"), syncFailed)).toBe("degraded");
    expect(coverage_display(status("enrolled-synced"), syncOk)).toBe("active");
    expect(coverage_display(status("unenrolled", { coverage: "active" }), syncFailed)).toBe("active");
  });
});

describe("enrollment failure text", () => {
  it.each([
    [{ code: "network", status: null, reason: "" }, "No connection to the Tarvik server. Check your network and try again."],
    [{ code: "timeout", status: 408, reason: "timeout" }, "Sign-in timed out. Please try again. (408 · timeout)"],
    [{ code: "rejected", status: 403, reason: null }, "The Tarvik server refused the registration. (403)"],
    [{ code: "keychain", status: null, reason: "already enrolled" }, "Could not store the device key in the macOS Keychain. (already enrolled)"],
    [{ code: "weird", status: "", reason: null }, "Registration failed unexpectedly. Please try again."],
    [new Error("boom"), "Registration failed unexpectedly. Please try again. (boom)"],
    ["a text", "Registration failed unexpectedly. Please try again."],
  ])("%j", (rejection, text) => {
    expect(enroll_failure_text(normalize_enroll_error(rejection), t)).toBe(text);
  });
});

describe("sign-in link filter", () => {
  it.each([
    ["https://console.welvi.ai/auth?x=1", true],
    ["HTTPS://CONSOLE.WELVI.AI/auth", true],
    ["http://127.0.0.1:4000/auth", true],
    ["ftp://example.com/auth", false],
    ["javascript:alert(1)", false],
    [" https://leading.space", false],
    [42, false],
    [null, false],
  ])("%j", (payload, accepted) => {
    expect(accept_signin_link(payload) !== null).toBe(accepted);
  });
});

it("reads unknown session read states as not_found", () => {
  expect(["found", "unreadable", "undecodable", "other", null].map(read_state_of)).toEqual([
    "found", "unreadable", "undecodable", "not_found", "not_found",
  ]);
});
