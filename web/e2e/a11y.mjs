// Accessibility of both windows in Debian's chromium, against tarvik-web-harness: axe-core
// over the main window (unenrolled, and while the sign-in waits) and over every section of
// the settings window, light and dark, in English and German; no finding of impact
// "serious" or "critical" may remain.
import { test, before, after, describe } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { chromium } from "playwright-core";
import { chromiumPath, flags, start_harness, STEP_MS, step_timeouts } from "./common.mjs";

const axeSource = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");
const SECTIONS = ["general", "status", "account", "privacy", "notifications", "updates", "advanced"];

// The serious and critical findings of axe on the page as it is now, one line each.
async function findings(page) {
  // Evaluated through the debugging protocol, which the page's script policy does not bind.
  await page.evaluate(axeSource);
  const result = await page.evaluate(async () => {
    const r = await window.axe.run(document, { resultTypes: ["violations"] });
    return r.violations.map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.map((n) => n.target.join(" ") + " " + (n.failureSummary ?? "").split("\n").slice(1).join(" ")) }));
  });
  return result
    .filter((v) => v.impact === "serious" || v.impact === "critical")
    .flatMap((v) => v.nodes.map((n) => `${v.id} (${v.impact}): ${n}`));
}

let browser;
before(async () => {
  browser = step_timeouts(await chromium.launch({ executablePath: chromiumPath, args: flags }));
});
after(async () => {
  await browser?.close();
});

describe("accessibility against the agent", () => {
  let agent;
  before(async () => {
    agent = await start_harness();
  });
  after(async () => {
    await agent?.stop();
  });

  for (const [locale, cta, scheme] of [["en-US", "Connect to Morvenet", "light"], ["de-DE", "Mit Morvenet verbinden", "dark"]])
    test(`the main window, ${locale}, ${scheme}`, async () => {
      const context = await browser.newContext({ locale, colorScheme: scheme, viewport: { width: 470, height: 660 } });
      try {
        const page = await context.newPage();
        await page.goto(agent.url);
        const button = page.getByRole("button", { name: cta });
        await button.waitFor({ timeout: STEP_MS });
        assert.deepEqual(await findings(page), []);
        assert.equal(await page.getByRole("main").count(), 1, "one main landmark");
        // While the sign-in waits (the harness's sign-in opens nothing).
        await button.click();
        await page.getByTestId("enroll-card").getByRole("button", { disabled: true }).waitFor({ timeout: STEP_MS });
        const link = "https://console.welvi.ai/auth?source=desktop&code_challenge=e2e";
        await page.evaluate((l) => window.__TARVIK_BRIDGE__.emit("tarvik://enroll-link", l), link);
        await page.getByRole("link", { name: link }).waitFor({ timeout: STEP_MS });
        assert.deepEqual(await findings(page), []);
        // The privacy line, its help button and the version stay whole beside the grown card.
        const footer = await page.getByTestId("member-footer").evaluate((el) => {
          const r = el.getBoundingClientRect();
          const help = el.querySelector("button").getBoundingClientRect();
          const card = document.querySelector("[data-testid=enroll-card]").getBoundingClientRect();
          return { top: r.top, bottom: r.bottom, card: card.top, help: [help.width, help.height], text: el.innerText };
        });
        assert.ok(footer.top >= 0 && footer.bottom <= footer.card + 0.5, JSON.stringify(footer));
        assert.match(footer.text, /v0\.1\.129/);
        assert.ok(footer.help[0] >= 24 && footer.help[1] >= 24, JSON.stringify(footer.help));
      } finally {
        await context.close();
      }
    });

  for (const [locale, scheme] of [["en-US", "light"], ["de-DE", "dark"]])
    test(`every section of the settings window, ${locale}, ${scheme}`, async () => {
      const context = await browser.newContext({ locale, colorScheme: scheme, viewport: { width: 760, height: 560 } });
      try {
        const page = await context.newPage();
        await page.goto(agent.page("window=settings&section=general"));
        await page.getByRole("tablist").waitFor({ timeout: STEP_MS });
        const all = [];
        for (const section of SECTIONS) {
          await page.locator(`[role=tab][id$="-trigger-${section}"]`).click();
          await page.locator(`[role=tabpanel][id$="-content-${section}"]`).waitFor({ timeout: STEP_MS });
          // The panel's entrance transitions end before the colours are read.
          await page.evaluate(() =>
            Promise.all(document.getAnimations().filter((a) => a.effect?.getTiming().iterations !== Infinity).map((a) => a.finished)));
          for (const f of await findings(page)) all.push(`${section}: ${f}`);
        }
        assert.deepEqual(all, []);
        assert.equal(await page.getByRole("main").count(), 1, "one main landmark");
        // Every section's name fits its one line in the sidebar.
        const tabs = await page.getByRole("tab").evaluateAll((els) =>
          els.map((el) => ({ text: el.textContent, height: el.getBoundingClientRect().height, over: el.scrollWidth > el.clientWidth })),
        );
        for (const tab of tabs) assert.ok(tab.height === tabs[0].height && !tab.over, JSON.stringify(tabs));
        // The tab panel shows where the focus is.
        await page.getByRole("tab", { selected: true }).focus();
        for (let i = 0; i < 4; i++) {
          await page.keyboard.press("Tab");
          if ((await page.evaluate(() => document.activeElement?.getAttribute("role"))) === "tabpanel") break;
        }
        const outline = await page.evaluate(() => {
          const el = document.activeElement;
          const s = getComputedStyle(el);
          return { role: el.getAttribute("role"), style: s.outlineStyle, width: parseFloat(s.outlineWidth), shadow: s.boxShadow };
        });
        assert.equal(outline.role, "tabpanel");
        assert.ok((outline.style !== "none" && outline.width >= 2) || outline.shadow !== "none", JSON.stringify(outline));
      } finally {
        await context.close();
      }
    });
});
