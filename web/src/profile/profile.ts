import { browser_language_tag } from "../i18n";
import { invoke } from "../shell/bridge";

export interface UserProfile {
  org: string;
  email: string;
  locale: "de" | "en" | null;
  fullName: string | null;
  avatarUrl: string | null;
}

export type UserRole = "admin" | "member";

function tokens(text: string): string[] {
  return text
    .normalize("NFC")
    .split(/[\s._\-+]+/u)
    .map((p) => p.trim())
    .filter((p) => /[\p{L}\p{N}]/u.test(p));
}

function initials_of(list: string[]): string {
  if (list.length === 0) return "";
  if (list.length === 1) return [...list[0]].slice(0, 2).join("").toUpperCase();
  return ([...list[0]][0] + [...list[list.length - 1]][0]).toUpperCase();
}

export function initials_for(fullName: string | null | undefined, email: string | null | undefined, org: string | null | undefined): string {
  const local = (email ?? "").split("@")[0];
  for (const text of [fullName ?? "", local, org ?? ""]) {
    const r = initials_of(tokens(text));
    if (r) return r;
  }
  return "";
}

export function safe_avatar_url(value: unknown): string | null {
  if (typeof value !== "string" || value.length < 1 || value.length > 2048) return null;
  let url: URL;
  try {
    url = new URL(value);
  } catch {
    return null;
  }
  if (url.protocol !== "https:" || url.username !== "" || url.password !== "") return null;
  return url.href;
}

interface ProfileAnswer {
  org_name?: string | null;
  user_email?: string | null;
  user_locale?: string | null;
}

export async function profile_from(
  answer: ProfileAnswer | null,
  settings: () => Promise<{ settings?: Record<string, { value?: unknown }> } | null>,
): Promise<UserProfile | null> {
  if (!answer || (!answer.org_name && !answer.user_email)) return null;
  let view: { settings?: Record<string, { value?: unknown }> } | null = null;
  try {
    view = await settings();
  } catch {
    view = null;
  }
  const fullRaw = view?.settings?.full_name?.value;
  const full = typeof fullRaw === "string" && fullRaw.trim() !== "" ? fullRaw.trim() : null;
  const locale = answer.user_locale === "de" || answer.user_locale === "en" ? answer.user_locale : null;
  return {
    org: answer.org_name ?? "",
    email: answer.user_email ?? "",
    locale,
    fullName: full,
    avatarUrl: safe_avatar_url(view?.settings?.avatar_url?.value),
  };
}

export async function load_profile_native(): Promise<UserProfile | null> {
  const answer = await invoke<ProfileAnswer | null>("get_profile");
  return profile_from(answer, () => invoke("get_settings", { macosLanguage: browser_language_tag() }));
}

export function role_of(answer: unknown): UserRole {
  return answer === "admin" ? "admin" : "member";
}
