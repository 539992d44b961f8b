import type { TFunction } from "i18next";
import type { UiSettings, UiTrigger } from "../bridge/types";
import { translate } from "../i18n/page-language";

type Translate = TFunction;

function baseLabel(base: string, t: Translate): string {
  switch (base) {
    case "Ctrl":
      return t("keys.ctrl");
    case "Alt":
      return t("keys.alt");
    case "Shift":
      return t("keys.shift");
    case "Meta":
      // The Windows key's name is the same in every language.
      return "Win";
    default:
      return base;
  }
}

export function modifierLabel(name: string, t: Translate = translate): string {
  if (name === "Fn") return "Fn";
  const side = name.startsWith("Left") ? "left" : "right";
  const base = name.replace(/^(Left|Right)/, "");
  return t(`keys.${side}`, { key: baseLabel(base, t) });
}

export function keyLabel(key: string, t: Translate = translate): string {
  if (key === "Escape") return t("keys.esc");
  if (key === " ") return t("keys.space");
  return key;
}

/** The key caps of a shortcut, one text per key, left to right. */
export function triggerKeys(trigger: UiTrigger, t: Translate = translate): string[] {
  if (trigger.kind === "modifier") return [modifierLabel(trigger.key, t)];
  return [...trigger.mods.map((mod) => modifierLabel(mod, t)), keyLabel(trigger.key, t)];
}

export function currentShortcutKeys(settings: Pick<UiSettings, "shortcut">, t: Translate = translate): string[] {
  return triggerKeys(settings.shortcut, t);
}

export function lockKeyLabel(t: Translate = translate): string {
  return t("keys.shift");
}
