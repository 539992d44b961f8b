import { act, fireEvent, screen } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import type { CloudProvider } from "../../../bridge/types";
import { deferred } from "../../../test/fake-api";
import { setUpView, toastTexts, renderView } from "../../view-test-support";
import { ApiKeyField } from "./ApiKeyField";
import { CloudModelPicker, modelOptions } from "./CloudModelPicker";
import { CloudTab } from "./CloudTab";
import { GEMINI_KEY_URL } from "./providers";

function KeyHarness({ initial }: { initial: CloudProvider }) {
  const [provider, setProvider] = useState(initial);
  return (
    <>
      <button type="button" onClick={() => setProvider("anthropic")}>
        switch
      </button>
      <ApiKeyField provider={provider} label="API key" />
    </>
  );
}

const keyField = () => screen.getByLabelText("API key", { selector: "input" }) as HTMLInputElement;

describe("the API key field", () => {
  it("saves a key, then shows it stored, and removes it", async () => {
    const setApiKey = vi.fn(async () => {});
    const deleteApiKey = vi.fn(async () => {});
    setUpView({ api: { hasApiKey: async () => false, setApiKey, deleteApiKey } });
    renderView(<ApiKeyField provider="openai" label="API key" />);
    await act(async () => {});
    expect(keyField().placeholder).toBe("Paste your API key");
    expect(keyField().type).toBe("password");
    expect(screen.getByRole("button", { name: "Save" })).toHaveProperty("disabled", true);
    fireEvent.change(keyField(), { target: { value: "  sk-test  " } });
    await act(async () => fireEvent.submit(keyField().form!));
    expect(setApiKey).toHaveBeenCalledWith("openai", "sk-test");
    expect(keyField().value).toBe("");
    expect(keyField().placeholder).toBe("Paste a new key to replace it");
    expect(screen.getByText("Saved in keychain")).toBeTruthy();
    expect(toastTexts()).toEqual([{ kind: "success", title: "Key saved to your keychain" }]);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Remove" })));
    expect(deleteApiKey).toHaveBeenCalledWith("openai");
    expect(screen.queryByText("Saved in keychain")).toBeNull();
    expect(screen.queryByRole("button", { name: "Remove" })).toBeNull();
  });

  it("lets the placeholder follow the page's direction and keeps a typed key left to right", async () => {
    setUpView({ api: { hasApiKey: async () => false } });
    renderView(
      <div dir="rtl">
        <ApiKeyField provider="openai" label="API key" />
      </div>,
    );
    await act(async () => {});
    expect(keyField().getAttribute("dir")).toBeNull();
    fireEvent.change(keyField(), { target: { value: "sk-test" } });
    expect(keyField().getAttribute("dir")).toBe("ltr");
  });

  it("keeps the typed key when saving fails, with the keychain's reason", async () => {
    setUpView({
      api: { hasApiKey: async () => false, setApiKey: () => Promise.reject("keychain: the collection is locked") },
    });
    renderView(<ApiKeyField provider="openai" label="API key" />);
    fireEvent.change(keyField(), { target: { value: "sk-test" } });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Save" })));
    expect(keyField().value).toBe("sk-test");
    expect(toastTexts()).toEqual([
      { kind: "error", title: "Could not save the key", detail: "keychain: the collection is locked" },
    ]);
  });

  it("never saves a key typed for one service for the next one", async () => {
    const setApiKey = vi.fn(async () => {});
    setUpView({ api: { hasApiKey: async () => false, setApiKey } });
    renderView(<KeyHarness initial="openai" />);
    fireEvent.change(keyField(), { target: { value: "sk-openai" } });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "switch" })));
    expect(keyField().value).toBe("");
    expect(screen.getByRole("button", { name: "Save" })).toHaveProperty("disabled", true);
    expect(setApiKey).not.toHaveBeenCalled();
  });

  it("shows the badge of the service chosen last, whatever order the answers come in", async () => {
    const answers = { openai: deferred<boolean>(), anthropic: deferred<boolean>() };
    setUpView({ api: { hasApiKey: (provider: CloudProvider) => answers[provider as "openai" | "anthropic"].promise } });
    renderView(<KeyHarness initial="openai" />);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "switch" })));
    await act(async () => answers.anthropic.resolve(false));
    await act(async () => answers.openai.resolve(true));
    expect(screen.queryByText("Saved in keychain")).toBeNull();
    expect(keyField().placeholder).toBe("Paste your API key");
  });

  it("shows no key while the keychain cannot say", async () => {
    setUpView({ api: { hasApiKey: () => Promise.reject("keychain: no Secret Service") } });
    renderView(<ApiKeyField provider="gemini" label="API key" />);
    await act(async () => {});
    expect(keyField().placeholder).toBe("Paste your API key");
    expect(screen.queryByRole("button", { name: "Remove" })).toBeNull();
  });
});

