import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { site_url } from "../shell/shell";
import { enrolled_status, fake_agent, healthy_sync, make_view, show_settings, unenrolled_status, type Answers } from "./settings_testing";

function answers(extra: Answers = {}): Answers {
  return {
    get_settings: () => make_view(),
    get_status: () => enrolled_status,
    get_sync_status: () => healthy_sync,
    get_update_info: () => ({ available: false, version: null, installed: null }),
    get_profile: () => null,
    ...extra,
  };
}

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  delete window.__TARVIK_BRIDGE__;
  vi.useRealTimers();
});

const panel = () => screen.getByRole("tabpanel");

describe("status section", () => {
  it("an enrolled, healthy, synced device shows no finding", async () => {
    fake_agent(answers());
    show_settings("?section=status");
    await within(panel()).findByText("Protected");
    await screen.findByTestId("sync-card");
    expect(document.getElementById("status-finding")).toBeNull();
  });

  it("a failed sync shows the sync finding, focused, and a degraded coverage", async () => {
    fake_agent(answers({ get_sync_status: () => ({ ...healthy_sync, last_error: "unavailable" }) }));
    show_settings("?section=status");
    const title = await screen.findByText("Sync: Last sync failed");
    const box = document.getElementById("status-finding")!;
    expect(box).toContainElement(title);
    expect(box).toHaveAttribute("tabindex", "-1");
    expect(within(box).getByText("We are on it, there is nothing you need to do.")).toBeInTheDocument();
    await waitFor(() => expect(document.activeElement).toBe(box));
    expect(within(screen.getByTestId("coverage-card")).getByText("Degraded")).toBeInTheDocument();
    expect(within(screen.getByTestId("sync-card")).getByText("The last sync did not go through. Tarvik will try again automatically.")).toBeInTheDocument();
  });

  it("an unenrolled device shows the enrollment error and none of the enrolled cards", async () => {
    const agent = fake_agent(
      answers({
        get_status: () => unenrolled_status,
        get_sync_status: () => ({ ...healthy_sync, enrolled: false, level: "off" }),
        get_managed_telemetry: () => [{ runtime: "claude-code", path: "/x", state: "pending" }],
        get_terminal_agents: () => ({ state: "installed", agents: ["claude"], system_path_agents: [] }),
      }),
    );
    show_settings("?section=status");
    await screen.findByText("Enrollment: Not enrolled");
    expect(document.getElementById("status-finding")).toHaveAttribute("data-tone", "error");
    await new Promise((r) => setTimeout(r, 50));
    expect(screen.queryByTestId("sync-card")).toBeNull();
    expect(screen.queryByTestId("telemetry-card")).toBeNull();
    expect(screen.queryByTestId("terminal-agents-card")).toBeNull();
    expect(agent.called("get_managed_telemetry")).toHaveLength(0);
  });

  it.each([
    ["content", "Apps, accounts, usage, activity + content"],
    ["off", "Nothing"],
  ])("the sync card names the level %s", async (level, text) => {
    fake_agent(answers({ get_sync_status: () => ({ ...healthy_sync, level }) }));
    show_settings("?section=status");
    const card = await screen.findByTestId("sync-card");
    expect(within(card).getByText(text)).toBeInTheDocument();
    expect(card.textContent).not.toMatch(/sync\./);
    expect(within(card).queryByText("Sent:") !== null).toBe(level !== "off");
  });
});

