import { expect, it } from "vitest";
import { init_texts } from "../i18n";
import { worst_status } from "../status/model";
import { status_tooltip } from "./Header";

const base = { enrollment: { state: "enrolled-synced", mode: "monitor" }, consent: "granted", health: "healthy", coverage: "active", apps: [] };

it.each([
  ["en", { ...base, health: "stale" }, "Sensor health: Stale"],
  ["en", base, "Everything is in order"],
  ["de", base, "Alles in Ordnung"],
  ["de", { ...base, enrollment: { state: "unenrolled" } }, "Registrierung: Nicht registriert"],
  ["en", { ...base, coverage: "bogus" }, "Coverage: coverage.bogus"],
] as const)("%s %j", (lang, status, text) => {
  const { t } = init_texts("windows", lang);
  expect(status_tooltip(worst_status(status, null).worst, t)).toBe(text);
});
