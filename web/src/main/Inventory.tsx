import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import * as Tabs from "@radix-ui/react-tabs";
import { resolve_brand, type BrandResolution } from "../brands/resolve";
import { logo_for } from "../logos/logo";
import type { StatusApp, SyncStatus } from "../status/model";
import { open_settings_window } from "../shell/shell";
import { EmptyBox, LogoChip, Row, SectionHeading } from "./common";
import { group_mcps, warning_key, type InventoryMcp, type InventoryReply } from "./inventory";

export const TAB_IDS = ["apps", "mcps", "plugins", "skills"] as const;
export type TabId = (typeof TAB_IDS)[number];

export function initial_tab(search: string = location.search): TabId {
  const t = new URLSearchParams(search).get("tab");
  return (TAB_IDS as readonly string[]).includes(t ?? "") ? (t as TabId) : "apps";
}

function use_narrow(limit = 360): boolean {
  const [narrow, setNarrow] = useState(() => window.innerWidth < limit);
  useEffect(() => {
    const on = () => setNarrow(window.innerWidth < limit);
    window.addEventListener("resize", on);
    return () => window.removeEventListener("resize", on);
  }, [limit]);
  return narrow;
}

function app_second_line(app: StatusApp, t: (k: string, o?: Record<string, unknown>) => string): string {
  if (app.cli_binary) return t("apps.commandLine", { binary: app.cli_binary });
  if (app.classification !== "suspected") return "";
  const parts: string[] = [];
  if (app.vendor) parts.push(t("apps.signedBy", { vendor: app.vendor }));
  if (app.bundle_id !== app.display_name) parts.push(app.bundle_id);
  return parts.join(" · ");
}

function AppPill({ app }: { app: StatusApp }) {
  const { t } = useTranslation();
  if (app.classification === "catalogued" && app.ai_capability === "capable")
    return <span className="pill bg-info/15 text-info">{t("apps.capable")}</span>;
  if (app.classification === "suspected") return <span className="pill bg-warn/15 text-warn-strong">{t("apps.suspected")}</span>;
  return <span className="pill bg-surface-2 text-muted">{t("apps.catalogued")}</span>;
}

function AppsPanel({ apps }: { apps: StatusApp[] }) {
  const { t } = useTranslation();
  const running = apps.filter((a) => a.running);
  const installed = apps.filter((a) => !a.running);
  const rows = (list: StatusApp[]) => (
    <ul>
      {list.map((a) => (
        <Row
          key={a.bundle_id}
          logo={<LogoChip logo={logo_for(a.logo_slug, "mark")} title={a.display_name} />}
          title={a.display_name}
          second={app_second_line(a, t)}
          pill={<AppPill app={a} />}
        />
      ))}
    </ul>
  );
  return (
    <>
      <SectionHeading title={t("apps.runningTitle")} help="appsRunning" />
      {running.length ? rows(running) : <EmptyBox text={t(apps.length === 0 ? "apps.empty" : "apps.runningEmpty")} />}
      <SectionHeading title={t("apps.installedTitle")} help="appsInstalled" />
      {installed.length ? rows(installed) : <EmptyBox text={t("apps.installedEmpty")} />}
    </>
  );
}

function brand_second(r: BrandResolution, detail: string, t: (k: string, o?: Record<string, unknown>) => string): string {
  const brand = r.publisher ?? (r.possibly ? t("catalog.possibly", { brand: r.possibly }) : null);
  return brand ? `${brand} · ${detail}` : detail;
}

function Warnings({ codes }: { codes: string[] }) {
  const { t } = useTranslation();
  return (
    <>
      {codes.map((c, i) => (
        <p key={c + i} className="mt-3 rounded-lg border border-warn/40 bg-warn/10 p-2 text-xs text-warn">
          {t(warning_key(c))}
        </p>
      ))}
    </>
  );
}

function SharingNote({ sync }: { sync: SyncStatus | null }) {
  const { t } = useTranslation();
  const level = sync?.level;
  if (!sync || !level || level === "off") return <p className="my-4 text-center text-xs text-muted">{t("inventoryNote")}</p>;
  return (
    <p className="my-4 text-center text-xs text-muted">
      {t("inventoryNoteShared", { level: t("sync.level." + level, { defaultValue: level }) })}{" "}
      <button type="button" className="underline" onClick={() => open_settings_window("status")}>
        {t("inventoryNoteLink")}
      </button>
    </p>
  );
}

function mcp_detail(m: InventoryMcp, t: (k: string, o?: Record<string, unknown>) => string): string {
  const key = m.origin === "project" ? "mcps.viaProject" : m.origin === "extension" ? "mcps.viaExtension" : "mcps.via";
  return t(key, { app: m.app });
}

function ResolvedRow({ r, detail, pill }: { r: BrandResolution; detail: string; pill?: React.ReactNode }) {
  const { t } = useTranslation();
  return <Row logo={<LogoChip logo={r.logo} title={r.title} />} title={r.title} second={brand_second(r, detail, t)} pill={pill} />;
}

