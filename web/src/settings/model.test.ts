import { afterEach, describe, expect, it, vi } from "vitest";
import { init_texts } from "../i18n";
import { initial_section, language_choice, relative_time, toast_text } from "./model";
import { SettingsFixture } from "./fixtures";
import { SettingsStore, SETTINGS_POLL_MS, type SettingsRequests } from "./store";
import { make_view } from "./settings_testing";

describe("initial section", () => {
  const throws = (): string | null => {
    throw new Error("storage refused");
  };
  const stored = (v: string | null) => (): string | null => v;
  it.each<[string, () => string | null, string]>([
    ["?section=updates", stored("privacy"), "updates"],
    ["?section=bogus", stored("privacy"), "privacy"],
    ["?section=bogus", stored(null), "general"],
    ["", stored("advanced"), "advanced"],
    ["", stored("elsewhere"), "general"],
    ["", throws, "general"],
    ["?section=status", throws, "status"],
  ])("query %j with stored %s gives %s", (search, read, want) => {
    expect(initial_section(search, read)).toBe(want);
  });
});

describe("toast texts", () => {
  it.each([
    ["en", "windows", "launch_at_login", "locked_by_org", "Your organization fixed “Launch at login” - the value was reset."],
    ["de", "windows", "display_name", "invalid_value", "„Gerätename“ wurde nicht akzeptiert - der Wert wurde zurückgesetzt."],
    ["en", "windows", "notify_warn", "not_writable", "“Warned apps” cannot be changed here."],
    ["en", "windows", "locale", "network", "Could not save “Language”."],
    ["en", "windows", "full_name", "failed", "Could not save “full_name”."],
    ["en", "windows", "menu_bar_icon", "failed", "Could not save “Tray icon”."],
    ["en", "macos", "menu_bar_icon", "failed", "Could not save “Menu bar icon”."],
  ] as const)("%s %s: %s %s", (lang, platform, key, code, want) => {
    const texts = init_texts(platform, lang);
    expect(toast_text(texts.t, texts, { key, code })).toBe(want);
  });
});

describe("relative time", () => {
  const now = 1_800_000_000_000;
  const ago = (s: number) => now / 1000 - s;
  it.each([
    [ago(-300), "en", "this minute"],
    [ago(29), "en", "this minute"],
    [ago(30), "en", "1 minute ago"],
    [ago(59 * 60), "en", "59 minutes ago"],
    [ago(90 * 60), "en", "2 hours ago"],
    [ago(47 * 3600), "en", "47 hours ago"],
    [ago(48 * 3600), "en", "2 days ago"],
    [ago(48 * 3600), "de", "vorgestern"],
    [ago(120), "de", "vor 2 Minuten"],
  ])("%d in %s reads %j", (then, lang, want) => {
    expect(relative_time(then, now, lang)).toBe(want);
  });
});

describe("language select value", () => {
  it.each([
    [{ locale: "de", locale_explicit: false }, "system"],
    [{ locale: "de", locale_explicit: true }, "de"],
    [{ locale: "fr", locale_explicit: true }, "en"],
    [{ locale: "en", locale_explicit: "yes" }, "system"],
  ])("%j gives %s", (settings, want) => {
    expect(language_choice(make_view(settings))).toBe(want);
  });
});

