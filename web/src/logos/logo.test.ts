import { describe, expect, it } from "vitest";
import catalog from "./generated/catalog.json";
import { logo_for } from "./logo";

describe("logo_for", () => {
  it.each([
    ["a slug with both grounds", "chatgpt", "mark", { light: "/logos/third-party-logos/svg/chatgpt/mark.light.svg", dark: "/logos/third-party-logos/svg/chatgpt/mark.dark.svg" }],
    ["a missing slug", undefined, "mark", null],
    ["an empty slug", "", "mark", null],
    ["a slug not in the catalogue", "no-such-brand", "mark", null],
    ["both grounds null", "anthropic", "mark", null],
    ["one ground", "anthropic", "wordmark", { light: "/logos/third-party-logos/svg/anthropic/wordmark.light.svg", dark: null }],
  ] as const)("%s", (_n, slug, art, expected) => {
    expect(logo_for(slug, art)).toEqual(expected);
  });

  it("gives no pair for a brand with variants of the art but no grounds", () => {
    const only = catalog.logos.find((l) => !l.grounds.mark.light && !l.grounds.mark.dark && Object.values(l.variants.mark).some(Boolean));
    expect(only).toBeDefined();
    expect(logo_for(only!.slug, "mark")).toBeNull();
  });
});

describe("the logo catalogue", () => {
  it("holds the brands in their order with grounds that name their own variants", () => {
    expect(catalog.version).toBe("1.9.0");
    expect(catalog.commit).toMatch(/^[0-9a-f]{40}$/);
    expect(catalog.logos).toHaveLength(154);
    expect(catalog.logos.filter((l) => l.status === "active")).toHaveLength(47);
    expect(catalog.logos.filter((l) => l.catalog_refs.length > 0).map((l) => l.slug)).toEqual([
      "chatgpt", "cursor", "deepseek", "gemini", "granola", "grok", "langdock",
    ]);
    let files = 0;
    for (const l of catalog.logos)
      for (const art of ["mark", "wordmark"] as const) {
        const variants = Object.values(l.variants[art]).filter(Boolean);
        files += variants.length;
        for (const g of Object.values(l.grounds[art])) if (g) expect(variants).toContain(g);
      }
    expect(files).toBe(520);
  });
});
