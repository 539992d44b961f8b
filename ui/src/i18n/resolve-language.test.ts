import { expect, it } from "vitest";
import { resolvePageLanguage } from "./resolve-language";

it.each<[string, string[], string]>([
  ["de", ["fr-FR"], "de"],
  ["zh-TW", [], "zh-TW"],
  ["system", ["zh-HK"], "zh-TW"],
  ["system", ["zh-Hant"], "zh-TW"],
  ["system", ["zh-Hant-HK"], "zh-TW"],
  ["system", ["zh-mo"], "zh-TW"],
  ["system", ["zh-CN"], "zh"],
  ["system", ["zh-SG"], "zh"],
  ["system", ["zh"], "zh"],
  ["system", ["zh-TWN"], "zh"],
  ["system", ["pt-BR"], "pt"],
  ["system", ["pt-PT"], "pt"],
  ["system", ["nb-NO", "de-DE"], "de"],
  ["system", ["fa-IR", "de-DE"], "de"],
  ["system", ["fa-IR"], "en"],
  ["system", [], "en"],
  // A stored code the page has no catalog for acts like "system".
  ["fa", ["he-IL"], "he"],
  ["", ["ar-EG"], "ar"],
])("%s with the system's %j gives %s", (setting, preferred, expected) => {
  expect(resolvePageLanguage(setting, preferred)).toBe(expected);
});