describe("integration cards", () => {
  const cards = (extra: Answers) => {
    const agent = fake_agent(answers(extra));
    show_settings("?section=status");
    return agent;
  };
  const settled = async () => {
    await screen.findByTestId("coverage-card");
    await new Promise((r) => setTimeout(r, 50));
  };

  it.each([
    ["only not installed and inactive entries", [{ runtime: "codex-cli", path: "/a", state: "not_installed" }, { runtime: "cursor", path: "/b", state: "inactive" }], false],
    ["a failure", Promise.reject.bind(Promise, "boom"), false],
    ["one applied entry", [{ runtime: "gemini-cli", path: "/g", state: "applied" }], true],
  ])("the telemetry card with %s shows: %s", async (_n, answer, shown) => {
    cards({ get_managed_telemetry: () => (typeof answer === "function" ? answer() : answer) });
    await settled();
    expect(screen.queryByTestId("telemetry-card") !== null).toBe(shown);
  });

  it("a pending entry offers apply; a cancelled apply says nothing was changed and keeps the list", async () => {
    const list = [{ runtime: "claude-code", path: "/etc/claude-code/managed-settings.json", state: "pending" }];
    const agent = cards({ get_managed_telemetry: () => list, apply_managed_telemetry: () => ({ statuses: list, cancelled: true }) });
    const card = await screen.findByTestId("telemetry-card");
    expect(within(card).getByText("Writes /etc/claude-code/managed-settings.json when you apply")).toBeInTheDocument();
    expect(within(card).getByText("Needs setup")).toBeInTheDocument();
    await userEvent.click(within(card).getByRole("button", { name: "Apply (asks for administrator permission)" }));
    expect(await within(card).findByText("Nothing was changed.")).toBeInTheDocument();
    expect(within(card).getByText("Claude Code")).toBeInTheDocument();
    expect(within(card).getByRole("button", { name: "Apply (asks for administrator permission)" })).toBeEnabled();
    expect(agent.called("apply_managed_telemetry")).toHaveLength(1);
  });

  it("a conflict shows its reason beside each tool, whatever the reason, and an applied tool its note", async () => {
    const list = [
      { runtime: "claude-code", path: "/etc/claude-code/managed-settings.json", state: "conflict",
        detail: "OTEL_EXPORTER_OTLP_ENDPOINT already points at https://otel.example" },
      { runtime: "gemini-cli", path: "/etc/gemini-cli/settings.json", state: "conflict",
        detail: "the file cannot be read: it is larger than 8388608 bytes" },
      { runtime: "codex-cli", path: "/home/u/.codex/config.toml", state: "conflict", detail: null },
      { runtime: "copilot-cli", path: "/etc/github-copilot/managed-settings.json", state: "applied",
        detail: "the managed settings override the user's own OpenTelemetry endpoint http://collector.lan:4317 in /home/u/x" },
    ];
    cards({ get_managed_telemetry: () => list });
    const card = await screen.findByTestId("telemetry-card");
    expect(within(card).getAllByTestId("telemetry-detail").map((d) => d.textContent)).toEqual([
      "OTEL_EXPORTER_OTLP_ENDPOINT already points at https://otel.example",
      "the file cannot be read: it is larger than 8388608 bytes",
      "the managed settings override the user's own OpenTelemetry endpoint http://collector.lan:4317 in /home/u/x",
    ]);
    expect(within(card).getAllByText("Not applied")).toHaveLength(3);
    expect(within(card).queryByText("Already configured")).toBeNull();
  });

  it("terminal agents not set up show one warning line per system path agent", async () => {
    cards({ get_terminal_agents: () => ({ state: "not_installed", agents: [], system_path_agents: ["claude"] }) });
    const card = await screen.findByTestId("terminal-agents-card");
    expect(within(card).getByText("Not set up")).toBeInTheDocument();
    expect(within(card).getAllByRole("listitem").map((l) => l.textContent)).toEqual([
      "claude is in the system PATH and does not run through Morvenet.",
    ]);
  });

  it.each([
    ["unavailable", { state: "unavailable", agents: [], system_path_agents: [] }, null],
    ["installed without names", { state: "installed", agents: [], system_path_agents: [] }, "New terminal windows run your AI agents through Morvenet."],
    ["installed", { state: "installed", agents: ["claude", "codex"], system_path_agents: [] }, "New terminal windows run claude, codex through Morvenet."],
  ])("terminal agents %s", async (_n, answer, line) => {
    cards({ get_terminal_agents: () => answer });
    await settled();
    const card = screen.queryByTestId("terminal-agents-card");
    if (line === null) expect(card).toBeNull();
    else expect(within(card!).getByText(line)).toBeInTheDocument();
  });

  it.each([
    ["all available", [{ sensor: "clipboard", status: "available" }], []],
    ["one degraded", [{ sensor: "clipboard", status: "available" }, { sensor: "device_posture", status: "degraded" }], ["Device security statusLimited"]],
    ["an unknown sensor", [{ sensor: "webcam", status: "odd" }], ["webcamodd"]],
    ["not a list", { sensor: "clipboard", status: "unsupported" }, []],
  ])("platform capabilities with %s", async (_n, answer, rows) => {
    cards({ get_platform_capabilities: () => answer });
    await settled();
    const card = screen.queryByTestId("capabilities-card");
    if (rows.length === 0) expect(card).toBeNull();
    else expect(within(card!).getAllByRole("listitem").map((l) => l.textContent)).toEqual(rows);
  });

  it("lists the browsers in order with their logos and states", async () => {
    cards({ get_native_messaging_status: () => [{ browser: "chrome", state: "registered" }, { browser: "netscape", state: "registered" }, { browser: "vivaldi", state: "not_connected" }] });
    const card = await screen.findByTestId("browser-card");
    const rows = within(card).getAllByRole("listitem");
    const texts = rows.map((r) => r.textContent ?? "");
    ["Google ChromeReady to connect", "netscapeReady to connect", "VivaldiNot connected"].forEach((want, i) => expect(texts[i].endsWith(want), texts[i]).toBe(true));
    expect(rows[0].querySelector("img")?.getAttribute("src")).toMatch(/google-chrome/);
    expect(within(rows[1]).getByTestId("initials")).toBeInTheDocument();
  });
});