describe("settings fixture", () => {
  it("marks the listed keys locked and pending and answers copies", () => {
    const f = new SettingsFixture("?fixture=settings&lock=auto_update,launch_at_login&pending=display_name", () => "en-US", 1000);
    const v = f.get();
    expect(v.settings.auto_update).toEqual({ value: true, locked: true, pending: false });
    expect(v.settings.launch_at_login?.locked).toBe(true);
    expect(v.settings.display_name?.pending).toBe(true);
    expect(v).toMatchObject({ fixture: true, etag: "fixture", last_sync: 880, refused: null });
    v.settings.notify_block!.value = false;
    expect(f.get().settings.notify_block?.value).toBe(true);
    expect(() => f.set("auto_update", false)).toThrow();
    try {
      f.set("auto_update", false);
    } catch (e) {
      expect(e).toBe("locked_by_org");
    }
    expect(f.set("notify_block", false).settings.notify_block).toEqual({ value: false, locked: false, pending: false });
  });

  it.each([
    ["?fixture=settings", "de-AT", "de"],
    ["?fixture=settings", "DE", "de"],
    ["?fixture=settings", "en-DE", "en"],
    ["?fixture=settings&lang=en", "de-DE", "en"],
    ["?fixture=settings&lang=de", "en-US", "de"],
  ])("%s with the page language %s speaks %s", (search, tag, want) => {
    expect(new SettingsFixture(search, () => tag, 0).get().language).toBe(want);
  });

  it("follows the language choices", () => {
    const f = new SettingsFixture("?fixture=settings&lang=de", () => "en-US", 0);
    expect(f.set_language("system")).toMatchObject({ language: "en" });
    expect(f.set_language("de").settings.locale).toEqual({ value: "de", locked: false, pending: false });
    expect(f.get().language).toBe("de");
  });
});

describe("settings view store", () => {
  afterEach(() => vi.useRealTimers());

  function requests(polls: unknown[], setter: () => Promise<unknown> = () => Promise.reject({ reason: "x" })) {
    let n = 0;
    const r: SettingsRequests = {
      get_settings: vi.fn(() => Promise.resolve((polls[Math.min(n++, polls.length - 1)] ?? null) as never)),
      set_setting: vi.fn(setter as never),
      set_language: vi.fn(setter as never),
    };
    return r;
  }

  it("turns the refusals of two polls into two toasts in order; dismissing one keeps the other", async () => {
    vi.useFakeTimers();
    const s = new SettingsStore(
      requests([
        make_view({}, { refused: { key: "notify_warn", code: "locked_by_org" } }),
        make_view({}, { refused: { key: "display_name", code: "invalid_value" } }),
        make_view(),
      ]),
    );
    s.start();
    await vi.advanceTimersByTimeAsync(SETTINGS_POLL_MS * 3);
    expect(s.get().toasts).toEqual([
      { id: 1, key: "notify_warn", code: "locked_by_org" },
      { id: 2, key: "display_name", code: "invalid_value" },
    ]);
    s.dismiss(1);
    expect(s.get().toasts).toEqual([{ id: 2, key: "display_name", code: "invalid_value" }]);
    s.stop();
  });

  it.each([
    ["a string", () => Promise.reject("not_writable"), "not_writable"],
    ["an object", () => Promise.reject({ code: "locked_by_org" }), "failed"],
    ["an error", () => Promise.reject(new Error("boom")), "failed"],
  ])("a setter failing with %s toasts %s and leaves the view", async (_n, setter, code) => {
    const s = new SettingsStore(requests([make_view()], setter));
    s.start();
    await Promise.resolve();
    await Promise.resolve();
    const before = s.get().view;
    s.set("notify_block", false);
    s.setLanguage("de");
    await new Promise((r) => setTimeout(r, 0));
    expect(s.get().toasts).toEqual([
      { id: 1, key: "notify_block", code },
      { id: 2, key: "locale", code },
    ]);
    expect(s.get().view).toBe(before);
    s.stop();
  });

  it("shows a setter's value only from its answer, and drops answers after the window went", async () => {
    let answer: (v: unknown) => void = () => {};
    const s = new SettingsStore(requests([make_view({ notify_block: true })], () => new Promise((r) => (answer = r))));
    s.start();
    await new Promise((r) => setTimeout(r, 0));
    s.set("notify_block", false);
    expect(s.get().view?.settings.notify_block?.value).toBe(true);
    answer(make_view({ notify_block: { value: false, pending: true } }));
    await new Promise((r) => setTimeout(r, 0));
    expect(s.get().view?.settings.notify_block).toEqual({ value: false, locked: false, pending: true });
    s.set("notify_block", true);
    s.stop();
    answer(make_view({ notify_block: true }, { refused: { key: "notify_block", code: "locked_by_org" } }));
    await new Promise((r) => setTimeout(r, 0));
    expect(s.get().view?.settings.notify_block?.value).toBe(false);
    expect(s.get().toasts).toEqual([]);
  });
});
