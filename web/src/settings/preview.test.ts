import { afterEach, describe, expect, it } from "vitest";
import * as api from "./api";
import { fixture_advanced, fixture_browsers, fixture_capabilities, fixture_telemetry, fixture_terminal_agents } from "./fixtures";

function at(search: string) {
  window.history.replaceState(null, "", "/" + search);
  api.reset_preview();
}

afterEach(() => at(""));

describe("preview answers", () => {
  it("has a settings view only with fixture=settings, built once per page", async () => {
    at("?window=settings");
    expect(await api.get_settings()).toBeNull();
    at("?window=settings&fixture=settings&lock=notify_warn");
    const first = await api.get_settings();
    expect(first?.settings.notify_warn?.locked).toBe(true);
    await expect(api.set_setting("notify_warn", false)).rejects.toBe("locked_by_org");
    expect((await api.set_setting("notify_block", false))?.settings.notify_block?.value).toBe(false);
    expect((await api.get_settings())?.settings.notify_block?.value).toBe(false);
  });

  it("keeps the chosen log level and answers the export name", async () => {
    at("?fixture=settings");
    expect((await api.get_advanced()).log_level).toBe("info");
    expect(await api.set_log_level("debug")).toBe("debug");
    expect((await api.get_advanced()).log_level).toBe("debug");
    expect(await api.export_logs()).toBe("Morvenet-logs-20261101-120000.zip");
    expect(await api.apply_managed_telemetry()).toBeNull();
  });

  it.each([
    ["", "3f2b8c1e-9a4d-4e7b-b6a1-5c0d2e8f9a17", null],
    ["?device=none&namespace=dev-jana", null, "dev-jana"],
  ])("the advanced record of %j", (search, id, namespace) => {
    expect(fixture_advanced(search, "info")).toEqual({
      device_id: id, version: "0.1.10", namespace, log_level: "info", log_levels: ["error", "warn", "info", "debug"],
    });
  });

  it.each([
    ["?terminal_agents=installed", "installed", ["claude", "codex"], []],
    ["?terminal_agents=not_installed", "not_installed", [], []],
    ["?terminal_agents=system_path", "installed", ["claude", "codex"], ["claude"]],
    ["?fixture=settings", "installed", ["claude", "codex"], []],
    ["?fixture=settings&terminal_agents=odd", "unavailable", [], []],
    ["", "unavailable", [], []],
  ])("terminal agents of %j", (search, state, agents, systemPath) => {
    expect(fixture_terminal_agents(search)).toEqual({ state, agents, system_path_agents: systemPath });
  });

  it("has the card fixtures of the query", () => {
    expect(fixture_telemetry("")).toEqual([]);
    expect(fixture_telemetry("?telemetry=pending").map((e) => [e.runtime, e.state])).toEqual([["claude-code", "pending"], ["codex-cli", "applied"]]);
    expect(fixture_browsers("")).toEqual([]);
    expect(fixture_browsers("?browsers").filter((b) => b.state === "not_connected").map((b) => b.browser)).toEqual(["chromium", "vivaldi"]);
    expect(new Set(fixture_capabilities("").map((c) => c.status))).toEqual(new Set(["available"]));
    expect(fixture_capabilities("?platform=unsupported").map((c) => c.status)).toEqual(Array(8).fill("unsupported"));
  });
});
