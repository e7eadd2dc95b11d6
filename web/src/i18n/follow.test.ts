import { afterEach, expect, it, vi } from "vitest";
import { follow_agent_language, init_texts } from "./index";

afterEach(() => {
  delete window.__TARVIK_BRIDGE__;
  vi.useRealTimers();
});

it("follows the agent's language, sending the browser tag, and ignores failed or empty answers", async () => {
  vi.useFakeTimers();
  const answers: (() => unknown)[] = [() => ({ language: "en" }), () => Promise.reject(new Error("down")), () => null, () => ({ language: "fr" }), () => ({ language: "de" })];
  const asked: unknown[] = [];
  window.__TARVIK_BRIDGE__ = {
    invoke: async (cmd, args) => {
      asked.push([cmd, args]);
      return answers.shift()?.();
    },
    listen: async () => () => {},
    emit: async () => null,
    version: async () => "1",
    isFullscreen: async () => false,
    onResized: async () => () => {},
  };
  const texts = init_texts("windows", "en");
  const stop = follow_agent_language(texts, 5000);
  const seen: string[] = [];
  for (let i = 0; i < 5; i++) {
    await vi.advanceTimersByTimeAsync(i === 0 ? 0 : 5000);
    seen.push(texts.language);
  }
  expect(seen).toEqual(["en", "en", "en", "en", "de"]);
  expect(texts.t("enroll.cta")).toBe("Mit Morvenet verbinden");
  expect(asked[0]).toEqual(["get_settings", { macosLanguage: navigator.language }]);
  stop();
  await vi.advanceTimersByTimeAsync(20000);
  expect(asked).toHaveLength(5);
});
