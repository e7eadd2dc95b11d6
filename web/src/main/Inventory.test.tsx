import { describe, expect, it } from "vitest";
import { render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { I18nextProvider } from "react-i18next";
import * as Tooltip from "@radix-ui/react-tooltip";
import { init_texts } from "../i18n";
import type { StatusApp, SyncStatus } from "../status/model";
import { InventoryTabs } from "./Inventory";
import { EMPTY_INVENTORY, row_initials, type InventoryMcp, type InventoryReply } from "./inventory";

function show(apps: StatusApp[], inventory: InventoryReply, sync: SyncStatus | null = null, tab = "apps") {
  window.history.replaceState(null, "", "/?tab=" + tab);
  return render(
    <I18nextProvider i18n={init_texts("windows", "en")}>
      <Tooltip.Provider>
        <InventoryTabs apps={apps} inventory={inventory} sync={sync} footer={null} />
      </Tooltip.Provider>
    </I18nextProvider>,
  );
}

const app = (over: Partial<StatusApp>): StatusApp => ({
  display_name: "App", bundle_id: "app", vendor: "", running: true, classification: "catalogued", ai_capability: "active", ...over,
});
const mcp = (over: Partial<InventoryMcp>): InventoryMcp => ({
  name: "srv", transport: "local", app: "Cursor", wire: "stdio", host: null, package: null, registry: null, ...over,
});
// Row texts without the initials avatar.
const rowTexts = () =>
  screen.getAllByRole("listitem").map((li) => {
    const copy = li.cloneNode(true) as HTMLElement;
    copy.querySelectorAll("[data-testid=initials]").forEach((e) => e.remove());
    return copy.textContent;
  });

describe("apps tab", () => {
  it.each([
    ["a suspected app named by its identifier without vendor has no second line",
      app({ display_name: "com.x.tool", bundle_id: "com.x.tool", classification: "suspected" }), "com.x.toolSuspected"],
    ["a suspected app with vendor and another identifier",
      app({ display_name: "Helper", bundle_id: "com.x.helper", vendor: "Anthropic", classification: "suspected" }), "HelperSigned by Anthropic · com.x.helperSuspected"],
    ["a command-line tool", app({ display_name: "Claude Code", cli_binary: "claude" }), "Claude CodeCommand line · claudeKnown"],
    ["a capable command-line tool", app({ display_name: "Notion", cli_binary: "notion", ai_capability: "capable" }), "NotionCommand line · notionAI-capable"],
    ["a catalogued app has no second line", app({ display_name: "Gemini" }), "GeminiKnown"],
  ])("%s", (_n, a, text) => {
    show([a], EMPTY_INVENTORY);
    expect(rowTexts()).toEqual([text]);
  });

  it("names the empty sections", () => {
    show([], EMPTY_INVENTORY);
    expect(screen.getByText("No AI apps detected yet.")).toBeInTheDocument();
    expect(screen.getByText("No other AI apps are installed.")).toBeInTheDocument();
  });
});

describe("MCPs tab", () => {
  it("shows only-unknown servers in one list without a heading, and keeps rows of the same name", () => {
    show([], { ...EMPTY_INVENTORY, mcps: [mcp({ transport: "unknown" }), mcp({ transport: "unknown" })] }, null, "mcps");
    expect(screen.queryByText(/Transport not specified/)).toBeNull();
    expect(rowTexts()).toEqual(["Srvvia Cursor", "Srvvia Cursor"]);
  });

  it("groups local, remote, unknown with counts, warnings first, and the shared note", () => {
    const sync: SyncStatus = { enrolled: true, level: "usage", enforced: false, private_use_allowed: false, last_ok_at: 1, last_error: null };
    show([], {
      ...EMPTY_INVENTORY,
      warnings: ["claude_config_too_large", "something_new"],
      mcps: [mcp({ transport: "unknown" }), mcp({ transport: "remote", origin: "project" }), mcp({ transport: "local", origin: "extension" })],
    }, sync, "mcps");
    const panel = screen.getByRole("tabpanel");
    const text = panel.textContent ?? "";
    expect(text.indexOf("too large")).toBeLessThan(text.indexOf("Local · 1"));
    expect(within(panel).getByText("A settings file could not be read, so some entries may be missing.")).toBeInTheDocument();
    expect(["Local · 1", "Cloud / remote · 1", "Transport not specified · 1"].map((h) => text.indexOf(h))).toEqual(
      [...["Local · 1", "Cloud / remote · 1", "Transport not specified · 1"].map((h) => text.indexOf(h))].sort((a, b) => a - b),
    );
    expect(rowTexts()).toEqual(["Srvvia Cursor (extension)", "Srvvia Cursor (project)", "Srvvia Cursor"]);
    expect(within(panel).getByText(/Shared with your organization \(level: Apps, accounts \+ usage\)\./)).toBeInTheDocument();
  });

  it.each([[null], [{ enrolled: true, level: "off", enforced: false, private_use_allowed: false, last_ok_at: null, last_error: null }]])(
    "shows the local-only note for %j", (sync) => {
      show([], { ...EMPTY_INVENTORY, mcps: [mcp({})] }, sync as SyncStatus | null, "mcps");
      expect(screen.getByText("Shown on this PC only — nothing is sent to your organization.")).toBeInTheDocument();
    });

  it("shows the connectors note when there are no servers", () => {
    show([], EMPTY_INVENTORY, null, "mcps");
    expect(screen.getByText("No MCP servers found in the config files of your AI tools.")).toBeInTheDocument();
    expect(screen.getByText(/not on this PC/)).toBeInTheDocument();
  });
});

describe("plugins and skills tabs", () => {
  it("shows a version pill only with a version, and counts every plugin", async () => {
    show([], { ...EMPTY_INVENTORY, plugins: [
      { name: "figma", tool: "Claude Code", version: "1.2.0", marketplace: null, marketplace_source: null },
      { name: "local-thing", tool: "Cursor", version: null, marketplace: null, marketplace_source: null },
    ] }, null, "plugins");
    expect(rowTexts()).toEqual(["Figmapossibly Figma · Claude Codev1.2.0", "Local ThingCursor"]);
    expect(screen.getByRole("tab", { name: /Plugins/ })).toHaveTextContent("Plugins2");
  });

  it("describes skills by scope and never proves them", async () => {
    show([], { ...EMPTY_INVENTORY, skills: [
      { name: "skill-creator", tool: "Claude Code", scope: "user", project: null, plugin: null },
      { name: "notes", tool: "Codex", scope: "project", project: "tarvik-desktop", plugin: null },
      { name: "brainstorming", tool: "Claude Code", scope: "plugin", project: null, plugin: null },
    ] }, null, "skills");
    expect(rowTexts()).toEqual([
      "Skill Creatorpossibly Anthropic · Claude Code · user", "NotesCodex · tarvik-desktop", "BrainstormingClaude Code · plugin ",
    ]);
    await userEvent.click(screen.getByRole("tab", { name: /Apps/ }));
    expect(screen.getByText("Running AI Apps")).toBeInTheDocument();
  });
});

it.each([["Claude Desktop", "CD"], ["Go (gopls)", "GG"], ["  x ", "X"], ["Ärger-frei", "ÄF"], ["", ""]])("initials of %j", (title, ini) => {
  expect(row_initials(title)).toBe(ini);
});
