// The settings view store of one settings window: the settings document polled from the
// agent, the two setters, and the refusal toasts. A control shows only what an answered
// view says; nothing is shown before the agent has accepted it.
import { useEffect, useState, useSyncExternalStore } from "react";
import * as api from "./api";
import { refusal_of, type SettingsView, type Toast } from "./model";

export const SETTINGS_POLL_MS = 3000;

export interface SettingsRequests {
  get_settings(): Promise<SettingsView | null>;
  set_setting(key: string, value: unknown): Promise<SettingsView | null>;
  set_language(choice: string): Promise<SettingsView | null>;
}

interface Snapshot {
  view: SettingsView | null;
  toasts: Toast[];
}

export class SettingsStore {
  private snapshot: Snapshot = { view: null, toasts: [] };
  private readonly listeners = new Set<() => void>();
  private nextToast = 1;
  private alive = false;
  private timer: ReturnType<typeof setInterval> | null = null;

  constructor(private readonly requests: SettingsRequests = api) {}

  readonly subscribe = (l: () => void) => {
    this.listeners.add(l);
    return () => this.listeners.delete(l);
  };
  readonly get = () => this.snapshot;

  start(): void {
    if (this.alive) return;
    this.alive = true;
    this.poll();
    this.timer = setInterval(() => this.poll(), SETTINGS_POLL_MS);
  }

  stop(): void {
    this.alive = false;
    if (this.timer) clearInterval(this.timer);
    this.timer = null;
  }

  readonly set = (key: string, value: unknown) => {
    this.requests.set_setting(key, value).then(
      (v) => this.accept(v),
      (e) => this.fail(key, e),
    );
  };

  readonly setLanguage = (choice: string) => {
    this.requests.set_language(choice).then(
      (v) => this.accept(v),
      (e) => this.fail("locale", e),
    );
  };

  readonly dismiss = (id: number) => {
    this.update({ ...this.snapshot, toasts: this.snapshot.toasts.filter((t) => t.id !== id) });
  };

  private poll(): void {
    this.requests.get_settings().then(
      (v) => this.accept(v),
      () => {},
    );
  }

  private accept(view: SettingsView | null): void {
    if (!this.alive || typeof view !== "object" || view === null) return;
    const refused = refusal_of(view);
    const toasts = refused ? [...this.snapshot.toasts, this.toast(refused.key, refused.code)] : this.snapshot.toasts;
    this.update({ view, toasts });
  }

  private fail(key: string, error: unknown): void {
    if (!this.alive) return;
    const code = typeof error === "string" ? error : "failed";
    this.update({ ...this.snapshot, toasts: [...this.snapshot.toasts, this.toast(key, code)] });
  }

  private toast(key: string, code: string): Toast {
    return { id: this.nextToast++, key, code };
  }

  private update(s: Snapshot): void {
    this.snapshot = s;
    for (const l of [...this.listeners]) l();
  }
}

export interface SettingsApi {
  view: SettingsView | null;
  toasts: Toast[];
  set: (key: string, value: unknown) => void;
  setLanguage: (choice: string) => void;
  dismiss: (id: number) => void;
}

// The window's store, polling from mount to unmount.
export function use_settings_store(requests?: SettingsRequests): SettingsApi {
  const [store] = useState(() => new SettingsStore(requests));
  useEffect(() => {
    store.start();
    return () => store.stop();
  }, [store]);
  const { view, toasts } = useSyncExternalStore(store.subscribe, store.get);
  return { view, toasts, set: store.set, setLanguage: store.setLanguage, dismiss: store.dismiss };
}
