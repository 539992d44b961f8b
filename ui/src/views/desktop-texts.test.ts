import { expect, it } from "vitest";
import { englishCatalog } from "../i18n/catalogs";

function leaves(node: unknown, prefix = ""): [string, string][] {
  return Object.entries(node as Record<string, unknown>).flatMap(([key, value]) => {
    const path = prefix ? `${prefix}.${key}` : key;
    return typeof value === "object" && value !== null
      ? leaves(value, path)
      : [[path, String(value)] as [string, string]];
  });
}

// Shown only when the core reports "windows" as its platform.
const WINDOWS_ONLY = new Set(["output.clipboardHistory"]);

it("speaks of no other desktop's controls in texts this desktop shows", () => {
  const foreign = leaves(englishCatalog).filter(
    ([key, text]) =>
      !WINDOWS_ONLY.has(key) && /\b(Mac|macOS|Windows|Win\+V|Accessibility|System Settings)\b/.test(text),
  );
  expect(foreign).toEqual([]);
});
