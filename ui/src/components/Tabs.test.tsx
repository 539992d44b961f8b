import { fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it } from "vitest";
import { hiddenEdges, Tabs } from "./Tabs";

const ITEMS = [
  { value: "shortcut", label: "Shortcut" },
  { value: "sound", label: "Sound" },
  { value: "about", label: "About" },
] as const;
type Tab = (typeof ITEMS)[number]["value"];

function Harness({ dir }: { dir: "ltr" | "rtl" }) {
  const [value, setValue] = useState<Tab>("shortcut");
  return (
    <div dir={dir}>
      <Tabs value={value} onChange={setValue} items={ITEMS} label="Settings" idPrefix="settings" />
    </div>
  );
}

describe("keyboard", () => {
  it.each<["ltr" | "rtl", string, string]>([
    ["ltr", "ArrowRight", "Sound"],
    ["ltr", "ArrowLeft", "About"],
    ["rtl", "ArrowLeft", "Sound"],
    ["rtl", "ArrowRight", "About"],
    ["ltr", "End", "About"],
  ])("in %s, %s from the first tab chooses and focuses %s", (dir, key, expected) => {
    render(<Harness dir={dir} />);
    const first = screen.getByRole("tab", { name: "Shortcut" });
    first.focus();
    fireEvent.keyDown(first, { key });
    const chosen = screen.getByRole("tab", { selected: true });
    expect(chosen.textContent).toBe(expected);
    expect(document.activeElement).toBe(chosen);
  });

  it("goes home, and puts only the chosen tab in the tab order", () => {
    render(<Harness dir="ltr" />);
    fireEvent.click(screen.getByRole("tab", { name: "About" }));
    fireEvent.keyDown(screen.getByRole("tab", { name: "About" }), { key: "Home" });
    expect(screen.getAllByRole("tab").map((tab) => tab.tabIndex)).toEqual([0, -1, -1]);
    const chosen = screen.getByRole("tab", { selected: true });
    expect(chosen.id).toBe("settings-shortcut");
    expect(chosen.getAttribute("aria-controls")).toBe("settings-panel");
  });
});

it.each([
  [0, 500, 300, { start: false, end: true }],
  [150, 500, 300, { start: true, end: true }],
  [199.5, 500, 300, { start: true, end: false }],
  [-150, 500, 300, { start: true, end: true }],
  [0, 300, 300, { start: false, end: false }],
])("a row scrolled to %d of %d shown in %d hides %j", (offset, width, client, edges) => {
  expect(hiddenEdges(offset, width, client)).toEqual(edges);
});
