import { act, fireEvent, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { SettingsPatch, UiCleanup, UiPrompt } from "../../../bridge/types";
import { settings as sample } from "../../../test/fake-api";
import { setUpView, toastTexts, renderView } from "../../view-test-support";
import { CleanupTab } from "./CleanupTab";
import { deletePrompt, newPromptId, savePrompt } from "./prompt-rules";

const prompt = (id: string, name = id): UiPrompt => ({ id, name, prompt: `${name} instructions` });

function cleanup(fields: Partial<UiCleanup> = {}): UiCleanup {
  return {
    enabled: true,
    provider: "openai",
    model: "gpt-4.1-mini",
    baseUrl: "",
    activePromptId: "b",
    prompts: [prompt("a"), prompt("b"), prompt("c")],
    ...fields,
  };
}

const sentCleanup = (spy: ReturnType<typeof vi.fn>) => (spy.mock.calls.at(-1)![0] as SettingsPatch).cleanup!;

describe("the prompt list rules", () => {
  it.each([
    ["an edit keeps the place and the active prompt", savePrompt(cleanup(), prompt("a", "A2")), ["a", "b", "c"], "b"],
    ["a new prompt goes last and becomes active", savePrompt(cleanup(), prompt("p-1")), ["a", "b", "c", "p-1"], "p-1"],
    ["deleting the active prompt activates the first left", deletePrompt(cleanup(), "b"), ["a", "c"], "a"],
    ["deleting another keeps the active one", deletePrompt(cleanup(), "c"), ["a", "b"], "b"],
    ["deleting the last leaves no active id", deletePrompt(cleanup({ prompts: [prompt("b")] }), "b"), [], ""],
  ])("%s", (_name, next, ids, active) => {
    expect(next.prompts.map((p) => p.id)).toEqual(ids);
    expect(next.activePromptId).toBe(active);
  });

  it("names new prompts by the time", () => {
    expect(newPromptId(1_700_000_000_123)).toBe("p-1700000000123");
  });
});

describe("the clean-up tab", () => {
  it("dims provider and prompts while clean-up is off", () => {
    setUpView({
      settings: { cleanup: cleanup({ enabled: false }) },
      api: { hasApiKey: async () => false, listCloudModels: async () => [] },
    });
    renderView(<CleanupTab />);
    const block = screen.getByRole("heading", { name: "Provider" }).closest("[aria-disabled]")!;
    expect(block.getAttribute("aria-disabled")).toBe("true");
    expect(block.className).toContain("pointer-events-none");
    expect(screen.getByRole("switch", { name: "Clean up with AI" }).closest("[aria-disabled]")).toBeNull();
  });

  it("asks for a server address only for an OpenAI-compatible server, sending it on blur", async () => {
    const { updateSettings } = setUpView({
      settings: { cleanup: cleanup({ provider: "openaiCompatible" }) },
      api: { hasApiKey: async () => false, listCloudModels: () => Promise.reject("no server address") },
    });
    renderView(<CleanupTab />);
    const address = screen.getByRole("textbox", { name: "Server address" }) as HTMLInputElement;
    fireEvent.change(address, { target: { value: "http://127.0.0.1:11434/v1 " } });
    expect(updateSettings).not.toHaveBeenCalled();
    await act(async () => fireEvent.blur(address));
    expect(sentCleanup(updateSettings).baseUrl).toBe("http://127.0.0.1:11434/v1 ");
    await act(async () =>
      fireEvent.change(screen.getByRole("combobox", { name: "Service" }), { target: { value: "anthropic" } }),
    );
    expect(screen.queryByRole("textbox", { name: "Server address" })).toBeNull();
    expect(sentCleanup(updateSettings)).toMatchObject({ provider: "anthropic", model: "gpt-4.1-mini" });
  });

  it("selects and deletes prompts on the settings of the moment", async () => {
    const { updateSettings } = setUpView({
      settings: { cleanup: cleanup() },
      api: { hasApiKey: async () => false, listCloudModels: async () => [] },
    });
    renderView(<CleanupTab />);
    const prompts = within(screen.getByRole("radiogroup", { name: "Prompts" }));
    expect(prompts.getByRole("radio", { name: "b" }).getAttribute("aria-checked")).toBe("true");
    await act(async () => fireEvent.click(prompts.getByRole("radio", { name: "c" })));
    expect(sentCleanup(updateSettings).activePromptId).toBe("c");
    await act(async () => fireEvent.click(prompts.getAllByRole("button", { name: "Delete" })[2]!));
    expect(sentCleanup(updateSettings)).toMatchObject({ activePromptId: "a", prompts: [prompt("a"), prompt("b")] });
  });

  it("cannot delete the only prompt", () => {
    setUpView({
      settings: { cleanup: cleanup({ prompts: [prompt("b")] }) },
      api: { hasApiKey: async () => false, listCloudModels: async () => [] },
    });
    renderView(<CleanupTab />);
    expect(screen.getByRole("button", { name: "Delete" })).toHaveProperty("disabled", true);
  });
});

describe("the prompt editor", () => {
  function open(updateSettings?: (patch: SettingsPatch) => Promise<ReturnType<typeof sample>>) {
    const view = setUpView({
      settings: { cleanup: cleanup() },
      api: {
        hasApiKey: async () => false,
        listCloudModels: async () => [],
        ...(updateSettings ? { updateSettings } : {}),
      },
    });
    renderView(<CleanupTab />);
    return view;
  }
  const dialog = () => within(screen.getByRole("dialog"));

  it("edits a prompt in place, trimmed, and is titled for it", async () => {
    const { updateSettings } = open();
    await act(async () => fireEvent.click(screen.getAllByRole("button", { name: "Edit" })[0]!));
    expect(dialog().getByRole("heading").textContent).toBe("Edit prompt");
    fireEvent.change(dialog().getByRole("textbox", { name: "Name" }), { target: { value: "  Tidy  " } });
    await act(async () => fireEvent.click(dialog().getByRole("button", { name: "Save" })));
    expect(sentCleanup(updateSettings)).toMatchObject({ activePromptId: "b" });
    expect(sentCleanup(updateSettings).prompts[0]).toEqual({ id: "a", name: "Tidy", prompt: "a instructions" });
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("keeps Save off while the name or the instructions are blank", async () => {
    open();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "New prompt" })));
    expect(dialog().getByRole("heading").textContent).toBe("New prompt");
    const save = dialog().getByRole("button", { name: "Save" });
    fireEvent.change(dialog().getByRole("textbox", { name: "Name" }), { target: { value: "Short" } });
    fireEvent.change(dialog().getByRole("textbox", { name: "Instructions" }), { target: { value: "  \n " } });
    expect(save).toHaveProperty("disabled", true);
    fireEvent.change(dialog().getByRole("textbox", { name: "Instructions" }), { target: { value: "Keep it short." } });
    expect(save).toHaveProperty("disabled", false);
  });

  it("stays open with what was typed when the core refuses the prompt", async () => {
    open(() => Promise.reject("cleanup.prompts: a prompt's name must be unique"));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "New prompt" })));
    fireEvent.change(dialog().getByRole("textbox", { name: "Name" }), { target: { value: "a" } });
    fireEvent.change(dialog().getByRole("textbox", { name: "Instructions" }), { target: { value: "Say it twice." } });
    await act(async () => fireEvent.click(dialog().getByRole("button", { name: "Save" })));
    expect((dialog().getByRole("textbox", { name: "Instructions" }) as HTMLTextAreaElement).value).toBe(
      "Say it twice.",
    );
    expect(toastTexts()).toEqual([
      {
        kind: "error",
        title: "Could not change this setting",
        detail: "cleanup.prompts: a prompt's name must be unique",
      },
    ]);
    // The list shows the settings as they were.
    expect(within(screen.getByRole("radiogroup", { name: "Prompts" })).getAllByRole("radio")).toHaveLength(3);
  });
});
