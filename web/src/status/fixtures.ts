// Made-up data for preview mode (the page in an ordinary browser), chosen by query parameters.
import type { StatusApp, StatusView, SyncStatus } from "./model";
import type { UpdateCheck, UpdateInfo } from "../update/update";
import type { UserProfile, UserRole } from "../profile/profile";
import { safe_avatar_url } from "../profile/profile";
import type { InventoryReply } from "../main/inventory";

function q(search: string): URLSearchParams {
  return new URLSearchParams(search);
}

function status_param(p: URLSearchParams): string {
  return p.get("status") ?? p.get("fixture") ?? "unenrolled";
}

export const CONTROL_PREVIEW_URL = "https://console.welvi.ai";

const SAMPLE_APPS: StatusApp[] = [
  { display_name: "ChatGPT", bundle_id: "com.openai.chat", vendor: "OpenAI", running: true, classification: "catalogued", ai_capability: "active", logo_slug: "chatgpt" },
  { display_name: "ChatGPT", bundle_id: "com.openai.chatgpt.desktop", vendor: "OpenAI", running: true, classification: "catalogued", ai_capability: "active", logo_slug: "chatgpt" },
  { display_name: "Claude", bundle_id: "com.anthropic.claudefordesktop", vendor: "Anthropic", running: false, classification: "catalogued", ai_capability: "active", logo_slug: "claude" },
  { display_name: "Gemini", bundle_id: "com.google.gemini", vendor: "Google", running: true, classification: "catalogued", ai_capability: "active", logo_slug: "gemini" },
  { display_name: "Notion AI", bundle_id: "notion.id", vendor: "Notion Labs", running: false, classification: "catalogued", ai_capability: "capable", logo_slug: "notion" },
  { display_name: "Claude Code", bundle_id: "claude-code", vendor: "Anthropic", running: true, classification: "catalogued", ai_capability: "active", logo_slug: "claude", cli_binary: "claude" },
  { display_name: "Grok Bot", bundle_id: "ai.x.grok", vendor: "xAI", running: false, classification: "catalogued", ai_capability: "active", logo_slug: "grok" },
  { display_name: "Claude Helper", bundle_id: "com.anthropic.helper", vendor: "Anthropic", running: true, classification: "suspected", ai_capability: "active" },
  { display_name: "com.openai.atlas", bundle_id: "com.openai.atlas", vendor: "OpenAI", running: false, classification: "suspected", ai_capability: "active" },
];

export function fixture_status(search: string): StatusView {
  const s = status_param(q(search));
  const base: StatusView = { enrollment: { state: "unenrolled" }, consent: "undecided", health: "healthy", coverage: "inactive", apps: [] };
  if (s === "active" || s === "marketing")
    return { enrollment: { state: "enrolled-synced", mode: s === "active" ? "strict" : "monitor" }, consent: "granted", health: "healthy", coverage: "active", apps: SAMPLE_APPS };
  if (s === "degraded")
    return { enrollment: { state: "enrolled-synced", mode: "warn" }, consent: "granted", health: "unhealthy", coverage: "degraded", apps: [SAMPLE_APPS[3]] };
  return base;
}

export function fixture_sync(search: string, nowSeconds: number): SyncStatus {
  const p = q(search);
  const s = status_param(p);
  const enrolled = s !== "unenrolled" && s !== "settings";
  const base: SyncStatus = { enrolled, level: "off", enforced: false, private_use_allowed: false, last_ok_at: null, last_error: null };
  const ago = (n: number) => nowSeconds - n;
  const variants: Record<string, Partial<SyncStatus>> = {
    on: { level: "usage", last_ok_at: ago(300) },
    apps: { level: "apps", last_ok_at: ago(3600) },
    activity: { level: "activity", enforced: true, private_use_allowed: true, last_ok_at: ago(120) },
    enforced: { level: "usage", enforced: true, last_ok_at: ago(300) },
    private: { level: "accounts", private_use_allowed: true, last_ok_at: ago(900) },
    error: { level: "usage", last_ok_at: ago(7200), last_error: "unavailable" },
  };
  const v = variants[p.get("sync") ?? ""] ?? {};
  const out = { ...base, ...v };
  if (!enrolled) {
    out.level = base.level;
    out.enforced = base.enforced;
    out.private_use_allowed = base.private_use_allowed;
  }
  return out;
}

export function fixture_session(search: string): string {
  return q(search).get("session") === "unreadable" ? "unreadable" : "not_found";
}

export function fixture_enroll(search: string): { available: boolean; link: string | null } {
  const e = q(search).get("enroll");
  const link =
    e === "link"
      ? `${CONTROL_PREVIEW_URL}/auth?source=desktop&code_challenge=fixture&redirect_uri=http%3A%2F%2F127.0.0.1%3A49152%2Fcallback`
      : null;
  return { available: e === "show" || e === "link", link };
}

export function fixture_update(search: string): UpdateInfo {
  switch (q(search).get("update")) {
    case "available":
      return { available: true, version: "0.1.15", installed: null };
    case "installed":
      return { available: true, version: "0.1.15", installed: "0.1.15" };
    case "notify_only":
      return { available: true, version: "0.1.15", installed: null, notifyOnly: true };
    default:
      return { available: false, version: null, installed: null };
  }
}

export function fixture_update_check(search: string): UpdateCheck | null {
  const s = q(search).get("update_check");
  return s === "checking" || s === "up_to_date" || s === "available" || s === "failed" ? { state: s, version: "0.1.10" } : null;
}

