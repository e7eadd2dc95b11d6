// The one host script of the bridge, as a host installs it, and the page's side of it: the
// page finds what the script defines, under the contract's name, with the contract's members.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { beforeAll, describe, expect, it } from "vitest";
import contract from "./bridge_contract.json";
import { BRIDGE_CONTRACT, emit_event, invoke, is_in_webview, listen_event } from "./bridge";

const hostScript = readFileSync(join(__dirname, "host_bridge.js"), "utf8");

// A host's transport that answers from a table and records what it was sent.
const sent: unknown[] = [];
let eventsStarted = 0;
const answers: Record<string, string> = {
  echo: "",
  fail: '{"ok":false,"error":{"code":"keychain","status":null,"reason":"already enrolled"}}',
  bare: '{"ok":true}',
};
const transport = {
  send: (text: string) => {
    const m = JSON.parse(text);
    sent.push(m);
    const canned = answers[m.cmd];
    return Promise.resolve(canned ? canned : JSON.stringify({ ok: true, value: m }));
  },
  version: () => "0.1.129",
  events: () => {
    eventsStarted++;
  },
};

type Deliver = (m: { event: string; payload?: unknown }) => void;
const deliver = (m: { event: string; payload?: unknown }) =>
  (window as unknown as Record<string, Deliver>)[contract.deliver](m);

beforeAll(() => {
  expect(is_in_webview()).toBe(false);
  new Function("return (" + hostScript + ")")()(contract, transport);
});

describe("the bridge a host installs", () => {
  it("is what the page looks for, frozen, with exactly the contract's members", () => {
    expect(BRIDGE_CONTRACT.global).toBe("__TARVIK_BRIDGE__");
    expect(is_in_webview()).toBe(true);
    const b = window.__TARVIK_BRIDGE__!;
    expect(Object.keys(b).sort()).toEqual([...contract.members].sort());
    expect(Object.isFrozen(b)).toBe(true);
    expect(b.revision).toBe(contract.revision);
    expect(() => new Function("return (" + hostScript + ")")()(contract, transport)).toThrow();
  });

  it("carries commands and answers: values, refusals with their record, a missing value as null", async () => {
    await expect(invoke("echo", { x: 1 })).resolves.toEqual({ cmd: "echo", args: { x: 1 } });
    await expect(invoke("echo")).resolves.toEqual({ cmd: "echo", args: {} });
    await expect(invoke("fail")).rejects.toEqual({ code: "keychain", status: null, reason: "already enrolled" });
    await expect(invoke("bare")).resolves.toBeNull();
    await expect(window.__TARVIK_BRIDGE__!.version()).resolves.toBe("0.1.129");
  });

  it("sends events as the contract's emit command and hands delivered payloads to listeners", async () => {
    sent.length = 0;
    await emit_event("tarvik://theme-pref", "dark");
    await emit_event("tarvik://ping", undefined);
    expect(sent).toEqual([
      { cmd: contract.emit_command, args: { event: "tarvik://theme-pref", payload: "dark" } },
      { cmd: contract.emit_command, args: { event: "tarvik://ping", payload: null } },
    ]);
    const got: unknown[] = [];
    const stop = listen_event("tarvik://settings-section", (p) => got.push(p));
    const other = listen_event("tarvik://other", () => got.push("wrong listener"));
    await Promise.resolve();
    expect(eventsStarted).toBe(1);
    deliver({ event: "tarvik://settings-section", payload: "advanced" });
    deliver({ event: "tarvik://settings-section" });
    stop();
    deliver({ event: "tarvik://settings-section", payload: "after stop" });
    other();
    expect(got).toEqual(["advanced", null]);
  });
});
