import type { CloudProvider } from "../../../bridge/types";

/** The clean-up services in list order, with their names (not translated). */
export const PROVIDERS: readonly { value: CloudProvider; label: string }[] = [
  { value: "gemini", label: "Google Gemini" },
  { value: "openai", label: "OpenAI" },
  { value: "anthropic", label: "Anthropic" },
  { value: "openaiCompatible", label: "OpenAI-compatible" },
];

export function providerLabel(provider: CloudProvider): string {
  return PROVIDERS.find((p) => p.value === provider)?.label ?? provider;
}

/** Where a user makes a Gemini API key. */
export const GEMINI_KEY_URL = "https://aistudio.google.com/apikey";
