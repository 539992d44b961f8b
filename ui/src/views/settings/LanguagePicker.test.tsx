import { fireEvent, render, screen, within } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it } from "vitest";
import { filterLanguages, toggleLanguage } from "./language-filter";
import { LanguagePicker } from "./LanguagePicker";

describe("the language search", () => {
  it.each([
    ["ger", ["de"]],
    // Its code and its own name (Deutsch) find German; Nederlands holds "de" too.
    ["de", ["nl", "de"].sort()],
    ["zh", ["zh"]],
    ["  GER ", ["de"]],
    ["DEUTSCH", ["de"]],
    ["xq", []],
  ])("%j finds %j", (search, codes) => {
    expect(
      filterLanguages(search, "en")
        .map((l) => l.code)
        .sort(),
    ).toEqual(codes);
  });

  it("offers every language, in the list's order, for an empty search", () => {
    const codes = filterLanguages("", "en").map((l) => l.code);
    expect(codes).toHaveLength(32);
    expect(codes.slice(0, 3)).toEqual(["en", "ar", "es"]);
  });

  it("searches the names of the page language", () => {
    expect(filterLanguages("allemand", "fr").map((l) => l.code)).toEqual(["de"]);
    expect(filterLanguages("allemand", "en")).toEqual([]);
  });

  it("keeps the order languages were chosen in", () => {
    expect(toggleLanguage(["fr"], "en")).toEqual(["fr", "en"]);
    expect(toggleLanguage(["fr", "en"], "fr")).toEqual(["en"]);
  });
});

function Harness({ initial = [] as string[] }) {
  const [value, setValue] = useState(initial);
  return (
    <>
      <LanguagePicker value={value} onChange={setValue} />
      <output data-testid="value">{value.join(",")}</output>
    </>
  );
}

const chosen = () => screen.getByTestId("value").textContent;
const list = () => within(screen.getByRole("group", { name: "Languages" }));

describe("LanguagePicker", () => {
  it("chooses, shows chips in order and removes by chip", () => {
    render(<Harness />);
    expect(screen.getByText("Detect automatically")).toBeTruthy();
    fireEvent.click(list().getByRole("button", { name: /French/ }));
    fireEvent.click(list().getByRole("button", { name: /English/ }));
    expect(chosen()).toBe("fr,en");
    expect(
      list()
        .getByRole("button", { name: /French/ })
        .getAttribute("aria-pressed"),
    ).toBe("true");
    fireEvent.click(screen.getByRole("button", { name: "Remove French" }));
    expect(chosen()).toBe("en");
    fireEvent.click(screen.getByRole("button", { name: "Remove English" }));
    expect(screen.getByText("Detect automatically")).toBeTruthy();
  });

  it("keeps the search while choosing and says when nothing matches", () => {
    render(<Harness />);
    const search = screen.getByRole("textbox", { name: "Search languages" });
    fireEvent.change(search, { target: { value: "zh" } });
    const chinese = list().getByRole("button", { name: /Chinese/ });
    // The own name stands beside the English one.
    expect(chinese.textContent).toContain("中文");
    fireEvent.click(chinese);
    expect((search as HTMLInputElement).value).toBe("zh");
    fireEvent.change(search, { target: { value: "klingon" } });
    expect(screen.getByText("No language matches.")).toBeTruthy();
  });

  it("gives a chip to a chosen code the list does not offer, and lets it go", () => {
    render(<Harness initial={["tlh"]} />);
    expect(list().queryByRole("button", { name: /tlh/ })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: /^Remove / }));
    expect(chosen()).toBe("");
  });
});
