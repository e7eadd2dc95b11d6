import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { I18nextProvider } from "react-i18next";
import { init_texts } from "../i18n";
import type { AgentBridge } from "../shell/bridge";
import { MainWindow } from "./MainWindow";
import { CONTROL_URL, FUNCTIONS_URL } from "./api";

type Handler = (p: unknown) => void;

function agent(answers: Record<string, (args: unknown) => unknown>) {
  const handlers = new Map<string, Set<Handler>>();
  const calls: [string, unknown][] = [];
  const bridge: AgentBridge = {
    invoke: async (cmd, args) => {
      calls.push([cmd, args]);
      const a = answers[cmd];
      return a ? a(args) : null;
    },
    listen: async (event, h) => {
      if (!handlers.has(event)) handlers.set(event, new Set());
      handlers.get(event)!.add(h);
      return () => handlers.get(event)!.delete(h);
    },
    emit: async () => null,
    version: async () => "1.4.0",
    isFullscreen: async () => false,
    onResized: async () => () => {},
  };
  window.__TARVIK_BRIDGE__ = bridge;
  const fire = (event: string, payload: unknown) => act(() => handlers.get(event)?.forEach((h) => h(payload)));
  return { calls, fire };
}

const unenrolled = { enrollment: { state: "unenrolled" }, consent: "undecided", health: "healthy", coverage: "inactive", apps: [] };

function show() {
  return render(
    <I18nextProvider i18n={init_texts("windows", "en")}>
      <MainWindow />
    </I18nextProvider>,
  );
}

afterEach(() => {
  // Unmount first: this hook runs before the setup file's cleanup, and a mounted window's
  // next poll would meet a missing bridge.
  cleanup();
  delete window.__TARVIK_BRIDGE__;
});

describe("main window against the agent", () => {
  it("enrolls with the build's addresses and shows a network failure without details", async () => {
    const { calls } = agent({
      get_status: () => unenrolled,
      get_session_read_state: () => "not_found",
      enroll: () => Promise.reject({ code: "network", status: null, reason: "" }),
    });
    show();
    const button = await screen.findByRole("button", { name: "Connect to Morvenet" });
    await userEvent.click(button);
    expect(await screen.findByText("No connection to the Tarvik server. Check your network and try again.")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Try again" })).toBeEnabled();
    expect(calls.find(([c]) => c === "enroll")?.[1]).toEqual({ controlUrl: CONTROL_URL, functionsUrl: FUNCTIONS_URL, ownership: "corporate" });
    expect(CONTROL_URL).toMatch(/^https:\/\/[^/]+$/);
    expect(FUNCTIONS_URL).toMatch(/^https:\/\/[^/]+\/functions\/v1$/);
  });

  it("holds an http(s) sign-in link while working and ignores other schemes", async () => {
    let finish: (v: unknown) => void = () => {};
    const { fire } = agent({
      get_status: () => unenrolled,
      get_session_read_state: () => "undecodable",
      enroll: () => new Promise((r) => (finish = r)),
    });
    show();
    const connect = await screen.findByRole("button", { name: "Connect to Morvenet" });
    expect(screen.getByTestId("status-figure")).toBeInTheDocument();
    await userEvent.click(connect);
    fire("tarvik://enroll-link", "ftp://console.example/auth");
    expect(screen.queryByTestId("link-fallback")).toBeNull();
    // While the card is at work, the status figure gives its room to the title and the checks.
    expect(screen.queryByTestId("status-figure")).toBeNull();
    expect(screen.getByRole("list", { name: /./ })).toBeInTheDocument();
    fire("tarvik://enroll-link-waiting", "HTTPS://console.example/auth?x=1");
    expect(await screen.findByText("Still not connected? Open this link in your browser to sign in:")).toBeInTheDocument();
    expect(screen.getByRole("link", { name: "HTTPS://console.example/auth?x=1" })).toHaveAttribute("target", "_blank");
    await act(async () => finish({ device_id: "d" }));
    expect(await screen.findByText("Done: Morvenet now protects this PC.")).toBeInTheDocument();
    expect(screen.queryByTestId("link-fallback")).toBeNull();
  });

  it("shows the key store line instead of the card when the session is unreadable", async () => {
    agent({ get_status: () => unenrolled, get_session_read_state: () => "unreadable" });
    show();
    expect(await screen.findByText("Your secure key store can't be read right now. Morvenet will try again.")).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Connect to Morvenet" })).toBeNull();
  });

  it("connects anew from the unreadable key store line and says so on success", async () => {
    let read = "unreadable";
    const { calls } = agent({
      get_status: () => unenrolled,
      get_session_read_state: () => read,
      enroll: () => {
        read = "found";
        return { device_id: "d" };
      },
    });
    show();
    expect(await screen.findByText(/^The saved sign-in in the file secrets\.dat cannot be read\./)).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Connect anew" }));
    expect(await screen.findByText("Done: Morvenet now protects this PC.")).toBeInTheDocument();
    expect(calls.filter(([c]) => c === "enroll")).toHaveLength(1);
  });

  it("shows the newest block dialog event and closes it with one press", async () => {
    const { fire } = agent({ get_status: () => unenrolled, get_session_read_state: () => "found" });
    show();
    await screen.findByRole("button", { name: "Account menu" });
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    fire("tarvik://block-dialog", { bundle_id: "com.example.one", mode: "warn" });
    fire("tarvik://block-dialog", { bundle_id: "com.example.two", mode: "deter" });
    expect(await screen.findByText("AI app blocked")).toBeInTheDocument();
    expect(screen.getByText("com.example.two")).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Got it" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  });

  it("gives the admin face only to the answer admin", async () => {
    const enrolled = { ...unenrolled, enrollment: { state: "enrolled-synced", mode: "warn" }, coverage: "active" };
    agent({ get_status: () => enrolled, get_session_read_state: () => "found", get_user_view: () => "Admin" });
    show();
    expect(await screen.findByText("You’re safe")).toBeInTheDocument();
    expect(screen.queryByRole("navigation", { name: "Sections" })).toBeNull();
  });
});

describe("update check results", () => {
  afterEach(() => vi.useRealTimers());

  it("clears up to date after 8 s and keeps failed until dismissed; no dismiss while checking", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const { fire } = agent({ get_status: () => unenrolled, get_session_read_state: () => "found" });
    show();
    await screen.findByRole("button", { name: "Account menu" });
    fire("tarvik://update-check", { state: "checking", version: null });
    expect(await screen.findByText("Checking for updates…")).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Dismiss" })).toBeNull();
    fire("tarvik://update-check", { state: "up_to_date", version: "1.4.0" });
    expect(await screen.findByText("Morvenet 1.4.0 is the latest version.")).toBeInTheDocument();
    await act(() => vi.advanceTimersByTimeAsync(8100));
    expect(screen.queryByTestId("check-banner")).toBeNull();
    fire("tarvik://update-check", { state: "failed", version: null });
    expect(await screen.findByText("Check your connection and try again from the tray menu.")).toBeInTheDocument();
    await act(() => vi.advanceTimersByTimeAsync(20000));
    expect(screen.getByTestId("check-banner")).toBeInTheDocument();
    fire("tarvik://update-check", { state: "available", version: "1.5.0" });
    expect(await screen.findByText("Version 1.5.0 is ready.")).toBeInTheDocument();
    expect(screen.queryByTestId("check-banner")).toBeNull();
  });
});
