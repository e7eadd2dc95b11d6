import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { SECTION_KEY } from "./model";
import { enrolled_status, fake_agent, make_view, show_settings, type Answers } from "./settings_testing";

const acme = { org_name: "Acme Robotics GmbH", user_email: "jana@acme.example", user_locale: null };

function answers(extra: Answers = {}): Answers {
  return {
    get_settings: () => make_view(),
    get_status: () => enrolled_status,
    get_profile: () => null,
    ...extra,
  };
}

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  delete window.__TARVIK_BRIDGE__;
});

const selected = () => screen.getByRole("tab", { selected: true }).textContent;

describe("frame", () => {
  it.each([
    ["?section=updates", "privacy", "Updates"],
    ["?section=nope", "advanced", "Advanced"],
    ["", null, "General"],
  ])("opens %j with %s stored at %s", async (search, stored, want) => {
    if (stored) localStorage.setItem(SECTION_KEY, stored);
    fake_agent(answers());
    show_settings(search);
    expect(screen.getByRole("tablist", { name: "Settings sections" })).toBeInTheDocument();
    expect(selected()).toBe(want);
  });

  it("follows the section event only for the seven ids and stores every change", async () => {
    const agent = fake_agent(answers());
    show_settings("");
    await screen.findByRole("switch", { name: "Launch at login" });
    for (const bogus of ["bogus", 7, null, { section: "updates" }]) agent.fire("tarvik://settings-section", bogus);
    expect(selected()).toBe("General");
    agent.fire("tarvik://settings-section", "updates");
    expect(selected()).toBe("Updates");
    expect(localStorage.getItem(SECTION_KEY)).toBe("updates");
    await userEvent.click(screen.getByRole("tab", { name: "Advanced" }));
    expect(localStorage.getItem(SECTION_KEY)).toBe("advanced");
    await userEvent.keyboard("{ArrowDown}");
    expect(selected()).toBe("General");
    expect(localStorage.getItem(SECTION_KEY)).toBe("general");
  });

  it("shows headings only until the first view arrives", async () => {
    fake_agent(answers({ get_settings: () => Promise.reject("unavailable") }));
    show_settings("?section=status");
    expect(screen.getByRole("heading", { name: "Status" })).toBeInTheDocument();
    await new Promise((r) => setTimeout(r, 50));
    expect(screen.queryByText("Loading status…")).toBeNull();
    expect(screen.queryByText("Coverage")).toBeNull();
  });

  it("turns German with the view's language, with the title in both places", async () => {
    let language = "en";
    const agent = fake_agent(answers({ get_settings: () => make_view({}, { language: language as "en" | "de" }) }));
    show_settings("");
    await waitFor(() => expect(agent.called("set_settings_title").at(-1)?.[1]).toEqual({ title: "Settings" }));
    expect(document.title).toBe("Settings");
    language = "de";
    await userEvent.click(screen.getByRole("switch", { name: "Launch at login" }));
    await screen.findByRole("tab", { name: "Allgemein" }, { timeout: 4000 });
    expect(document.title).toBe("Einstellungen");
    expect(agent.called("set_settings_title").at(-1)?.[1]).toEqual({ title: "Einstellungen" });
  });

  it.each([
    ["Escape", { key: "Escape" }, 1],
    ["Ctrl+W", { key: "w", ctrlKey: true }, 1],
    ["Ctrl+Shift+W", { key: "W", ctrlKey: true, shiftKey: true }, 1],
    ["Ctrl+Alt+W", { key: "w", ctrlKey: true, altKey: true }, 0],
  ])("%s closes the window %s time(s)", async (_n, key, times) => {
    const agent = fake_agent(answers());
    show_settings("");
    await screen.findByRole("switch", { name: "Launch at login" });
    fireEvent.keyDown(window, key);
    expect(agent.called("close_settings")).toHaveLength(times);
  });

  it("drops an edit with Escape and closes with a second Escape", async () => {
    const agent = fake_agent(answers());
    show_settings("?section=account");
    const field = await screen.findByRole("textbox", { name: "Device name" });
    await userEvent.click(field);
    await userEvent.type(field, " 2");
    expect(field).toHaveValue("Office laptop 2");
    await userEvent.keyboard("{Escape}");
    expect(field).toHaveValue("Office laptop");
    expect(agent.called("close_settings")).toHaveLength(0);
    await userEvent.keyboard("{Escape}");
    expect(agent.called("close_settings")).toHaveLength(1);
    expect(agent.called("set_setting")).toHaveLength(0);
  });

  it("shows a failing section's error card there while the others work", async () => {
    const agent = fake_agent(answers({ get_status: () => ({ enrollment: null }) }));
    show_settings("?section=status");
    const panel = screen.getByRole("tabpanel");
    await within(panel).findByRole("alert");
    expect(within(panel).getByText("Something went wrong")).toBeInTheDocument();
    await waitFor(() =>
      expect(agent.called("log_frontend_error").some(([, a]) => a.source === "boundary" && String(a.message).includes("scope=settings-section:status"))).toBe(true),
    );
    await userEvent.click(screen.getByRole("tab", { name: "Notifications" }));
    expect(await screen.findByRole("switch", { name: "A blocked app" })).toBeChecked();
  });
});

