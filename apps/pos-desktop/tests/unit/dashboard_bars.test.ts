import { describe, expect, it } from 'vitest';
import { barHeights, barLabel } from '../../src/screens/dashboard/bars';

describe('barHeights sizes the sales bars on exact decimals', () => {
  const cases: [string, (number | string)[], number[]][] = [
    ['the largest is full, the others in proportion', [34500, 17250, 0], [160, 80, 0]],
    ['text and numbers of one amount, and a third of it', ['0.30', 0.3, '0.10'], [160, 160, 53.33]],
    ['amounts beyond a double\'s exact integers', ['90071992547409930.00', '45035996273704965.00'], [160, 80]],
    ['refunds past the sales draw no bar below the axis', [-5000, 10000], [0, 160]],
    ['a period without sales draws empty bars', [0, '0.00'], [0, 0]],
    ['nothing to draw', [], []],
  ];
  it.each(cases)('%s', (_name, values, expected) => {
    expect(barHeights(values)).toEqual(expected);
  });
});

describe('barLabel shortens a day and keeps other periods', () => {
  it.each([
    ['2026-12-17', '17/12'],
    ['2026-S07', '2026-S07'],
    ['2026-02', '2026-02'],
    ['2026', '2026'],
  ])('%s reads %s', (label, shown) => {
    expect(barLabel(label)).toBe(shown);
  });
});
