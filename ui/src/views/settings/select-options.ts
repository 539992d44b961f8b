import type { SelectOption } from "../../components/Select";

/**
 * The options of a select with the stored value among them. A select whose value
 * is not one of its options shows its first option, which then reads as the
 * choice in force ("Same as the main shortcut" for a model that is not
 * downloaded). The stored value is offered as its own option instead, named as
 * unavailable, and stays until the user chooses another.
 */
export function withStoredOption(
  options: readonly SelectOption[],
  stored: string,
  unavailableLabel: string,
): SelectOption[] {
  if (options.some((option) => option.value === stored)) return [...options];
  return [{ value: stored, label: unavailableLabel }, ...options];
}