describe("toasts", () => {
  it("turns two refusals of two polls into two toasts in order; dismiss removes one", async () => {
    let n = 0;
    const refusals = [{ key: "notify_warn", code: "locked_by_org" }, { key: "full_name", code: "odd_code" }];
    fake_agent(answers({ get_settings: () => make_view({}, { refused: refusals[n++] ?? null }) }));
    show_settings("?section=notifications");
    await screen.findByText("Your organization fixed “Warned apps” - the value was reset.");
    await screen.findByText("Could not save “full_name”.", undefined, { timeout: 4000 });
    const toasts = screen.getAllByTestId("toast");
    expect(toasts.map((t) => t.querySelector("p")?.textContent)).toEqual([
      "Your organization fixed “Warned apps” - the value was reset.",
      "Could not save “full_name”.",
    ]);
    await userEvent.click(within(toasts[0]).getByRole("button", { name: "Dismiss" }));
    expect(screen.getAllByTestId("toast")).toHaveLength(1);
    expect(screen.getByText("Could not save “full_name”.")).toBeInTheDocument();
  });

  it.each([
    [{ code: "locked_by_org" }, "Could not save “Launch at login”."],
    ["invalid_value", "“Launch at login” was not accepted - the value was reset."],
  ])("a setter failing with %j shows %s and keeps the switch", async (failure, text) => {
    fake_agent(answers({ set_setting: () => Promise.reject(failure) }));
    show_settings("");
    const sw = await screen.findByRole("switch", { name: "Launch at login" });
    await userEvent.click(sw);
    expect(await screen.findByText(text)).toBeInTheDocument();
    expect(sw).toBeChecked();
  });
});

