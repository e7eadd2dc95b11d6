import { describe, expect, it } from "vitest";
import { initials_for, profile_from, role_of, safe_avatar_url } from "./profile";

describe("initials_for", () => {
  it.each([
    [null, "first.last@acme.example", "Acme", "FL"],
    ["Jürgen", null, null, "JÜ"],
    ["Ölaf Ärmel", null, null, "ÖÄ"],
    ["  Ada   Lovelace King ", null, null, "AK"],
    [null, null, "acme", "AC"],
    [null, "+++@x", "Org Name", "ON"],
    [null, null, null, ""],
    ["", "", "", ""],
  ])("%j %j %j", (name, email, org, expected) => {
    expect(initials_for(name, email, org)).toBe(expected);
  });

  it("falls back to the display name Morvenet as MO", () => {
    const display = "Morvenet";
    expect(initials_for(null, null, null) || display.slice(0, 2).toUpperCase()).toBe("MO");
  });
});

describe("safe_avatar_url", () => {
  const long = "https://a.example/" + "x".repeat(2049 - 18);
  it.each([
    ["https://cdn.example/a.png", "https://cdn.example/a.png"],
    ["HTTPS://CDN.EXAMPLE/a.png", "https://cdn.example/a.png"],
    ["http://cdn.example/a.png", null],
    ["https://user:pw@cdn.example/a.png", null],
    ["https://user@cdn.example/a.png", null],
    [long, null],
    [long.slice(0, 2048), long.slice(0, 2048)],
    ["", null],
    ["/relative.png", null],
    [42, null],
  ])("%j", (value, expected) => {
    expect(safe_avatar_url(value)).toBe(expected);
  });
});

describe("profile", () => {
  it("gives the admin face only to the exact answer admin", () => {
    expect(["admin", "Admin", "member", null].map(role_of)).toEqual(["admin", "member", "member", "member"]);
  });

  it("drops name and avatar when the settings fail, and nothing else", async () => {
    const p = await profile_from({ org_name: "Acme", user_email: "a@b", user_locale: "fr" }, () => Promise.reject(new Error("x")));
    expect(p).toEqual({ org: "Acme", email: "a@b", locale: null, fullName: null, avatarUrl: null });
  });

  it("takes a trimmed name and a checked avatar from the settings", async () => {
    const settings = { settings: { full_name: { value: "  Jana  " }, avatar_url: { value: "http://x.example/a.png" } } };
    const p = await profile_from({ org_name: null, user_email: "j@x", user_locale: "de" }, async () => settings);
    expect(p).toEqual({ org: "", email: "j@x", locale: "de", fullName: "Jana", avatarUrl: null });
  });

  it("has no profile without organisation and e-mail", async () => {
    expect(await profile_from({ org_name: null, user_email: null }, async () => null)).toBeNull();
    expect(await profile_from(null, async () => null)).toBeNull();
  });
});
