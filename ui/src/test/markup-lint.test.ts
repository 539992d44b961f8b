import { ESLint } from "eslint";
import { join } from "node:path";
import { expect, it } from "vitest";

// The build runs the linter; this proves the rule it relies on refuses markup.
const eslint = new ESLint({ cwd: join(import.meta.dirname, "..", "..") });

async function problems(code: string): Promise<number> {
  const [result] = await eslint.lintText(code, { filePath: "src/probe.tsx" });
  return result!.messages.filter((m) => m.ruleId === "no-restricted-syntax").length;
}

it.each([
  [
    "dangerouslySetInnerHTML in JSX",
    "export const A = (p: { t: string }) => <p dangerouslySetInnerHTML={{ __html: p.t }} />;",
  ],
  ["dangerouslySetInnerHTML in props", "export const props = { dangerouslySetInnerHTML: { __html: name } };"],
  ["innerHTML", "export function show(el: HTMLElement, t: string) { el.innerHTML = t; }"],
  ["outerHTML", "export function show(el: HTMLElement, t: string) { el.outerHTML = t; }"],
  ["insertAdjacentHTML", "export function show(el: HTMLElement, t: string) { el.insertAdjacentHTML('beforeend', t); }"],
  ["document.write", "export function show(t: string) { document.write(t); }"],
])("refuses %s", async (_name, code) => {
  expect(await problems(code)).toBe(1);
});

it("lets text through", async () => {
  expect(await problems("export function show(el: HTMLElement, t: string) { el.textContent = t; }")).toBe(0);
});