describe("rows", () => {
  it.each([
    [null, "Managed by your organization"],
    [acme, "Managed by Acme Robotics GmbH"],
  ])("a locked row shows the org chip with its lock, the hint and a disabled control (profile %j)", async (profile, chip) => {
    fake_agent(answers({ get_settings: () => make_view({ launch_at_login: { value: false, locked: true } }), get_profile: () => profile }));
    show_settings("");
    const sw = await screen.findByRole("switch", { name: "Launch at login" });
    expect(sw).toBeDisabled();
    expect(sw).not.toBeChecked();
    const row = sw.closest("[data-testid=setting-row]") as HTMLElement;
    expect(row).toHaveAttribute("data-locked", "true");
    await waitFor(() => expect(within(row).getByTestId("provenance")).toHaveTextContent(chip));
    expect(within(row).getByTestId("lock-icon")).toBeInTheDocument();
    expect(within(row).getByText("Your organization fixed this setting.")).toBeInTheDocument();
    const free = screen.getByRole("radiogroup", { name: "Appearance" }).closest("[data-testid=setting-row]") as HTMLElement;
    expect(within(free).getByTestId("provenance")).toHaveTextContent("This PC only");
    expect(within(free).queryByTestId("lock-icon")).toBeNull();
  });

  it("marks a pending row", async () => {
    fake_agent(answers({ get_settings: () => make_view({ notify_update: { value: true, pending: true } }) }));
    show_settings("?section=notifications");
    const sw = await screen.findByRole("switch", { name: "Update available" });
    const row = sw.closest("[data-testid=setting-row]") as HTMLElement;
    expect(within(row).getByRole("img", { name: "Saving…" })).toBeInTheDocument();
    expect(screen.getAllByRole("img", { name: "Saving…" })).toHaveLength(1);
  });

  it("shows system while the language was not chosen, and sends a choice", async () => {
    const agent = fake_agent(answers({ get_settings: () => make_view({ locale: "de", locale_explicit: false }) }));
    show_settings("");
    const select = await screen.findByRole("combobox", { name: "Language" });
    expect(select).toHaveValue("system");
    expect([...(select as HTMLSelectElement).options].map((o) => o.text)).toEqual(["System (Windows)", "English", "Deutsch"]);
    await userEvent.selectOptions(select, "de");
    await waitFor(() => expect(agent.called("set_language")).toHaveLength(1));
    expect(agent.called("set_language")[0][1]).toMatchObject({ choice: "de", macosLanguage: expect.any(String) });
  });

  it.each([
    ["windows", 3, 0],
    ["macos", 5, 1],
  ] as const)("the general section on %s has %d rows and asks the Dock %d time(s)", async (platform, rows, dock) => {
    const agent = fake_agent(answers({ get_show_in_dock: () => ({ stored: false }) }));
    show_settings("", { platform });
    await screen.findByRole("switch", { name: "Launch at login" });
    expect(within(screen.getByRole("tabpanel")).getAllByTestId("setting-row")).toHaveLength(rows);
    await waitFor(() => expect(agent.called("get_show_in_dock")).toHaveLength(dock));
  });

  it.each([
    ["personal", true],
    ["corporate", false],
  ])("choosing %s sends the setting and the ownership", async (choice, personal) => {
    const agent = fake_agent(answers({ get_settings: () => make_view({ ownership: choice === "personal" ? "corporate" : "personal" }) }));
    show_settings("?section=account");
    await userEvent.selectOptions(await screen.findByRole("combobox", { name: "Device ownership" }), choice);
    await waitFor(() => expect(agent.called("set_device_ownership")).toHaveLength(1));
    expect(agent.called("set_device_ownership")[0][1]).toEqual({ personal });
    expect(agent.called("set_setting")[0][1]).toMatchObject({ key: "ownership", value: choice });
  });

  it.each([
    ["   ", null],
    ["Office laptop", null],
    ["  Lab PC  ", "Lab PC"],
  ])("a device name typed as %j sends %j", async (typed, sent) => {
    const agent = fake_agent(answers());
    show_settings("?section=account");
    const field = await screen.findByRole("textbox", { name: "Device name" });
    expect(field).toHaveAttribute("maxLength", "64");
    await userEvent.clear(field);
    await userEvent.type(field, typed + "{Enter}");
    expect(field).toHaveValue("Office laptop");
    expect(agent.called("set_setting").map(([, a]) => a.value)).toEqual(sent === null ? [] : [sent]);
  });

  it("shows the Morvenet card without a profile and a disabled sign-out", async () => {
    fake_agent(answers());
    show_settings("?section=account");
    const card = await screen.findByTestId("profile-card");
    expect(within(card).getByText("Morvenet")).toBeInTheDocument();
    expect(within(card).getByTestId("profile-initials")).toHaveTextContent("MO");
    expect(within(card).getByTestId("profile-email")).toHaveTextContent("");
    expect(screen.getByRole("button", { name: "Sign out" })).toBeDisabled();
  });
});
