/**
 * The custom words of an entry that are new: the field may hold several,
 * separated by commas. A word already in the list in any case is left out; within
 * one entry only exact repeats are, so "Kubernetes, kubernetes" adds both.
 * Null when nothing is left to add.
 */
export function addWords(current: readonly string[], input: string): string[] | null {
  const known = new Set(current.map((word) => word.toLowerCase()));
  const added: string[] = [];
  for (const piece of input.split(",")) {
    const word = piece.trim();
    if (word === "" || known.has(word.toLowerCase()) || added.includes(word)) continue;
    added.push(word);
  }
  return added.length > 0 ? [...current, ...added] : null;
}

/** Removes every copy of the word; older data may hold it twice. */
export function removeWord(current: readonly string[], word: string): string[] {
  return current.filter((w) => w !== word);
}

/** A replacement (heard, written) or a snippet (cue, text). */
export interface RulePair {
  first: string;
  second: string;
}

const ruleKey = (phrase: string) => phrase.trim().toLowerCase();

/**
 * Adds a rule, replacing any rule for the same phrase in any case and with any
 * surrounding spaces; the new rule goes to the end. The phrase is trimmed, the
 * second part kept exactly as typed (its spaces may be the point of it).
 */
export function addRule(pairs: readonly RulePair[], first: string, second: string): RulePair[] {
  const key = ruleKey(first);
  return [...pairs.filter((pair) => ruleKey(pair.first) !== key), { first: first.trim(), second }];
}

export function removeRule(pairs: readonly RulePair[], first: string): RulePair[] {
  return pairs.filter((pair) => pair.first !== first);
}
