import doc from "./mcp-catalog.json";
import { logo_for, type LogoArt, type LogoPair } from "../logos/logo";

export type ItemKind = "mcp" | "plugin" | "skill";

export interface BrandFacts {
  name?: string | null;
  host?: string | null;
  package?: string | null;
  registry?: string | null;
  marketplace?: string | null;
  marketplaceSource?: string | null;
}

export interface BrandResolution {
  title: string;
  publisher: string | null;
  possibly: string | null;
  logo: LogoPair | null;
  branding: "official" | "suggested" | "none";
}

interface Rule {
  by: string;
  value: string;
  registry?: string;
}
interface Entry {
  id: string;
  kinds: string[];
  title: string;
  match: Rule[];
  publisher: string | null;
  verified: boolean;
  marketplaces?: string[];
  logo_slug?: string;
}
interface Publisher {
  brand: string;
  logo_slug?: string;
  logo_ref?: { id: string; art: LogoArt };
}

const entries = doc.entries as Entry[];
const publishers = doc.publishers as Record<string, Publisher>;
const acronyms = new Set(doc.title_rule.acronyms);
const defaultMarketplaces = doc.provenance.default_marketplaces.map((m) => m.toLowerCase());
const pinnedSources = new Map(
  Object.entries(doc.provenance.marketplace_sources as Record<string, string>).map(([k, v]) => [k.toLowerCase(), v]),
);

export function normalize_name(name: string | null | undefined): string {
  const n = (name ?? "").toLowerCase();
  const at = n.indexOf("@");
  return at < 0 ? n : n.slice(0, at);
}

const PACKAGE_SPEC =
  /^((?:@[a-z0-9][a-z0-9._~-]*\/)?[a-z0-9][a-z0-9._~-]*)(?:@[a-z0-9^~<>=*][a-z0-9._~^<>=|*+-]*)?$/;

export function package_name(spec: string | null | undefined): string | null {
  const m = PACKAGE_SPEC.exec((spec ?? "").trim().toLowerCase());
  return m ? m[1] : null;
}

function rule_matches(rule: Rule, kind: ItemKind, facts: BrandFacts, n: string): boolean {
  const v = rule.value.toLowerCase();
  switch (rule.by) {
    case "name_token":
      return n !== "" && n.includes(v);
    case "name_exact":
      return n !== "" && n === v;
    case "name_prefix":
      return n !== "" && n.startsWith(v);
    case "package": {
      if (rule.registry && facts.registry && rule.registry.toLowerCase() !== facts.registry.toLowerCase()) return false;
      const p = package_name(facts.package);
      return p !== null && (p === v || (v.endsWith("/") && p.startsWith(v)));
    }
    case "host": {
      const h = (facts.host ?? "").toLowerCase();
      return h !== "" && (h === v || h.endsWith("." + v));
    }
    default:
      return false;
  }
}

export function derive_title(name: string | null | undefined): string {
  return normalize_name(name)
    .split(/[-_.:\s]+/)
    .filter((p) => p !== "")
    .map((p) => (acronyms.has(p) ? p.toUpperCase() : p.charAt(0).toUpperCase() + p.slice(1)))
    .join(" ");
}

function proven(entry: Entry, hits: Rule[], kind: ItemKind, facts: BrandFacts): boolean {
  if (!entry.verified) return false;
  if (kind === "mcp")
    return hits.some(
      (h) =>
        h.by === "host" ||
        (h.by === "package" && h.registry != null && facts.registry != null && h.registry.toLowerCase() === facts.registry.toLowerCase()),
    );
  if (kind === "plugin") {
    if (!hits.some((h) => h.by === "name_exact")) return false;
    const market = (facts.marketplace ?? "").toLowerCase();
    const trusted = (entry.marketplaces ?? null)?.map((m) => m.toLowerCase()) ?? defaultMarketplaces;
    if (market === "" || !trusted.includes(market) || !facts.marketplaceSource) return false;
    const pinned = pinnedSources.get(market);
    return pinned !== undefined && pinned.toLowerCase() === facts.marketplaceSource.toLowerCase();
  }
  return false;
}

function official_logo(entry: Entry, publisher: Publisher | undefined): LogoPair | null {
  if (entry.logo_slug) return logo_for(entry.logo_slug, "mark");
  if (publisher?.logo_ref) return logo_for(publisher.logo_ref.id, publisher.logo_ref.art);
  if (publisher?.logo_slug) return logo_for(publisher.logo_slug, "mark");
  return null;
}

export function resolve_brand(kind: ItemKind, facts: BrandFacts): BrandResolution {
  const n = normalize_name(facts.name);
  for (const entry of entries) {
    if (!entry.kinds.includes(kind)) continue;
    const hits = entry.match.filter((r) => rule_matches(r, kind, facts, n));
    if (hits.length === 0) continue;
    const publisher = entry.publisher ? publishers[entry.publisher] : undefined;
    const title = kind === "skill" ? derive_title(facts.name) : entry.title;
    if (proven(entry, hits, kind, facts))
      return { title, publisher: publisher?.brand ?? null, possibly: null, logo: official_logo(entry, publisher), branding: "official" };
    return { title, publisher: null, possibly: publisher?.brand ?? null, logo: null, branding: "suggested" };
  }
  return { title: derive_title(facts.name), publisher: null, possibly: null, logo: null, branding: "none" };
}
