import { act, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { SettingsPatch, UiSettings } from "../../bridge/types";
import { settings } from "../../test/fake-api";
import { setUpView, toastTexts, renderView, viewStores } from "../view-test-support";
import { addRule, addWords, removeRule, removeWord } from "./dictionary-rules";
import { DictionaryView } from "./DictionaryView";

describe("custom words", () => {
  it.each<[string[], string, string[] | null]>([
    // Different case within one entry counts as two words; the blank piece is dropped.
    [[], "Kubernetes, , gRPC ,kubernetes", ["Kubernetes", "gRPC", "kubernetes"]],
    [["Kubernetes", "gRPC"], "KUBERNETES", null],
    [["Tobrin"], " , ,, ", null],
    [["Tobrin"], "Renko, Renko, tobrin", ["Tobrin", "Renko"]],
    [[], "\tنور\n", ["نور"]],
  ])("%j plus %j gives %j", (current, input, next) => {
    expect(addWords(current, input)).toEqual(next);
  });

  it("removes every copy of a word and nothing else", () => {
    expect(removeWord(["a", "B", "a", "A"], "a")).toEqual(["B", "A"]);
  });
});

describe("rules", () => {
  const rules = [
    { first: "Acme Corp ", second: "ACME" },
    { first: "wolt labs", second: "Wolt Labs" },
  ];

  it("replaces a rule for the same phrase in any case and spacing, at the end", () => {
    expect(addRule(rules, "  acme corp", " ACME Corp. ")).toEqual([
      { first: "wolt labs", second: "Wolt Labs" },
      { first: "acme corp", second: " ACME Corp. " },
    ]);
  });

  it("removes by the exact phrase", () => {
    expect(removeRule(rules, "Acme Corp ")).toEqual([rules[1]]);
    expect(removeRule(rules, "acme corp")).toEqual(rules);
  });
});

describe("the view", () => {
  const update = vi.fn(async (patch: SettingsPatch) => {
    const next = { ...viewStores().app.getState().settings!, ...patch } as UiSettings;
    viewStores().app.setState({ settings: next });
    return next;
  });
  beforeEach(() => {
    setUpView();
    viewStores().app.setState({
      update,
      settings: settings({ customWords: ["Tobrin"], replacements: [], snippets: [], removeFillers: false }),
    });
  });
  afterEach(() => {
    update.mockClear();
  });

  const words = () => screen.getByRole("textbox", { name: "Add" });
  const addButtons = () => screen.getAllByRole("button", { name: "Add" });

  it("adds the new words of an entry, and empties the field even when none were new", () => {
    renderView(<DictionaryView />);
    expect(addButtons()[0]).toHaveProperty("disabled", true);
    fireEvent.change(words(), { target: { value: "Renko, tobrin" } });
    fireEvent.submit(words());
    fireEvent.change(words(), { target: { value: " , , " } });
    expect(addButtons()[0]).toHaveProperty("disabled", false);
    fireEvent.submit(words());
    expect(update.mock.calls).toEqual([[{ customWords: ["Tobrin", "Renko"] }]]);
    expect(words()).toHaveProperty("value", "");
    fireEvent.click(screen.getByRole("button", { name: "Remove Tobrin" }));
    expect(update).toHaveBeenLastCalledWith({ customWords: ["Renko"] });
  });

  it("keeps replacements and snippets apart, a snippet's lines included", async () => {
    viewStores().app.setState({
      settings: settings({ replacements: [{ from: "my address", to: "here" }], snippets: [] }),
    });
    renderView(<DictionaryView />);
    const cue = screen.getByRole("textbox", { name: "Cue" });
    const text = screen.getByRole("textbox", { name: "Text" });
    fireEvent.change(cue, { target: { value: "My Address " } });
    fireEvent.change(text, { target: { value: "   " } });
    const snippetAdd = within(cue.closest("form")!).getByRole("button", { name: "Add" });
    expect(snippetAdd).toHaveProperty("disabled", true);
    fireEvent.change(text, { target: { value: "12 Harbour Street\nPort Ellen" } });
    // Enter in the text area is a new line; Enter in the cue adds.
    fireEvent.keyDown(text, { key: "Enter" });
    expect(update).not.toHaveBeenCalled();
    await act(async () => fireEvent.submit(cue));
    expect(update.mock.calls).toEqual([
      [{ snippets: [{ trigger: "My Address", text: "12 Harbour Street\nPort Ellen" }] }],
    ]);
    expect(viewStores().app.getState().settings?.replacements).toEqual([{ from: "my address", to: "here" }]);
    expect([cue, text].map((field) => (field as HTMLInputElement).value)).toEqual(["", ""]);
  });

  it("shows words and rules from outside as text", () => {
    const hostile = "<img src=x onerror=alert(1)>";
    viewStores().app.setState({
      settings: settings({ customWords: [hostile], replacements: [{ from: hostile, to: "<b>x</b>" }] }),
    });
    const { container } = renderView(<DictionaryView />);
    expect(screen.getAllByText(hostile)).toHaveLength(2);
    expect(screen.getAllByRole("button", { name: `Remove ${hostile}` })).toHaveLength(2);
    expect(container.querySelector("img, b")).toBeNull();
  });

  it("switches the filler removal", () => {
    renderView(<DictionaryView />);
    fireEvent.click(screen.getByRole("switch", { name: "Remove filler words" }));
    expect(update).toHaveBeenCalledWith({ removeFillers: true });
  });
});

describe("a refused addition", () => {
  it("keeps the typed word and pair in their fields and says why", async () => {
    setUpView({
      settings: { customWords: [], replacements: [] },
      api: { updateSettings: () => Promise.reject("replacements: at most 500 rules") },
    });
    renderView(<DictionaryView />);
    const word = screen.getByRole("textbox", { name: "Add" }) as HTMLInputElement;
    fireEvent.change(word, { target: { value: "Renko" } });
    await act(async () => fireEvent.submit(word));
    expect(word.value).toBe("Renko");
    const heard = screen.getByRole("textbox", { name: "Heard" }) as HTMLInputElement;
    const write = screen.getByRole("textbox", { name: "Write instead" }) as HTMLInputElement;
    fireEvent.change(heard, { target: { value: "wolt labs" } });
    fireEvent.change(write, { target: { value: "Wolt Labs" } });
    await act(async () => fireEvent.submit(heard));
    expect([heard.value, write.value]).toEqual(["wolt labs", "Wolt Labs"]);
    expect(toastTexts().map((t) => t.detail)).toEqual([
      "replacements: at most 500 rules",
      "replacements: at most 500 rules",
    ]);
    expect(viewStores().app.getState().settings).toMatchObject({ customWords: [], replacements: [] });
  });
});
