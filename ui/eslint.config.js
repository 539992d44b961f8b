import reactHooks from "eslint-plugin-react-hooks";
import tseslint from "typescript-eslint";

// Texts shown by the page come from outside (file names, model ids from a user's
// server, error bodies, dictated text). They must reach the page as text only, so
// every way of handing the browser markup is refused outright.
export const markupRules = {
  "no-restricted-syntax": [
    "error",
    {
      selector: "JSXAttribute[name.name='dangerouslySetInnerHTML']",
      message: "Render text as React children; markup is never injected.",
    },
    {
      selector: "MemberExpression[property.name=/^(innerHTML|outerHTML)$/]",
      message: "Use textContent or React children; markup is never injected.",
    },
    {
      selector: "CallExpression[callee.property.name=/^(insertAdjacentHTML|createContextualFragment)$/]",
      message: "Markup is never injected into the page.",
    },
    {
      selector: "CallExpression[callee.object.name='document'][callee.property.name=/^(write|writeln)$/]",
      message: "Markup is never injected into the page.",
    },
    {
      selector: "Property[key.name='dangerouslySetInnerHTML']",
      message: "Render text as React children; markup is never injected.",
    },
  ],
};

export default tseslint.config(
  { ignores: ["dist/**", "node_modules/**"] },
  ...tseslint.configs.recommended,
  reactHooks.configs.flat.recommended,
  {
    files: ["**/*.{ts,tsx,js}"],
    languageOptions: {
      parser: tseslint.parser,
      parserOptions: { ecmaFeatures: { jsx: true } },
    },
    rules: {
      ...markupRules,
      // A leading underscore marks a parameter an interface requires but this body ignores.
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_" }],
    },
  },
);