describe("privacy section", () => {
  it.each([
    ["enrolled", enrolled_status, "strict", "Strict"],
    ["enrolled with an untranslated mode", enrolled_status, "audit-only", "audit-only"],
    ["enrolled without a mode", enrolled_status, "", null],
    ["unenrolled", unenrolled_status, "strict", null],
  ])("%s shows the protection mode %s", async (_n, status, mode, shown) => {
    fake_agent(answers({ get_status: () => status, get_settings: () => make_view({ enforcement_mode: mode }) }));
    show_settings("?section=privacy");
    await screen.findByRole("button", { name: "Read the privacy statement" });
    await new Promise((r) => setTimeout(r, 50));
    const row = screen.queryByText("Protection mode");
    if (shown === null) expect(row).toBeNull();
    else expect(within(row!.closest("[data-testid=setting-row]") as HTMLElement).getByText(shown)).toBeInTheDocument();
  });

  it.each([
    [{ value: false, locked: true }, true],
    [{ value: null, locked: true }, true],
    [{ value: true, locked: false }, false],
  ])("the hooks row for %j shows: %s", async (hooks, shown) => {
    fake_agent(answers({ get_settings: () => make_view({ telemetry_hooks: hooks }) }));
    show_settings("?section=privacy");
    await screen.findByRole("button", { name: "Read the privacy statement" });
    const label = screen.queryByText("AI-tool telemetry hooks");
    expect(label !== null).toBe(shown);
    if (label) expect(within(label.closest("[data-testid=setting-row]") as HTMLElement).getByText("Required")).toBeInTheDocument();
  });

  it.each([
    ["en", "/privacy/"],
    ["de", "/de/privacy/"],
  ] as const)("in %s the statement opens %s", async (language, path) => {
    const agent = fake_agent(answers({ get_settings: () => make_view({}, { language }) }));
    show_settings("?section=privacy", { language });
    const name = language === "de" ? "Datenschutzerklärung lesen" : "Read the privacy statement";
    await userEvent.click(await screen.findByRole("button", { name }));
    expect(agent.called("open_external")[0][1]).toEqual({ url: site_url("/privacy/", language), linkId: "settings-privacy-policy" });
    expect(String(agent.called("open_external")[0][1].url).endsWith(path)).toBe(true);
  });
});

describe("updates section", () => {
  it.each([
    ["installed and available", { available: true, version: "0.1.130", installed: "0.1.130" }, null, "update-installed"],
    ["available", { available: true, version: "0.1.130", installed: null }, null, "update-available"],
    ["a check that found one", { available: false, version: null, installed: null }, { state: "available", version: "0.1.131" }, "update-available"],
    ["nothing", { available: false, version: null, installed: null }, { state: "up_to_date", version: "0.1.129" }, null],
  ])("with %s shows %s", async (_n, info, check, row) => {
    const agent = fake_agent(answers({ get_update_info: () => info }));
    show_settings("?section=updates");
    await screen.findByText("Morvenet 0.1.129");
    if (check) agent.fire("tarvik://update-check", check);
    if (row) await screen.findByTestId(row);
    else await new Promise((r) => setTimeout(r, 50));
    for (const other of ["update-installed", "update-available"].filter((r) => r !== row)) expect(screen.queryByTestId(other)).toBeNull();
  });

  it("keeps an up-to-date result until dismissed and sends check now", async () => {
    const agent = fake_agent(answers());
    show_settings("?section=updates");
    await userEvent.click(await screen.findByRole("button", { name: "Check now" }));
    expect(agent.called("check_updates_now")).toHaveLength(1);
    agent.fire("tarvik://update-check", { state: "up_to_date", version: "0.1.129" });
    const banner = await screen.findByTestId("check-banner");
    await new Promise((r) => setTimeout(r, 3500));
    expect(banner).toBeInTheDocument();
    await userEvent.click(within(banner).getByRole("button", { name: "Dismiss" }));
    expect(screen.queryByTestId("check-banner")).toBeNull();
  }, 10000);

  it.each([
    [true, "Automatic"],
    [false, "Asks first"],
  ])("auto update %s carries the chip %s", async (auto, chip) => {
    fake_agent(answers({ get_settings: () => make_view({ auto_update: auto, update_channel: "canary" }) }));
    show_settings("?section=updates");
    const sw = await screen.findByRole("switch", { name: "Install updates automatically" });
    expect(within(sw.closest("[data-testid=setting-row]") as HTMLElement).getByText(chip)).toBeInTheDocument();
    expect(screen.getByText("canary")).toBeInTheDocument();
  });
});

