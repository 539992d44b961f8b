import type { UiTrigger } from "../types";

// Browser key codes for the modifier names the core uses. "Fn" never reaches a page.
const MODIFIER_CODES: Record<string, string> = {
  ControlLeft: "LeftCtrl",
  ControlRight: "RightCtrl",
  AltLeft: "LeftAlt",
  AltRight: "RightAlt",
  ShiftLeft: "LeftShift",
  ShiftRight: "RightShift",
  MetaLeft: "LeftMeta",
  MetaRight: "RightMeta",
  OSLeft: "LeftMeta",
  OSRight: "RightMeta",
};

const FAMILY_ORDER = ["Ctrl", "Alt", "Shift", "Meta", "Fn"];

/** "LeftCtrl" for the left Control key's code, null for any other key. */
export function modifierName(code: string): string | null {
  return MODIFIER_CODES[code] ?? null;
}

export function modifierFamily(name: string): string {
  return name.replace(/^(Left|Right)/, "");
}

export function modifierSide(name: string): "left" | "right" | null {
  if (name.startsWith("Left")) return "left";
  if (name.startsWith("Right")) return "right";
  return null;
}

/** The core's name of a key that is not a modifier. */
export function keyName(code: string, key: string): string {
  if (/^Key[A-Z]$/.test(code)) return code.slice(3);
  if (/^Digit[0-9]$/.test(code)) return code.slice(5);
  if (/^Numpad[0-9]$/.test(code)) return `Num${code.slice(6)}`;
  if (/^F([1-9]|1[0-9]|2[0-4])$/.test(code)) return code;
  if (code.startsWith("Arrow")) return code.slice(5);
  if (code) return code;
  return key.length === 1 ? key.toUpperCase() : key;
}

/** The modifiers of a combination: each family once, in the core's order, written with Left. */
export function comboMods(held: Iterable<string>): string[] {
  const families = new Set([...held].map(modifierFamily));
  return FAMILY_ORDER.filter((family) => families.has(family)).map((family) =>
    family === "Fn" ? "Fn" : `Left${family}`,
  );
}

/** A key alone is only a shortcut when it is F1 to F24. */
export function isAcceptableCapture(trigger: UiTrigger): boolean {
  if (trigger.kind === "modifier") return true;
  return trigger.mods.length > 0 || /^F([1-9]|1[0-9]|2[0-4])$/.test(trigger.key);
}
