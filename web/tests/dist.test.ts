// The built page: every file the catalogue names and every asset the page refers to is in
// the output folder. Builds into a temporary folder unless TARVIK_WEB_DIST names one.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { createHash } from "node:crypto";
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { build } from "vite";

let dist = process.env.TARVIK_WEB_DIST ?? "";
let made = false;

beforeAll(async () => {
  if (dist) return;
  dist = mkdtempSync(join(tmpdir(), "tarvik-web-dist-"));
  made = true;
  await build({ root: join(__dirname, ".."), logLevel: "error", build: { outDir: dist, emptyOutDir: true } });
}, 120_000);

afterAll(() => {
  if (made) rmSync(dist, { recursive: true, force: true });
});

const file = (p: string) => join(dist, p.replace(/^\//, ""));

describe("built page", () => {
  it("has the page document with one hashed script and style sheet", () => {
    const html = readFileSync(file("index.html"), "utf8");
    expect(html).toContain('<html lang="en">');
    expect(html).toContain("<title>Morvenet</title>");
    expect(html).toContain('<div id="root"></div>');
    const refs = [...html.matchAll(/(?:src|href)="([^"]+)"/g)].map((m) => m[1]);
    expect(refs.filter((r) => /^\/assets\/index-[\w-]+\.js$/.test(r))).toHaveLength(1);
    expect(refs.filter((r) => /^\/assets\/index-[\w-]+\.css$/.test(r))).toHaveLength(1);
    for (const r of refs) expect(existsSync(file(r)), r).toBe(true);
  });

  it("ships every file the script and the style sheet refer to", () => {
    const assets = readdirSync(file("assets"));
    const code = assets.filter((a) => a.endsWith(".js") || a.endsWith(".css")).map((a) => readFileSync(file("assets/" + a), "utf8")).join("\n");
    const refs = new Set([...code.matchAll(/["'`(](\/(?:assets|fonts|logos)\/[\w./-]+\.(?:svg|woff2|png|json))/g)].map((m) => m[1]));
    expect(refs).toContain("/assets/morvenet-wordmark-on-light-C_tmULzH.svg");
    expect(refs).toContain("/assets/morvenet-wordmark-on-dark-Cls6C6-J.svg");
    expect([...refs].some((r) => r.startsWith("/fonts/syne-"))).toBe(true);
    for (const r of refs) expect(existsSync(file(r)), r).toBe(true);
    expect(existsSync(file("favicon.svg"))).toBe(true);
  });

  it("ships the logo catalogue with every file it names and their sums", () => {
    const root = "logos/third-party-logos/";
    const text = readFileSync(file(root + "catalog.json"), "utf8");
    const catalog = JSON.parse(text);
    const named = new Set<string>();
    for (const l of catalog.logos)
      for (const art of ["mark", "wordmark"])
        for (const v of [...Object.values(l.variants[art]), ...Object.values(l.grounds[art])]) if (v) named.add(v as string);
    expect(named.size).toBe(520);
    for (const p of named) expect(existsSync(file(root + p)), p).toBe(true);
    const sums = readFileSync(file(root + "SHA256SUMS"), "utf8");
    const lines = sums.split("\r\n");
    expect(lines.pop()).toBe("");
    expect(lines).toHaveLength(521);
    const paths = lines.map((l) => l.slice(66));
    expect(paths[0]).toBe("catalog.json");
    expect(paths.slice(1)).toEqual([...paths.slice(1)].sort());
    for (const l of lines) {
      const [sum, p] = [l.slice(0, 64), l.slice(66)];
      expect(createHash("sha256").update(readFileSync(file(root + p))).digest("hex"), p).toBe(sum);
    }
  });
});
