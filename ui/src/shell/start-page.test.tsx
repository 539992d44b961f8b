import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, expect, it } from "vitest";
import { createMockApi } from "../bridge/mock/mock-api";
import type { UiSettings } from "../bridge/types";
import { changePageLanguage } from "../i18n/page-language";
import he from "../locales/he.json";
import { fakeApi, settings } from "../test/fake-api";
import { startMainPage } from "./start-page";

afterEach(async () => {
  document.body.replaceChildren();
  document.documentElement.removeAttribute("data-theme");
  await changePageLanguage("en");
});

it("shows an error with a retry when start-up fails, then the main window once it works", async () => {
  const element = document.createElement("div");
  document.body.append(element);
  const mock = createMockApi({ keyTarget: new EventTarget() });
  let failing = true;
  const { api } = fakeApi({
    ...mock,
    getSettings: (): Promise<UiSettings> =>
      failing
        ? Promise.reject("settings.json: file error: permission denied")
        : Promise.resolve(settings({ theme: "dark", uiLanguage: "he" })),
  });

  await act(() => startMainPage(element, async () => api));
  expect(screen.getByRole("alert").textContent).toContain("settings.json: file error: permission denied");
  expect(screen.queryByRole("navigation")).toBeNull();

  failing = false;
  await act(async () => fireEvent.click(screen.getByRole("button", { name: "Try again" })));
  await waitFor(() => expect(screen.getByRole("navigation")).toBeTruthy());
  expect(document.documentElement.dataset.theme).toBe("dark");
  expect(document.documentElement.dir).toBe("rtl");
  expect(screen.queryByRole("alert")).toBeNull();

  const nav = screen.getByRole("navigation");
  expect(within(nav).getByRole("button", { current: "page" }).textContent).toContain(he.nav.home);
  fireEvent.click(within(nav).getByRole("button", { name: he.nav.models }));
  expect(screen.getByRole("heading", { level: 1 }).textContent).toBe(he.models.title);
  expect(within(nav).getByRole("button", { current: "page" }).textContent).toContain(he.nav.models);
});
