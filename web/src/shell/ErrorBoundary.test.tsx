import { afterEach, expect, it, vi } from "vitest";
import { cleanup, render, screen } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { init_texts } from "../i18n";

afterEach(() => {
  cleanup();  // before the bridge goes: this hook runs before the setup file's cleanup
  delete window.__TARVIK_BRIDGE__;
});

function Broken(): never {
  throw new Error("render failed");
}

it("shows the error card in place of a failed view and reports it with its scope", async () => {
  vi.resetModules();
  const { ErrorBoundary } = await import("./ErrorBoundary");
  const reports: unknown[] = [];
  window.__TARVIK_BRIDGE__ = {
    invoke: async (cmd, args) => void reports.push([cmd, args]),
    listen: async () => () => {}, emit: async () => null, version: async () => "1",
    isFullscreen: async () => false, onResized: async () => () => {},
  };
  const quiet = vi.spyOn(console, "error").mockImplementation(() => {});
  const reload = vi.fn();
  render(
    <I18nextProvider i18n={init_texts("windows", "de")}>
      <ErrorBoundary scope="settings-section:privacy" variant="section" onReload={reload}>
        <Broken />
      </ErrorBoundary>
      <p>still here</p>
    </I18nextProvider>,
  );
  quiet.mockRestore();
  expect(screen.getByRole("alert")).toHaveTextContent("Etwas ist schiefgelaufen");
  expect(screen.getByText("still here")).toBeInTheDocument();
  screen.getByRole("button", { name: "Neu laden" }).click();
  expect(reload).toHaveBeenCalledTimes(1);
  expect(reports).toHaveLength(1);
  const [cmd, args] = reports[0] as [string, { source: string; message: string }];
  expect(cmd).toBe("log_frontend_error");
  expect(args.source).toBe("boundary");
  expect(args.message).toMatch(/^Error: render failed[\s\S]*\nscope=settings-section:privacy\n/);
});
