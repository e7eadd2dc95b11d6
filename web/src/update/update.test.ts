import { expect, it } from "vitest";
import { pick_update_row } from "./update";

it.each([
  ["installed wins over available", { available: true, version: "2.0.0", installed: "1.9.0" }, null, { kind: "installed", version: "1.9.0" }],
  ["available with a version", { available: true, version: "2.0.0", installed: null }, null, { kind: "available", version: "2.0.0" }],
  ["available without a version falls to the check", { available: true, version: null, installed: null }, { state: "available", version: "2.1.0" }, { kind: "available", version: "2.1.0" }],
  ["no update but a check result available", { available: false, version: null, installed: null }, { state: "available", version: "2.1.0" }, { kind: "available", version: "2.1.0" }],
  ["a check result available without a version", null, { state: "available", version: null }, null],
  ["up to date", { available: false, version: null, installed: null }, { state: "up_to_date", version: "1.0.0" }, null],
  ["nothing known", null, null, null],
])("%s", (_n, info, check, expected) => {
  expect(pick_update_row(info, check)).toEqual(expected);
});
