import { describe, expect, it } from "vitest";
import en from "./en.json";
import de from "./de.json";
import { deep_merge, init_texts, initial_language, select_platform_texts, type Resource } from "./index";
import { detect_os } from "../shell/platform";

function leaves(o: Resource, prefix = ""): Map<string, string> {
  const out = new Map<string, string>();
  for (const [k, v] of Object.entries(o)) {
    if (typeof v === "object" && v !== null) for (const [kk, vv] of leaves(v as Resource, prefix + k + ".")) out.set(kk, vv);
    else out.set(prefix + k, v as string);
  }
  return out;
}

describe("text resources", () => {
  it.each([["en", en], ["de", de]] as const)("%s has the base texts, groups and overrides", (_l, res) => {
    const { windowsOverrides, ...base } = res as Resource;
    expect(leaves(base).size).toBe(357);
    expect(Object.keys(base)).toHaveLength(31);
    expect(leaves(windowsOverrides as Resource).size).toBe(47);
  });

  it("has the same keys in both languages, in the same order", () => {
    expect([...leaves(de).keys()]).toEqual([...leaves(en).keys()]);
  });

  it.each([["en", en], ["de", de]] as const)("%s: every override path is in the base with another text", (_l, res) => {
    const { windowsOverrides, ...base } = res as Resource;
    const b = leaves(base);
    for (const [k, v] of leaves(windowsOverrides as Resource)) {
      expect(b.has(k), k).toBe(true);
      expect(b.get(k), k).not.toBe(v);
    }
  });

  it.each([["en", en], ["de", de]] as const)("%s: texts are trimmed and use only the known placeholders", (_l, res) => {
    const names = new Set("agent agents app binary brand date label level n name org path plugin project state tool vendor version".split(" "));
    for (const [k, v] of leaves(res as Resource)) {
      expect(v.trim(), k).toBe(v);
      for (const m of v.matchAll(/\{\{(\w+)\}\}/g)) expect(names.has(m[1]), k).toBe(true);
    }
  });
});

describe("deep_merge and platform texts", () => {
  it("merges nested objects and leaves its inputs alone", () => {
    const base = { a: { b: "1", c: "2" }, d: ["x"], e: "3" };
    const over = { a: { c: "20", f: "4" }, d: { y: "z" }, g: "5" };
    const before = JSON.stringify([base, over]);
    expect(deep_merge(base, over)).toEqual({ a: { b: "1", c: "20", f: "4" }, d: { y: "z" }, e: "3", g: "5" });
    expect(JSON.stringify([base, over])).toBe(before);
  });

  it("drops overrides that are a list or off Windows", () => {
    const res = { a: "mac", windowsOverrides: { a: "pc" } };
    expect(select_platform_texts(res, "macos")).toEqual({ a: "mac" });
    expect(select_platform_texts(res, "windows")).toEqual({ a: "pc" });
    expect(select_platform_texts({ a: "mac", windowsOverrides: ["pc"] }, "windows")).toEqual({ a: "mac" });
  });

  it.each([
    ["windows", "en", "Done: Morvenet now protects this PC.", "Windows"],
    ["macos", "en", "Done: Morvenet now protects this Mac.", "macOS"],
    ["windows", "de", "Fertig: Morvenet schützt jetzt diesen PC.", "Windows"],
    ["macos", "de", "Fertig: Morvenet schützt jetzt diesen Mac.", "macOS"],
  ] as const)("%s %s: enroll.success and member.platform", (platform, lang, success, name) => {
    const t = init_texts(platform, lang, platform).t;
    expect(t("enroll.success")).toBe(success);
    expect(t("member.platform")).toBe(name);
  });

  it.each([
    ["en", "member.platform", "Linux"],
    ["en", "settingsDialog.general.langSystem", "System (Linux)"],
    ["en", "settingsDialog.general.appearanceHelp", "Light, dark or follow Linux on this PC."],
    ["de", "settingsDialog.general.langSystem", "System (Linux)"],
    ["de", "enroll.failed.keychain", "Der Geräteschlüssel konnte nicht im Linux-Schlüsselspeicher gespeichert werden."],
  ] as const)("the Windows face on Linux, %s: %s names Linux", (lang, key, text) => {
    expect(init_texts("windows", lang, "linux").t(key)).toBe(text);
  });

  it.each(["en", "de"] as const)("no text of the Windows face on Linux names Windows (%s)", (lang) => {
    const texts = select_platform_texts(lang === "en" ? (en as Resource) : (de as Resource), "windows", "linux");
    for (const [k, v] of leaves(texts)) expect(v, k).not.toMatch(/Windows/);
  });

  it.each([
    ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 Safari/605.1.15", "linux"],
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/130.0 Safari/537.36 Edg/130.0", "windows"],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko)", "macos"],
  ] as const)("the system of %s is %s", (ua, os) => {
    expect(detect_os(ua)).toBe(os);
  });

  it("looks up: the text, English, the default, else the composed key", () => {
    const texts = init_texts("windows", "de");
    expect(texts.t("tabs.withCount", { label: "MCPs", n: 11 })).toBe("MCPs (11)");
    expect(texts.t("coverage.bogus")).toBe("coverage.bogus");
    expect(texts.t("health.bogus", { defaultValue: "raw" })).toBe("raw");
    expect(texts.t("settingsDialog.toast.locked_by_org", { name: "<b>" })).toBe("Ihre Organisation hat „<b>“ festgelegt - der Wert wurde zurückgesetzt.");
  });

  it.each([
    ["de", "de"], ["de-DE", "de"], ["de-AT", "de"], ["en-DE", "en"], ["fr", "en"], ["DE", "en"], ["", "en"],
  ])("initial language of %j is %s", (tag, lang) => {
    expect(initial_language(tag)).toBe(lang);
  });
});
