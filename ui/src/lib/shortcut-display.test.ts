import { describe, expect, it } from "vitest";
import type { UiTrigger } from "../bridge/types";
import { keyLabel, lockKeyLabel, modifierLabel, triggerKeys } from "./shortcut-display";

describe("shortcut key caps", () => {
  it.each<[string, UiTrigger, string[]]>([
    ["a right modifier", { kind: "modifier", key: "RightAlt" }, ["Right Alt"]],
    ["the Windows key", { kind: "modifier", key: "LeftMeta" }, ["Left Win"]],
    ["Fn", { kind: "modifier", key: "Fn" }, ["Fn"]],
    ["a combination", { kind: "combo", mods: ["LeftCtrl", "LeftShift"], key: "K" }, ["Left Ctrl", "Left Shift", "K"]],
    ["a function key alone", { kind: "combo", mods: [], key: "F12" }, ["F12"]],
    ["Escape and Space", { kind: "combo", mods: ["LeftAlt"], key: "Escape" }, ["Left Alt", "Esc"]],
  ])("%s", (_name, trigger, caps) => {
    expect(triggerKeys(trigger)).toEqual(caps);
  });

  it("names keys", () => {
    expect(keyLabel("Escape")).toBe("Esc");
    expect(keyLabel(" ")).toBe("Space");
    expect(keyLabel("Backspace")).toBe("Backspace");
    expect(lockKeyLabel()).toBe("Shift");
  });

  it("shows an unknown base name as it is", () => {
    expect(modifierLabel("RightHyper")).toBe("Right Hyper");
  });
});
