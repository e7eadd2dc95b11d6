// The agent bridge: the object every host (the program's webview, the development web
// harness) puts on the page under the name of the bridge contract (bridge_contract.json),
// made by host_bridge.js. Its presence is what "inside the webview" means.
import contract from "./bridge_contract.json";

export const BRIDGE_CONTRACT: Readonly<{
  global: "__TARVIK_BRIDGE__";
  deliver: string;
  emit_command: string;
  revision: number;
  members: readonly string[];
}> = contract as never;

export type Unsubscribe = () => void;

export interface AgentBridge {
  readonly revision?: number;
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<Unsubscribe>;
  emit(event: string, payload: unknown): Promise<unknown>;
  version(): Promise<string>;
  isFullscreen(): Promise<boolean>;
  onResized(handler: (size: { width: number; height: number }) => void): Promise<Unsubscribe>;
}

declare global {
  interface Window {
    __TARVIK_BRIDGE__?: AgentBridge;
  }
}

function installed(): AgentBridge | undefined {
  return typeof window !== "undefined" ? window[BRIDGE_CONTRACT.global] : undefined;
}

export function is_in_webview(): boolean {
  return installed() != null;
}

export function bridge(): AgentBridge {
  const b = installed();
  if (!b) throw new Error("agent bridge unavailable");
  return b;
}

export function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  try {
    return bridge().invoke(cmd, args ?? {}) as Promise<T>;
  } catch (e) {
    return Promise.reject(e);
  }
}

// Listens to an agent event; the returned function stops listening at once, also when the
// registration has not completed yet (the listener is then removed as soon as it is in place).
export function listen_event(event: string, handler: (payload: unknown) => void): Unsubscribe {
  let stopped = false;
  let remove: Unsubscribe | null = null;
  let registration: Promise<Unsubscribe>;
  try {
    registration = bridge().listen(event, (p) => {
      if (!stopped) handler(p);
    });
  } catch (e) {
    registration = Promise.reject(e);
  }
  registration.then(
    (un) => {
      if (stopped) un();
      else remove = un;
    },
    () => {},
  );
  return () => {
    stopped = true;
    if (remove) {
      remove();
      remove = null;
    }
  };
}

export function emit_event(event: string, payload: unknown): Promise<unknown> {
  try {
    return bridge().emit(event, payload);
  } catch (e) {
    return Promise.reject(e);
  }
}
