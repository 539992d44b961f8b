import { act, fireEvent, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { UiCommandTestResult } from "../../../bridge/types";
import { deferred } from "../../../test/fake-api";
import { setUpView, renderView } from "../../view-test-support";
import { commandResultView } from "./command-result";
import { OutputTab } from "./OutputTab";

function result(fields: Partial<UiCommandTestResult>): UiCommandTestResult {
  return { exitCode: 0, timedOut: false, durationMs: 12, stdout: "", stderr: "", ...fields };
}

describe("a test run's result", () => {
  it.each([
    [
      "an exit code",
      result({ exitCode: 2, durationMs: 1234 }),
      { key: "output.testResult", values: { code: "2", ms: "1234" } },
    ],
    ["no exit code", result({ exitCode: null }), { key: "output.testResult", values: { code: "?", ms: "12" } }],
    ["a time-out", result({ exitCode: 0, timedOut: true }), { key: "output.testTimedOut", values: {} }],
  ])("with %s", (_name, answer, line) => {
    expect(commandResultView({ kind: "result", result: answer }).line).toEqual(line);
  });

  it("keeps standard output and standard error apart, trimmed, and leaves out empty ones", () => {
    expect(commandResultView({ kind: "result", result: result({ stdout: "a\n", stderr: "b" }) }).streams).toEqual([
      { name: "stdout", text: "a" },
      { name: "stderr", text: "b" },
    ]);
    expect(commandResultView({ kind: "result", result: result({ stdout: " \n\n", stderr: "\t" }) }).streams).toEqual(
      [],
    );
    expect(commandResultView({ kind: "failed", error: "could not start the command: No such file" })).toEqual({
      line: { key: "output.testFailed", values: { error: "could not start the command: No such file" } },
      streams: [],
    });
  });
});

describe("the output tab", () => {
  it.each([
    ["linux", "paste", true, false],
    ["linux", "type", false, false],
    ["windows", "paste", true, true],
    ["macos", "paste", false, false],
  ] as const)("on %s in %s mode: paste keys %s, clipboard-history note %s", (platform, insertMode, pasteKeys, note) => {
    setUpView({ settings: { insertMode }, info: { platform } });
    renderView(<OutputTab />);
    expect(screen.queryByRole("combobox", { name: "Paste keys" }) !== null).toBe(pasteKeys);
    expect(screen.queryByText(/clipboard history/) !== null).toBe(note);
  });

  it("names the paste keys and offers Shift + Enter after typing", async () => {
    const { updateSettings } = setUpView({ settings: { insertMode: "paste" } });
    renderView(<OutputTab />);
    const paste = screen.getByRole("combobox", { name: "Paste keys" }) as HTMLSelectElement;
    expect([...paste.options].map((o) => o.textContent)).toEqual(["Ctrl + V", "Shift + Insert", "Ctrl + Shift + V"]);
    const submit = screen.getByRole("combobox", { name: "Press a key after typing" }) as HTMLSelectElement;
    expect([...submit.options].map((o) => o.textContent)).toEqual([
      "Nothing",
      "Enter",
      "Ctrl + Enter",
      "Shift + Enter",
    ]);
    await act(async () => fireEvent.change(submit, { target: { value: "shiftEnter" } }));
    expect(updateSettings).toHaveBeenLastCalledWith({ autoSubmit: "shiftEnter" });
    await act(async () => fireEvent.click(screen.getByRole("radio", { name: /^Type/ })));
    expect(updateSettings).toHaveBeenLastCalledWith({ insertMode: "type" });
    expect(screen.queryByRole("combobox", { name: "Paste keys" })).toBeNull();
  });

  it("commits the command trimmed on blur and tests the text in the field", async () => {
    const answer = deferred<UiCommandTestResult>();
    const testAfterCommand = vi.fn(() => answer.promise);
    const { updateSettings } = setUpView({
      settings: { afterCommandEnabled: true, afterCommand: "old" },
      api: { testAfterCommand },
    });
    renderView(<OutputTab />);
    const field = screen.getByRole("textbox", { name: "Command" }) as HTMLInputElement;
    fireEvent.change(field, { target: { value: '  notify-send "$TOBRIN_TEXT"  ' } });
    await act(async () => fireEvent.blur(field));
    expect(updateSettings).toHaveBeenLastCalledWith({ afterCommand: 'notify-send "$TOBRIN_TEXT"' });
    expect(field.value).toBe('  notify-send "$TOBRIN_TEXT"  ');
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Test" })));
    expect(testAfterCommand).toHaveBeenCalledWith('notify-send "$TOBRIN_TEXT"');
    // The same value is not sent a second time.
    expect(updateSettings).toHaveBeenCalledTimes(1);
    expect(screen.getByRole("button", { name: "Running…" })).toHaveProperty("disabled", true);
    await act(async () => answer.resolve(result({ exitCode: 1, durationMs: 40, stdout: "a\n", stderr: "b\n" })));
    expect(screen.getByRole("status").textContent).toContain("Exit code 1 after 40 ms");
    expect(screen.getByLabelText("Output").textContent).toBe("a");
    expect(screen.getByLabelText("Error output").textContent).toBe("b");
  });

  it("shows why a command could not run, and disables Test for an empty command", async () => {
    setUpView({
      settings: { afterCommandEnabled: true, afterCommand: "x" },
      api: { testAfterCommand: () => Promise.reject("could not start the command: No such file or directory") },
    });
    renderView(<OutputTab />);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Test" })));
    expect(screen.getByRole("status").textContent).toBe(
      "Could not run it: could not start the command: No such file or directory",
    );
    fireEvent.change(screen.getByRole("textbox", { name: "Command" }), { target: { value: "   " } });
    expect(screen.getByRole("button", { name: "Test" })).toHaveProperty("disabled", true);
  });
});
