import { screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { UiModel } from "../../bridge/types";
import { model, renderView, setUpView } from "../view-test-support";
import { DoneStep } from "./DoneStep";

describe("the onboarding's summary", () => {
  it.each<[string, UiModel["status"], string, string | null, string]>([
    ["ready", { kind: "ready" }, "Whisper Base", null, "All set"],
    [
      "not downloaded (offline)",
      { kind: "notDownloaded" },
      "Whisper Base · Not downloaded",
      "Download it on the Models page",
      "One step left",
    ],
    ["damaged", { kind: "corrupt" }, "Whisper Base · Damaged", "Download it on the Models page", "One step left"],
    [
      "still downloading",
      { kind: "downloading", downloaded: 25, total: 100 },
      "Whisper Base · Downloading 25%",
      "The model is still downloading. You can try it once it is ready.",
      "All set",
    ],
  ])("with the chosen model %s names it as it is and says what to do", (_name, status, line, hint, title) => {
    setUpView({
      settings: { modelId: "whisper-base", engineMode: "local" },
      models: [model("whisper-base", { name: "Whisper Base", status })],
    });
    renderView(<DoneStep />);
    expect(screen.getByText(line)).toBeTruthy();
    expect(screen.queryByRole("status")?.textContent ?? null).toBe(hint);
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe(title);
  });

  it("asks nothing of a local model when Gemini transcribes", () => {
    setUpView({
      settings: { modelId: "whisper-base", engineMode: "gemini" },
      models: [model("whisper-base", { name: "Whisper Base", status: { kind: "notDownloaded" } })],
    });
    renderView(<DoneStep />);
    expect(screen.getByText("Whisper Base")).toBeTruthy();
    expect(screen.queryByRole("status")).toBeNull();
  });
});