function McpsPanel({ inv, sync }: { inv: InventoryReply; sync: SyncStatus | null }) {
  const { t } = useTranslation();
  const groups = group_mcps(inv.mcps);
  const help = { local: "mcpLocal", remote: "mcpRemote", unknown: "mcpUnknown" } as Record<string, string>;
  return (
    <>
      <Warnings codes={inv.warnings} />
      {inv.mcps.length === 0 ? (
        <div className="mt-4">
          <EmptyBox text={t("mcps.empty")} note={t("connectorsNote")} />
        </div>
      ) : (
        <>
          {groups.map((g) => (
            <section key={g.transport} data-testid={"mcp-group-" + g.transport}>
              {groups.length === 1 && g.transport === "unknown" ? null : (
                <SectionHeading title={t("mcps." + g.transport)} help={help[g.transport]} count={g.rows.length} />
              )}
              <ul>
                {g.rows.map((m, i) => (
                  <ResolvedRow
                    key={`${m.app}|${m.origin ?? ""}|${m.name}|${i}`}
                    r={resolve_brand("mcp", { name: m.name, host: m.host, package: m.package, registry: m.registry })}
                    detail={mcp_detail(m, t)}
                  />
                ))}
              </ul>
            </section>
          ))}
          <SharingNote sync={sync} />
        </>
      )}
    </>
  );
}

function PluginsPanel({ inv, sync }: { inv: InventoryReply; sync: SyncStatus | null }) {
  const { t } = useTranslation();
  return (
    <>
      <Warnings codes={inv.warnings} />
      {inv.plugins.length === 0 ? (
        <div className="mt-4">
          <EmptyBox text={t("plugins.empty")} note={t("connectorsNote")} />
        </div>
      ) : (
        <>
          <SectionHeading title={t("plugins.title")} help="plugins" />
          <ul>
            {inv.plugins.map((p) => (
              <ResolvedRow
                key={`${p.tool}|${p.name}`}
                r={resolve_brand("plugin", { name: p.name, marketplace: p.marketplace, marketplaceSource: p.marketplace_source })}
                detail={p.tool}
                pill={p.version ? <span className="pill bg-surface-2 text-muted">{t("plugins.version", { version: p.version })}</span> : undefined}
              />
            ))}
          </ul>
          <SharingNote sync={sync} />
        </>
      )}
    </>
  );
}

function SkillsPanel({ inv, sync }: { inv: InventoryReply; sync: SyncStatus | null }) {
  const { t } = useTranslation();
  const detail = (s: InventoryReply["skills"][number]) =>
    s.scope === "project"
      ? t("skills.project", { tool: s.tool, project: s.project ?? "" })
      : s.scope === "plugin"
        ? t("skills.plugin", { tool: s.tool, plugin: s.plugin ?? "" })
        : t("skills.user", { tool: s.tool });
  return (
    <>
      <Warnings codes={inv.warnings} />
      {inv.skills.length === 0 ? (
        <div className="mt-4">
          <EmptyBox text={t("skills.empty")} note={t("connectorsNote")} />
        </div>
      ) : (
        <>
          <SectionHeading title={t("skills.title")} help="skills" />
          <ul>
            {inv.skills.map((s) => (
              <ResolvedRow
                key={`${s.tool}|${s.scope}|${s.project ?? ""}|${s.plugin ?? ""}|${s.name}`}
                r={resolve_brand("skill", { name: s.name })}
                detail={detail(s)}
              />
            ))}
          </ul>
          <SharingNote sync={sync} />
        </>
      )}
    </>
  );
}

export function InventoryTabs({
  apps,
  inventory,
  sync,
  footer,
}: {
  apps: StatusApp[];
  inventory: InventoryReply;
  sync: SyncStatus | null;
  footer: React.ReactNode;
}) {
  const { t } = useTranslation();
  const [tab, setTab] = useState<TabId>(() => initial_tab());
  const narrow = use_narrow();
  const counts: Record<TabId, number> = {
    apps: apps.length,
    mcps: inventory.mcps.length,
    plugins: inventory.plugins.length,
    skills: inventory.skills.length,
  };
  return (
    <Tabs.Root value={tab} onValueChange={(v) => setTab(v as TabId)} className="flex min-h-0 flex-1 flex-col">
      <div className="min-h-0 flex-1 overflow-y-auto px-5">
        <Tabs.Content value="apps"><AppsPanel apps={apps} /></Tabs.Content>
        <Tabs.Content value="mcps"><McpsPanel inv={inventory} sync={sync} /></Tabs.Content>
        <Tabs.Content value="plugins"><PluginsPanel inv={inventory} sync={sync} /></Tabs.Content>
        <Tabs.Content value="skills"><SkillsPanel inv={inventory} sync={sync} /></Tabs.Content>
      </div>
      {footer}
      <nav aria-label={t("tabs.label")} className="border-t border-line px-2 py-1.5">
        {narrow ? (
          <select
            data-testid="tab-select"
            aria-label={t("tabs.label")}
            value={tab}
            onChange={(e) => setTab(e.target.value as TabId)}
            className="w-full rounded-md border border-line bg-bg p-1.5 text-sm"
          >
            {TAB_IDS.map((id) => (
              <option key={id} value={id}>
                {t("tabs.withCount", { label: t("tabs." + id), n: counts[id] })}
              </option>
            ))}
          </select>
        ) : (
          <Tabs.List className="grid grid-cols-4 gap-1">
            {TAB_IDS.map((id) => (
              <Tabs.Trigger
                key={id}
                value={id}
                className="flex items-center justify-center gap-1.5 rounded-md py-1.5 text-sm data-[state=active]:bg-surface-2 data-[state=active]:font-semibold"
              >
                {t("tabs." + id)}
                <span className="pill bg-surface-2 text-muted">{counts[id]}</span>
              </Tabs.Trigger>
            ))}
          </Tabs.List>
        )}
      </nav>
    </Tabs.Root>
  );
}