describe("the cloud model picker", () => {
  it.each([
    [["m1", "m2"], "m2", ["m1", "m2"]],
    [["m1", "m2"], "old", ["old", "m1", "m2"]],
    [["m1"], "", ["", "m1"]],
  ])("offers %j with %j in use as %j", (ids, value, options) => {
    expect(modelOptions(ids, value)).toEqual(options);
  });

  it("drops a list that answers for an earlier service", async () => {
    const lists = { openai: deferred<string[]>(), anthropic: deferred<string[]>() };
    setUpView({
      api: { listCloudModels: (provider: CloudProvider) => lists[provider as "openai" | "anthropic"].promise },
    });
    const onChange = vi.fn(async () => {});
    const { rerender } = renderView(<CloudModelPicker provider="openai" value="x" onChange={onChange} label="Model" />);
    rerender(<CloudModelPicker provider="anthropic" value="x" onChange={onChange} label="Model" />);
    await act(async () => lists.anthropic.resolve(["claude-haiku-4-5"]));
    await act(async () => lists.openai.resolve(["gpt-4.1"]));
    const select = screen.getByRole("combobox", { name: "Model" }) as HTMLSelectElement;
    expect([...select.options].map((o) => o.value)).toEqual(["x", "claude-haiku-4-5"]);
    await act(async () => fireEvent.change(select, { target: { value: "claude-haiku-4-5" } }));
    expect(onChange).toHaveBeenCalledWith("claude-haiku-4-5");
  });

  it("is a text field sent on blur when the service lists nothing", async () => {
    setUpView({ api: { listCloudModels: () => Promise.reject("no API key for openai") } });
    const onChange = vi.fn(async () => {});
    renderView(<CloudModelPicker provider="openai" value="gpt-4.1" onChange={onChange} label="Model" />);
    await act(async () => {});
    const field = screen.getByRole("textbox", { name: "Model" });
    fireEvent.change(field, { target: { value: "gpt-5 " } });
    expect(onChange).not.toHaveBeenCalled();
    await act(async () => fireEvent.blur(field));
    expect(onChange).toHaveBeenCalledWith("gpt-5 ");
  });
});

describe("the cloud tab", () => {
  it("switches dictation to Gemini without looking for a key, and opens the key page", async () => {
    const openUrl = vi.fn(async () => {});
    const { updateSettings } = setUpView({
      settings: { engineMode: "local" },
      api: { hasApiKey: async () => false, listCloudModels: async () => ["gemini-2.5-flash"], openUrl },
    });
    renderView(<CloudTab />);
    await act(async () => fireEvent.click(screen.getByRole("switch", { name: "Use Gemini for dictation" })));
    expect(updateSettings).toHaveBeenLastCalledWith({ engineMode: "gemini" });
    fireEvent.click(screen.getByRole("button", { name: "Get a key from Google AI Studio" }));
    expect(openUrl).toHaveBeenCalledWith(GEMINI_KEY_URL);
    await act(async () =>
      fireEvent.change(screen.getByRole("combobox", { name: "Gemini model" }), {
        target: { value: "gemini-2.5-flash" },
      }),
    );
    expect(updateSettings).toHaveBeenLastCalledWith({ geminiModel: "gemini-2.5-flash" });
  });
});
