export interface InventoryMcp {
  name: string;
  transport: "local" | "remote" | "unknown" | string;
  app: string;
  wire: string;
  host: string | null;
  package: string | null;
  registry: string | null;
  origin?: "project" | "extension";
}
export interface InventoryPlugin {
  name: string;
  tool: string;
  version: string | null;
  marketplace: string | null;
  marketplace_source: string | null;
}
export interface InventorySkill {
  name: string;
  tool: string;
  scope: "user" | "project" | "plugin" | string;
  project: string | null;
  plugin: string | null;
}
export interface InventoryReply {
  mcps: InventoryMcp[];
  plugins: InventoryPlugin[];
  skills: InventorySkill[];
  warnings: string[];
}

export const EMPTY_INVENTORY: InventoryReply = { mcps: [], plugins: [], skills: [], warnings: [] };

export const MCP_GROUPS = ["local", "remote", "unknown"] as const;

export function group_mcps(mcps: InventoryMcp[]): { transport: string; rows: InventoryMcp[] }[] {
  return MCP_GROUPS.map((t) => ({ transport: t, rows: mcps.filter((m) => m.transport === t) })).filter((g) => g.rows.length > 0);
}

// Initials of a row without a logo: pieces split on white space and "-", letters and digits only.
export function row_initials(title: string): string {
  return title
    .split(/[\s-]+/u)
    .map((p) => p.replace(/[^\p{L}\p{N}]/gu, ""))
    .filter((p) => p !== "")
    .map((p) => [...p][0])
    .join("")
    .slice(0, 2)
    .toUpperCase();
}

export function warning_key(code: string): string {
  return code === "claude_config_too_large" || code === "claude_config_unreadable"
    ? "inventoryWarnings." + code
    : "inventoryWarnings.unknown";
}
