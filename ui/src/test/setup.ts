import { cleanup } from "@testing-library/react";
import { afterEach } from "vitest";
import { initPageLanguage } from "../i18n/page-language";

// Every test sees the English texts, as a user with an English system would.
await initPageLanguage("en");

afterEach(() => {
  cleanup();
});
