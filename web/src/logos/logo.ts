import catalog from "./generated/catalog.json";

export interface LogoPair {
  light: string | null;
  dark: string | null;
}

export type LogoArt = "mark" | "wordmark";
export const LOGO_ROOT = "/logos/third-party-logos/";

interface Grounds {
  light: string | null;
  dark: string | null;
}
interface LogoRecord {
  slug: string;
  grounds: Record<LogoArt, Grounds>;
}

const bySlug = new Map<string, LogoRecord>((catalog.logos as LogoRecord[]).map((l) => [l.slug, l]));

export const catalog_version: string = catalog.version;

export function logo_for(slug: string | null | undefined, art: LogoArt = "mark"): LogoPair | null {
  if (!slug) return null;
  const grounds = bySlug.get(slug)?.grounds[art];
  if (!grounds) return null;
  const light = grounds.light ? LOGO_ROOT + grounds.light : null;
  const dark = grounds.dark ? LOGO_ROOT + grounds.dark : null;
  return light || dark ? { light, dark } : null;
}
