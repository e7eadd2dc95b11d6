// Writes the logo catalogue (catalog.json 1.9.0) with neutral generated marks: a monogram
// or name in a colour taken from the slug, no third-party artwork. Also copies the fonts the
// style sheet names into public/fonts/. Run before every build and test (the outputs are
// generated, not kept in the tree).
import { createHash } from "node:crypto";
import { mkdirSync, rmSync, writeFileSync, copyFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const web = join(here, "..");
const outDir = join(web, "public/logos/third-party-logos");

export const SLUGS = `analysys-mason android anthropic apple asana aws bamboo-hr brave calendly celonis character-ai
chatgpt chrome-web-store chromium claude cloudflare confluence constanda copilot cultureai cursor decaid
decrypt-capital deepseek deloitte devin digitalocean dropbox elevenlabs european-comission facebook figma firefox
g2 gartner gdpr gemini github github-copilot gmail go goldman-sachs google-calendar google-chrome
google-chrome-web-store google-drive granola greenhouse grok harmonic-security hays heavn-lights holidu hubspot
huggingface instagram intelliad intercom ios jasper javascript jira kling kling-ai knuspr kontext kpmg langdock
laravel layer-x linearity linkedin linux lovable macos make manus microsoft microsoft-copilot microsoft-edge
microsoft-exchange microsoft-sharepoint microsoft-teams midjourney mint miro mistral monday ms-office n8n
neuraltrust nexos-ai nooks notion onedrive openai openlatch opera ovh perplexity personio phind php pi pipedrive
playwright poe postman python quickbooks quillbot qwen reddit replit resend rippling salesforce
sap-successfactors sentry signal sixt slack snk spotify squareone stanford-hai stripe suno supabase swift
synology talenttree telegram tiktok trainual trello typescript unleash usercentrics v0 vestlane vivaldi webnique
whatsapp windows witness-ai wordpress workday x youtube zapier zendesk zenity zoom`.split(/\s+/);

const CATALOG_REFS = {
  chatgpt: ["chatgpt", "codex", "codex-cli"],
  cursor: ["cursor"],
  deepseek: ["deepseek"],
  gemini: ["gemini", "gemini-cli"],
  granola: ["granola"],
  grok: ["grok", "grok-bot"],
  langdock: ["langdock"],
};

// Brands whose marks the windows show (sample apps, publishers, language plugins) come first
// so that they carry both grounds.
const MARK_FIRST = `aws calendly cloudflare google-chrome figma github notion asana postman resend supabase sentry
stripe slack digitalocean ovh wordpress laravel chatgpt claude gemini grok go php python typescript swift cursor
deepseek granola langdock`.split(/\s+/);
const SHARED_DARK_FIRST = ["aws"]; // one light file that reads on both grounds

const NAMES = { "character-ai": "Character.AI", aws: "AWS", g2: "G2", gdpr: "GDPR", kpmg: "KPMG", n8n: "n8n", ovh: "OVHcloud",
  php: "PHP", v0: "v0", x: "X", ios: "iOS", macos: "macOS", "ms-office": "MS Office", chatgpt: "ChatGPT", github: "GitHub",
  "github-copilot": "GitHub Copilot", digitalocean: "DigitalOcean", typescript: "TypeScript", javascript: "JavaScript",
  wordpress: "WordPress", youtube: "YouTube", linkedin: "LinkedIn", tiktok: "TikTok", whatsapp: "WhatsApp", deepseek: "DeepSeek",
  huggingface: "Hugging Face", elevenlabs: "ElevenLabs", hubspot: "HubSpot", quickbooks: "QuickBooks", "sap-successfactors": "SAP SuccessFactors" };

function brand_name(slug) {
  return NAMES[slug] ?? slug.split("-").map((w) => w[0].toUpperCase() + w.slice(1)).join(" ");
}

function hue(slug) {
  return createHash("sha256").update(slug).digest().readUInt16BE(0) % 360;
}

function hex_of_hsl(h, s, l) {
  s /= 100; l /= 100;
  const k = (n) => (n + h / 30) % 12;
  const a = s * Math.min(l, 1 - l);
  const f = (n) => l - a * Math.max(-1, Math.min(k(n) - 3, Math.min(9 - k(n), 1)));
  return "#" + [f(0), f(8), f(4)].map((x) => Math.round(x * 255).toString(16).padStart(2, "0")).join("");
}

function monogram(slug) {
  const parts = brand_name(slug).split(/[\s.-]+/).filter(Boolean);
  const m = parts.length > 1 ? parts[0][0] + parts[1][0] : parts[0].slice(0, 2);
  return m.toUpperCase();
}

function esc(s) {
  return s.replace(/&/g, "&amp;").replace(/</g, "&lt;");
}

function svg(slug, art, variant) {
  const colour = { light: hex_of_hsl(hue(slug), 55, 38), dark: hex_of_hsl(hue(slug), 60, 72), mono: "#111111" };
  const fill = variant === "dark" ? colour.dark : variant === "mono" ? colour.mono : colour.light;
  const ink = variant === "dark" ? "#111111" : "#ffffff";
  if (art === "mark")
    return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64"><rect width="64" height="64" rx="14" fill="${fill}"/>` +
      `<text x="32" y="41" text-anchor="middle" font-family="sans-serif" font-size="26" font-weight="700" fill="${ink}">${esc(monogram(slug))}</text></svg>\n`;
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 200 48"><text x="0" y="34" font-family="sans-serif" font-size="30" font-weight="700" fill="${fill}">${esc(brand_name(slug))}</text></svg>\n`;
}

function pick(order, n, taken) {
  const out = [];
  for (const s of order) {
    if (out.length === n) break;
    if (!taken.has(s)) { out.push(s); taken.add(s); }
  }
  return out;
}

// Ground layout per art: "both", "both-shared" (dark ground = light file), "light", "dark",
// "variants-only" (a mono file, no ground) or "none".
function layout() {
  const marks = new Map(), words = new Map();
  const takenM = new Set(["anthropic"]);
  const others = SLUGS.filter((s) => !MARK_FIRST.includes(s));
  for (const s of pick([...SHARED_DARK_FIRST, ...others], 40, takenM)) marks.set(s, "both-shared");
  for (const s of pick(["playwright", ...others], 5, takenM)) marks.set(s, "light");
  for (const s of pick([...MARK_FIRST, ...others], 61, takenM)) marks.set(s, "both");
  for (const s of pick(others, 2, takenM)) marks.set(s, "dark");
  let variantsOnly = 16;
  for (const s of SLUGS) if (!marks.has(s)) marks.set(s, variantsOnly-- > 0 && s !== "anthropic" ? "variants-only" : "none");
  const takenW = new Set();
  const wordOrder = [...SLUGS].reverse();
  for (const s of pick(["anthropic", "bamboo-hr", ...wordOrder], 13, takenW)) words.set(s, "light");
  for (const s of pick(wordOrder, 8, takenW)) words.set(s, "dark");
  for (const s of pick(wordOrder, 21, takenW)) words.set(s, "both-shared");
  for (const s of pick(wordOrder, 48, takenW)) words.set(s, "both");
  for (const s of SLUGS) if (!words.has(s)) words.set(s, "none");
  return { mark: marks, wordmark: words };
}

function art_record(slug, art, kind) {
  const p = (v) => `svg/${slug}/${art}.${v}.svg`;
  const variants = { original: null, light: null, dark: null, mono: null };
  let grounds = { light: null, dark: null };
  if (kind === "variants-only") variants.mono = p("mono");
  else if (kind !== "none") {
    variants.original = p("original");
    const lightIsDark = slug === "bamboo-hr" && art === "wordmark";
    if (kind === "both") { variants.light = p("light"); variants.dark = p("dark"); grounds = { light: p("light"), dark: p("dark") }; }
    if (kind === "both-shared") { variants.light = p("light"); grounds = { light: p("light"), dark: p("light") }; }
    if (kind === "light") {
      if (lightIsDark) { variants.dark = p("dark"); grounds = { light: p("dark"), dark: null }; }
      else { variants.light = p("light"); grounds = { light: p("light"), dark: null }; }
    }
    if (kind === "dark") { variants.dark = p("dark"); grounds = { light: null, dark: p("dark") }; }
  }
  const png = Object.fromEntries(Object.entries(variants).map(([v, path]) => [v, path ? `png/${slug}/${art}.${v}@2x.png` : null]));
  return { variants, grounds, png };
}

export function build_catalog() {
  const lay = layout();
  const activeOrder = [...MARK_FIRST, ...SLUGS];
  const active = new Set(pick(activeOrder, 47, new Set()));
  let fallbacks = 0;
  const logos = SLUGS.map((slug, i) => {
    const m = art_record(slug, "mark", lay.mark.get(slug));
    const w = art_record(slug, "wordmark", lay.wordmark.get(slug));
    const light = hex_of_hsl(hue(slug), 55, 38), dark = hex_of_hsl(hue(slug), 60, 72);
    const brand_colors = { light, dark };
    if (i % 3 === 0 && fallbacks < 49) { brand_colors.chart_fallback = hex_of_hsl(hue(slug), 45, 55); fallbacks++; }
    brand_colors.source = { url: null, note: "generated from the slug" };
    return {
      slug,
      name: brand_name(slug),
      status: active.has(slug) ? "active" : "needs-source",
      aliases: [`logo-${slug}.svg`, `logo-${slug}--dark-mode.svg`],
      catalog_refs: CATALOG_REFS[slug] ?? [],
      colors: [...new Set([light, dark, "#111111", "#ffffff"])].sort(),
      brand_colors,
      usage: { recolor_allowed: false },
      variants: { mark: m.variants, wordmark: w.variants },
      png: { mark: m.png, wordmark: w.png },
      grounds: { mark: m.grounds, wordmark: w.grounds },
    };
  });
  const commit = createHash("sha1").update("tarvik generated logo set 1.9.0").digest("hex");
  return { version: "1.9.0", commit, logos };
}

function main() {
  const catalog = build_catalog();
  rmSync(outDir, { recursive: true, force: true });
  const files = [];
  for (const logo of catalog.logos)
    for (const art of ["mark", "wordmark"])
      for (const [variant, path] of Object.entries(logo.variants[art]))
        if (path) {
          const full = join(outDir, path);
          mkdirSync(dirname(full), { recursive: true });
          const body = svg(logo.slug, art, variant);
          writeFileSync(full, body);
          files.push([path, body]);
        }
  const catalogText = JSON.stringify(catalog, null, 2) + "\n";
  writeFileSync(join(outDir, "catalog.json"), catalogText);
  mkdirSync(join(web, "src/logos/generated"), { recursive: true });
  writeFileSync(join(web, "src/logos/generated/catalog.json"), catalogText);
  const sha = (b) => createHash("sha256").update(b).digest("hex");
  files.sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0));
  const lines = [`${sha(catalogText)}  catalog.json`, ...files.map(([p, b]) => `${sha(b)}  ${p}`)];
  writeFileSync(join(outDir, "SHA256SUMS"), lines.map((l) => l + "\r\n").join(""));
  const fonts = join(web, "public/fonts");
  mkdirSync(fonts, { recursive: true });
  for (const [pkg, file] of [["syne", "syne-latin-700-normal.woff2"], ["inter", "inter-latin-400-normal.woff2"],
    ["inter", "inter-latin-500-normal.woff2"], ["inter", "inter-latin-700-normal.woff2"]])
    copyFileSync(join(web, "node_modules/@fontsource", pkg, "files", file), join(fonts, file));
  console.log(`logo catalogue: ${catalog.logos.length} brands, ${files.length} files`);
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) main();
