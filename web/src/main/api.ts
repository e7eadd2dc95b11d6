// The main window's data requests: the agent's commands inside the webview, fixtures in preview.
import { invoke, is_in_webview } from "../shell/bridge";
import * as fx from "../status/fixtures";
import { read_state_of, type SessionReadState, type StatusView, type SyncStatus } from "../status/model";
import type { UpdateInfo } from "../update/update";
import { load_profile_native, role_of, type UserProfile, type UserRole } from "../profile/profile";
import type { InventoryReply } from "./inventory";

const search = () => location.search;

// The control-plane addresses of this build; the agent refuses any other.
export const CONTROL_URL: string = String(import.meta.env.VITE_TARVIK_CONTROL_URL || "https://console.welvi.ai");
export const FUNCTIONS_URL: string = String(
  import.meta.env.VITE_TARVIK_FUNCTIONS_URL || "https://tarvikprod.functions.welvi.cloud/functions/v1",
);

export function get_status(): Promise<StatusView> {
  return is_in_webview() ? invoke<StatusView>("get_status") : Promise.resolve(fx.fixture_status(search()));
}

export async function get_session_read_state(): Promise<SessionReadState> {
  return read_state_of(is_in_webview() ? await invoke("get_session_read_state") : fx.fixture_session(search()));
}

export function get_sync_status(): Promise<SyncStatus> {
  return is_in_webview()
    ? invoke<SyncStatus>("get_sync_status")
    : Promise.resolve(fx.fixture_sync(search(), Math.floor(Date.now() / 1000)));
}

export function load_update_info(): Promise<UpdateInfo> {
  return is_in_webview() ? invoke<UpdateInfo>("get_update_info") : Promise.resolve(fx.fixture_update(search()));
}

export function load_profile(): Promise<UserProfile | null> {
  return is_in_webview() ? load_profile_native() : Promise.resolve(fx.fixture_profile(search()));
}

export async function load_user_view(): Promise<UserRole> {
  return is_in_webview() ? role_of(await invoke("get_user_view")) : fx.fixture_role(search());
}

export function get_inventory(): Promise<InventoryReply> {
  return is_in_webview() ? invoke<InventoryReply>("get_inventory") : Promise.resolve(fx.fixture_inventory(search()));
}

export function enrollment_available(): boolean {
  return is_in_webview() || fx.fixture_enroll(search()).available;
}

export async function enroll(): Promise<unknown> {
  if (!is_in_webview()) throw new Error("enrollment unavailable (desktop app + backend config required)");
  return invoke("enroll", { controlUrl: CONTROL_URL, functionsUrl: FUNCTIONS_URL, ownership: "corporate" });
}
