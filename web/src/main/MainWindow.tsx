import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import * as Tooltip from "@radix-ui/react-tooltip";
import { is_in_webview, listen_event } from "../shell/bridge";
import { sync_app_menu_language } from "../shell/shell";
import { use_settings_shortcut } from "../shell/shortcuts";
import { follow_agent_language } from "../i18n";
import {
  accept_signin_link, normalize_enroll_error, worst_status,
  type EnrollError, type SessionReadState, type StatusView, type SyncStatus,
} from "../status/model";
import { fixture_enroll, fixture_update_check } from "../status/fixtures";
import { on_update_check, pick_update_row, type UpdateCheck, type UpdateInfo } from "../update/update";
import type { UserProfile, UserRole } from "../profile/profile";
import * as api from "./api";
import { EMPTY_INVENTORY, type InventoryReply } from "./inventory";
import { EnrollCard, type SigninLink } from "./EnrollCard";
import { InventoryTabs } from "./Inventory";
import { MemberView } from "./MemberView";
import { CheckBanner, UpdateRowView } from "./UpdateRows";
import { BlockDialog } from "./BlockDialog";
import { AccountMenu, Header, StatusButton } from "./Header";
import { TitleBarStrip } from "../shell/TitleBarStrip";

export const STATUS_POLL_MS = 3000;
export const INVENTORY_POLL_MS = 30000;
export const SUCCESS_MS = 8000;
export const UP_TO_DATE_MS = 8000;

function preview_link(): SigninLink | null {
  if (is_in_webview()) return null;
  const url = fixture_enroll(location.search).link;
  return url ? { url, reason: "browser" } : null;
}

export function MainWindow() {
  const { i18n } = useTranslation();
  const mounted = useRef(true);
  const [status, setStatus] = useState<StatusView | null>(null);
  const [readState, setReadState] = useState<SessionReadState | null>(null);
  const [inventory, setInventory] = useState<InventoryReply | null>(null);
  const [updateInfo, setUpdateInfo] = useState<UpdateInfo | null>(null);
  const [profile, setProfile] = useState<UserProfile | null>(null);
  const [sync, setSync] = useState<SyncStatus | null>(null);
  const [role, setRole] = useState<UserRole>("member");
  const [asMember, setAsMember] = useState(false);
  const [link, setLink] = useState<SigninLink | null>(preview_link);
  const [working, setWorking] = useState(() => preview_link() !== null);
  const [enrollError, setEnrollError] = useState<EnrollError | null>(null);
  const [success, setSuccess] = useState(false);
  const [check, setCheck] = useState<UpdateCheck | null>(() => (is_in_webview() ? null : fixture_update_check(location.search)));
  const successTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  use_settings_shortcut();

  useEffect(() => {
    mounted.current = true;
    const live = <T,>(set: (v: T) => void) => (v: T) => {
      if (mounted.current) set(v);
    };
    const poll = () => {
      void api.get_status().then(live(setStatus));
      api.get_session_read_state().then(live(setReadState), () => {
        if (mounted.current) setReadState((held) => held ?? "not_found");
      });
      void api.load_update_info().then(live(setUpdateInfo));
      void api.get_sync_status().then(live(setSync));
      void api.load_profile().then(live(setProfile));
      api.load_user_view().then(
        live((r: UserRole) => {
          setRole(r);
          if (r !== "admin") setAsMember(false);
        }),
        () => {},
      );
    };
    const pollInventory = () => void api.get_inventory().then(live(setInventory));
    poll();
    pollInventory();
    const a = setInterval(poll, STATUS_POLL_MS);
    const b = setInterval(pollInventory, INVENTORY_POLL_MS);
    const stopLanguage = follow_agent_language(i18n);
    const stopCheck = on_update_check((c) => {
      if (mounted.current) setCheck(c);
    });
    const stopLinks = is_in_webview()
      ? [
          listen_event("tarvik://enroll-link", (p) => {
            const url = accept_signin_link(p);
            if (url && mounted.current) setLink({ url, reason: "browser" });
          }),
          listen_event("tarvik://enroll-link-waiting", (p) => {
            const url = accept_signin_link(p);
            if (url && mounted.current) setLink({ url, reason: "waiting" });
          }),
        ]
      : [];
    return () => {
      mounted.current = false;
      clearInterval(a);
      clearInterval(b);
      stopLanguage();
      stopCheck();
      stopLinks.forEach((s) => s());
      if (successTimer.current) clearTimeout(successTimer.current);
    };
  }, [i18n]);

  useEffect(() => {
    sync_app_menu_language(i18n.language);
    const onChange = (lng: string) => sync_app_menu_language(lng);
    i18n.on("languageChanged", onChange);
    return () => i18n.off("languageChanged", onChange);
  }, [i18n]);

  useEffect(() => {
    if (check?.state !== "up_to_date") return;
    const timer = setTimeout(() => mounted.current && setCheck(null), UP_TO_DATE_MS);
    return () => clearTimeout(timer);
  }, [check]);

  const connect = useCallback(async () => {
    setEnrollError(null);
    setSuccess(false);
    setLink(null);
    setWorking(true);
    try {
      await api.enroll();
      const s = await api.get_status();
      if (!mounted.current) return;
      setStatus(s);
      setSuccess(true);
      if (successTimer.current) clearTimeout(successTimer.current);
      successTimer.current = setTimeout(() => mounted.current && setSuccess(false), SUCCESS_MS);
    } catch (e) {
      if (mounted.current) setEnrollError(normalize_enroll_error(e));
    } finally {
      if (mounted.current) {
        setWorking(false);
        setLink(null);
      }
    }
  }, []);

  const row = pick_update_row(updateInfo, check);
  const blocks = <BlockDialog />;
  if (!status) return <div className="h-full bg-bg">{blocks}</div>;

  const { tone, worst } = worst_status(status, sync);
  const admin = role === "admin";
  const adminView = admin && !asMember;
  const card = (
    <EnrollCard
      status={status}
      readState={readState}
      available={api.enrollment_available()}
      working={working}
      link={link}
      error={enrollError}
      success={success}
      onConnect={connect}
    />
  );
  return (
    <Tooltip.Provider delayDuration={300}>
      <main className="flex h-full flex-col bg-bg">
        <TitleBarStrip />
        <Header>
          {adminView ? <StatusButton tone={tone} worst={worst} /> : null}
          <AccountMenu
            profile={profile}
            admin={admin}
            viewingAsMember={asMember}
            onViewAsMember={setAsMember}
            tone={adminView ? null : tone}
          />
        </Header>
        <UpdateRowView row={row} />
        <CheckBanner check={check} onDismiss={() => setCheck(null)} />
        {adminView ? (
          <InventoryTabs apps={status.apps} inventory={inventory ?? EMPTY_INVENTORY} sync={sync} footer={card} />
        ) : (
          <MemberView status={status} sync={sync} footer={card} signingIn={working} />
        )}
        {blocks}
      </main>
    </Tooltip.Provider>
  );
}
