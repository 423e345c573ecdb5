import { describe, expect, it } from 'vitest';
import { foldText, matchesSearch } from '../../src/lib/format';

describe('search ignores accents, letter case and word order', () => {
  it.each([
    ['cafe', ['Café molido'], true],
    ['CAFÉ', ['cafe'], true],
    ['perez luis', ['Luis Pérez'], true],
    ['ñame', ['Ñame criollo'], true],
    ['name', ['Ñame criollo'], true],      // ñ folds to n, as people type without the tilde
    ['7702', ['Pan', 'PAN-01', '7702000000028'], true],
    ['arroz', ['Azúcar', null, undefined], false],
    ['  ', ['x'], true],
  ] as [string, (string | null | undefined)[], boolean][])('%s in %j → %s', (query, fields, found) => {
    expect(matchesSearch(query, ...fields)).toBe(found);
  });
  it('folds to lower case without marks', () => {
    expect(foldText('Árbol Ü')).toBe('arbol u');
  });
});
