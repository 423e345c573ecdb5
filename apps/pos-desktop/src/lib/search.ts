// Search as people type it at the counter: letter case and accents do not
// matter ("cafe" finds "Café", "PEREZ" finds "Pérez"), nor do blanks around
// the words. Every screen that filters a list uses these two functions.

/** Lower case without accents or other combining marks. */
export function foldText(text: string | null | undefined): string {
  return (text ?? '').normalize('NFD').replace(/\p{M}/gu, '').toLowerCase();
}

/** True when every word of `query` appears in one of the fields; an empty
 *  query matches everything. */
export function matchesSearch(query: string, ...fields: (string | null | undefined)[]): boolean {
  const words = foldText(query).split(/\s+/).filter(Boolean);
  if (words.length === 0) return true;
  const haystack = fields.map(foldText);
  return words.every((word) => haystack.some((field) => field.includes(word)));
}