export function fixture_role(search: string): UserRole {
  return q(search).get("role") === "admin" ? "admin" : "member";
}

export function fixture_profile(search: string): UserProfile | null {
  const p = q(search);
  const name = p.get("profile_name");
  if (!(p.get("fixture") === "active" || name !== null) || p.get("profile") === "old") return null;
  return {
    fullName: name,
    org: p.get("profile_org") ?? "Acme Robotics GmbH",
    email: p.get("profile_email") ?? "jana.schmidt@acme-robotics.example",
    locale: null,
    avatarUrl: safe_avatar_url(p.get("profile_avatar")),
  };
}

export function fixture_block(search: string): { bundle_id: string; mode: string } | null {
  const b = q(search).get("block");
  return b === "warn" || b === "deter" ? { bundle_id: SAMPLE_APPS[0].bundle_id, mode: b } : null;
}

const SAMPLE_INVENTORY: InventoryReply = {
  mcps: [
    { name: "filesystem", transport: "local", app: "Claude Desktop", wire: "stdio", host: null, package: "@modelcontextprotocol/server-filesystem", registry: "npm" },
    { name: "playwright", transport: "local", app: "Claude Code", wire: "stdio", host: null, package: "@playwright/mcp@latest", registry: "npm" },
    { name: "sqlite", transport: "local", app: "Cursor", wire: "stdio", host: null, package: null, registry: null },
    { name: "chrome-devtools", transport: "local", app: "Codex", wire: "stdio", host: null, package: null, registry: null, origin: "extension" },
    { name: "airflow-hitl", transport: "local", app: "Claude Code", wire: "stdio", host: null, package: null, registry: null, origin: "project" },
    { name: "notion", transport: "remote", app: "Claude Desktop", wire: "http", host: "mcp.notion.com", package: null, registry: null },
    { name: "linear", transport: "remote", app: "Claude Code", wire: "sse", host: "mcp.linear.app", package: null, registry: null },
    { name: "github", transport: "remote", app: "Cursor", wire: "http", host: "api.githubcopilot.com", package: null, registry: null },
    { name: "stripe", transport: "remote", app: "Codex", wire: "http", host: "mcp.stripe.com", package: null, registry: null },
    { name: "cloudflare-docs", transport: "remote", app: "Claude Code", wire: "http", host: null, package: null, registry: null },
    { name: "team-wiki", transport: "remote", app: "Cursor", wire: "http", host: null, package: null, registry: null },
  ],
  plugins: [
    { name: "figma", tool: "Claude Code", version: "1.2.0", marketplace: "claude-plugins-official", marketplace_source: "github:anthropics/claude-plugins-official" },
    { name: "gopls-lsp", tool: "Claude Code", version: null, marketplace: "claude-plugins-official", marketplace_source: "github:anthropics/claude-plugins-official" },
    { name: "pyright-lsp", tool: "Claude Code", version: null, marketplace: null, marketplace_source: null },
    { name: "typescript-lsp", tool: "Claude Code", version: null, marketplace: null, marketplace_source: null },
    { name: "superpowers", tool: "Claude Code", version: "4.0.3", marketplace: "superpowers-marketplace", marketplace_source: "github:obra/superpowers-marketplace" },
    { name: "GitHub.copilot-chat", tool: "VS Code", version: "0.31.0", marketplace: null, marketplace_source: null },
    { name: "continue.continue", tool: "VS Code", version: null, marketplace: null, marketplace_source: null },
    { name: "sourcegraph.cody-ai", tool: "VS Code", version: null, marketplace: null, marketplace_source: null },
    { name: "anysphere.cursorpyright", tool: "Cursor", version: null, marketplace: null, marketplace_source: null },
    { name: "code-review", tool: "Cursor", version: null, marketplace: null, marketplace_source: null },
  ],
  skills: [
    { name: "skill-creator", tool: "Claude Code", scope: "user", project: null, plugin: null },
    { name: "airflow-hitl", tool: "Claude Code", scope: "user", project: null, plugin: null },
    { name: "pdf", tool: "Codex", scope: "user", project: null, plugin: null },
    { name: "release-notes", tool: "Claude Code", scope: "project", project: "tarvik-desktop", plugin: null },
    { name: "brainstorming", tool: "Claude Code", scope: "plugin", project: null, plugin: "superpowers" },
  ],
  warnings: [],
};

export function fixture_inventory(search: string): InventoryReply {
  const p = q(search);
  const f = p.get("status") ?? p.get("fixture");
  if (f === null || f === "unenrolled") return { mcps: [], plugins: [], skills: [], warnings: [] };
  if (p.get("counts") === "large") {
    const n = (count: number) => Array.from({ length: count }, (_, i) => i + 1);
    return {
      mcps: n(62).map((i) => ({ name: `mcp-${i}`, transport: (i - 1) % 2 === 0 ? "local" : "remote", app: "Claude Code", wire: "stdio", host: null, package: null, registry: null })),
      plugins: n(39).map((i) => ({ name: `plugin-${i}`, tool: "Claude Code", version: null, marketplace: null, marketplace_source: null })),
      skills: n(239).map((i) => ({ name: `skill-${i}`, tool: "Claude Code", scope: "user", project: null, plugin: null })),
      warnings: [],
    };
  }
  const warn = p.get("warn");
  if (warn !== null) return { ...SAMPLE_INVENTORY, warnings: warn.split(",") };
  return SAMPLE_INVENTORY;
}