describe("advanced section", () => {
  const record = { device_id: "dev-1", version: "0.1.129", namespace: null, log_level: "info", log_levels: ["error", "warn", "info", "debug"] };

  it("resets only on a second press within the confirmation", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    const agent = fake_agent(answers({ get_advanced: () => record }));
    show_settings("?section=advanced");
    await user.click(await screen.findByRole("button", { name: "Reset" }));
    expect(screen.getByRole("button", { name: "Really reset?" })).toBeInTheDocument();
    await act(() => vi.advanceTimersByTimeAsync(6000));
    expect(screen.getByRole("button", { name: "Reset" })).toBeInTheDocument();
    expect(agent.called("reset_sync_state")).toHaveLength(0);

    await user.click(screen.getByRole("button", { name: "Reset" }));
    await act(() => vi.advanceTimersByTimeAsync(4000));
    await user.click(screen.getByRole("button", { name: "Really reset?" }));
    expect(await screen.findByText("Done - the next sync sends everything.")).toBeInTheDocument();
    expect(agent.called("reset_sync_state")).toHaveLength(1);
    await act(() => vi.advanceTimersByTimeAsync(4500));
    expect(screen.queryByText("Done - the next sync sends everything.")).toBeNull();
    expect(agent.called("reset_sync_state")).toHaveLength(1);
  });

  it("exports once while an export runs", async () => {
    let finish: (v: unknown) => void = () => {};
    const agent = fake_agent(answers({ get_advanced: () => record, export_logs: () => new Promise((r) => (finish = r)) }));
    show_settings("?section=advanced");
    const button = await screen.findByRole("button", { name: "Export" });
    await userEvent.click(button);
    await userEvent.click(screen.getByRole("button", { name: "Exporting…" }));
    expect(screen.getByRole("button", { name: "Exporting…" })).toBeDisabled();
    expect(agent.called("export_logs")).toHaveLength(1);
    finish("Morvenet-logs-20261227-030000.zip");
    expect(await screen.findByText("Saved to Downloads: Morvenet-logs-20261227-030000.zip")).toBeInTheDocument();
  });

  it("shows a failed export as an alert", async () => {
    fake_agent(answers({ get_advanced: () => record, export_logs: () => Promise.reject("disk full") }));
    show_settings("?section=advanced");
    await userEvent.click(await screen.findByRole("button", { name: "Export" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Could not export the logs.");
  });

  it("shows the level the agent answers", async () => {
    const agent = fake_agent(answers({ get_advanced: () => ({ ...record, log_level: "warn" }), set_log_level: ({ level }) => level }));
    show_settings("?section=advanced");
    const select = await screen.findByRole("combobox", { name: "Log level" });
    await waitFor(() => expect(select).toHaveValue("warn"));
    expect([...(select as HTMLSelectElement).options].map((o) => o.text)).toEqual(["Errors only", "Warnings", "Info", "Debug"]);
    await userEvent.selectOptions(select, "debug");
    await waitFor(() => expect(select).toHaveValue("debug"));
    expect(agent.called("set_log_level")[0][1]).toEqual({ level: "debug" });
  });

  it.each([
    [0, null, "Not yet"],
    [null, "ns-dev", "Not yet"],
  ])("last sync %j with namespace %j reads %s", async (lastSync, namespace, text) => {
    fake_agent(answers({ get_advanced: () => ({ ...record, device_id: null, namespace }), get_settings: () => make_view({}, { last_sync: lastSync }) }));
    show_settings("?section=advanced");
    const label = await screen.findByText("Last settings sync");
    expect(within(label.closest("[data-testid=setting-row]") as HTMLElement).getByText(text)).toBeInTheDocument();
    expect(screen.getByText("Not enrolled")).toBeInTheDocument();
    // The namespace row comes with the agent's advanced answer, which may arrive after the settings.
    if (namespace !== null) expect(await screen.findByText("State namespace")).toBeInTheDocument();
    else expect(screen.queryByText("State namespace")).toBeNull();
    expect(screen.getByRole("combobox", { name: "Open links in" })).toBeDisabled();
  });
});
