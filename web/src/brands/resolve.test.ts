import { describe, expect, it } from "vitest";
import doc from "./mcp-catalog.json";
import { derive_title, package_name, resolve_brand, type BrandFacts, type ItemKind } from "./resolve";

const notionHost = doc.entries.find((e) => e.id === "notion")!.match.find((r) => r.by === "host")!.value;
const official = { marketplace: "claude-plugins-official", marketplaceSource: "github:anthropics/claude-plugins-official" };
const L = "/logos/third-party-logos/";

type Case = [string, ItemKind, BrandFacts, Partial<ReturnType<typeof resolve_brand>>];

const cases: Case[] = [
  ["a name with notion, no host: suggested by the token", "mcp", { name: "team-notion-bridge" },
    { title: "Notion", branding: "suggested", publisher: null, possibly: "Notion", logo: null }],
  ["the notion host itself: proven", "mcp", { name: "workspace", host: notionHost },
    { title: "Notion", branding: "official", publisher: "Notion", logo: { light: L + "svg/notion/mark.light.svg", dark: L + "svg/notion/mark.dark.svg" } }],
  ["a host below the notion host: proven", "mcp", { name: "workspace", host: "EU." + notionHost.toUpperCase() },
    { branding: "official", publisher: "Notion" }],
  ["github on the notion host: the earlier github entry, suggested", "mcp", { name: "github", host: notionHost },
    { title: "GitHub", branding: "suggested", possibly: "GitHub", publisher: null }],
  ["cloudflare-docs before cloudflare", "mcp", { name: "cloudflare-docs" }, { title: "Cloudflare Docs", branding: "suggested" }],
  ["a pypi package with a version: proven", "mcp", { name: "infra", package: "awslabs.aws-iac-mcp-server@1.0.3", registry: "pypi" },
    { title: "AWS IaC", branding: "official", publisher: "AWS Labs", logo: { light: L + "svg/aws/mark.light.svg", dark: L + "svg/aws/mark.light.svg" } }],
  ["the same package from npm does not match", "mcp", { name: "infra", package: "awslabs.aws-iac-mcp-server@1.0.3", registry: "npm" },
    { title: "Infra", branding: "none" }],
  ["a package spec in capitals matches as lower case", "mcp", { name: "browser", package: "@Playwright/MCP@latest", registry: "npm" },
    { title: "Playwright", branding: "official", publisher: "Playwright" }],
  ["a git package spec never matches", "mcp", { name: "browser", package: "git+https://github.com/microsoft/playwright-mcp.git", registry: "npm" },
    { branding: "none" }],
  ["figma from the official marketplace with its pinned source", "plugin", { name: "figma", ...official },
    { title: "Figma", branding: "official", publisher: "Figma" }],
  ["figma from a marketplace of that name with another source", "plugin", { name: "figma@claude-plugins-official", marketplace: "claude-plugins-official", marketplaceSource: "github:someone/fork" },
    { title: "Figma", branding: "suggested", possibly: "Figma", logo: null }],
  ["wrangler from the cloudflare marketplace", "plugin", { name: "wrangler", marketplace: "Cloudflare", marketplaceSource: "GitHub:Cloudflare/Skills" },
    { title: "Cloudflare", branding: "official", publisher: "Cloudflare" }],
  ["gopls-lsp: the entry's own logo wins", "plugin", { name: "gopls-lsp", ...official },
    { title: "Go (gopls)", branding: "official", publisher: "Anthropic", logo: { light: L + "svg/go/mark.light.svg", dark: L + "svg/go/mark.dark.svg" } }],
  ["the misspelling fimga", "plugin", { name: "my-fimga-tools" }, { title: "Figma", branding: "suggested", possibly: "Figma" }],
  ["skill-creator: derived title, never a logo", "skill", { name: "skill-creator" },
    { title: "Skill Creator", branding: "suggested", publisher: null, possibly: "Anthropic", logo: null }],
  ["airflow-hitl matches nothing", "skill", { name: "airflow-hitl" }, { title: "Airflow HITL", branding: "none", publisher: null, possibly: null }],
  ["a name that begins with @ matches no name rule", "mcp", { name: "@notion/server" }, { title: "", branding: "none" }],
  ["superpowers is never proven", "plugin", { name: "superpowers", ...official }, { title: "Superpowers", branding: "suggested" }],
  ["an official Anthropic plugin: the wordmark on the light ground only", "plugin", { name: "code-review", ...official },
    { publisher: "Anthropic", logo: { light: L + "svg/anthropic/wordmark.light.svg", dark: null } }],
];

describe("resolve_brand", () => {
  it.each(cases)("%s", (_n, kind, facts, expected) => {
    expect(resolve_brand(kind, facts)).toMatchObject(expected);
  });
});

describe("derive_title", () => {
  it.each([
    ["airflow-hitl", "Airflow HITL"],
    ["a11y-debugging", "A11Y Debugging"],
    ["github.copilot", "Github Copilot"],
    ["my__sso:api  tool", "My SSO API Tool"],
    ["plugin@market", "Plugin"],
    [null, ""],
  ])("%j", (name, title) => {
    expect(derive_title(name)).toBe(title);
  });
});

describe("package_name", () => {
  it.each([
    ["@stripe/mcp@^1.2", "@stripe/mcp"],
    ["  Resend-MCP  ", "resend-mcp"],
    ["npm:resend-mcp", null],
    ["https://example.com/x.tgz", null],
    ["@scope/", null],
    ["name@1.0 extra", null],
  ])("%j", (spec, name) => {
    expect(package_name(spec)).toBe(name);
  });
});

describe("the brand rules document", () => {
  it("carries the contract, its entries, publishers and acronyms", () => {
    expect([doc.contract, doc.version, doc.entries.length, Object.keys(doc.publishers).length, doc.title_rule.acronyms.length]).toEqual([
      "mcp-catalog", "1.4", 77, 35, 53,
    ]);
    const publishers = new Set(Object.keys(doc.publishers));
    for (const e of doc.entries) expect(e.publisher === null || publishers.has(e.publisher)).toBe(true);
    const hosts = doc.entries.flatMap((e) => e.match.filter((r) => r.by === "host"));
    expect(hosts).toHaveLength(32);
    for (const p of Object.values(doc.publishers)) expect(p.url.startsWith("https://")).toBe(true);
  });
});
