import { describe, expect, it } from 'vitest';
import { clockText, elapsedNow, serviceNow, usageFee } from '../../src/screens/venue/clock';
import { parseDecimal } from '../../src/lib/decimal';

const money = (text: string) => parseDecimal(text)!;

describe('usageFee prices a table as the API does', () => {
  const cases: [string, Parameters<typeof usageFee>, string][] = [
    ['first second of a time table', ['time', 10000, 0, 0, 'COP'], '0'],
    ['one started minute, COP', ['time', 10000, 1, 0, 'COP'], '167'],
    ['one started minute, cents', ['time', 10000, 1, 0, 'USD'], '166.67'],
    ['61 seconds bill two minutes', ['time', 10000, 61, 0, 'COP'], '333'],
    ['an hour is the rate', ['time', 12000, 3600, 0, 'COP'], '12000'],
    ['half up at the quantum', ['time', 90, 60, 0, 'COP'], '2'],       // 1.5 → 2
    ['games multiply the rate', ['game', 2500.5, 0, 3, 'USD'], '7501.5'],
    ['consumption tables charge no usage', ['consumption', 0, 5000, 0, 'COP'], '0'],
  ];
  it.each(cases)('%s', (_name, args, expected) => {
    expect(usageFee(...args)).toBe(money(expected));
  });
});

describe('the clock between two reads', () => {
  it('counts whole seconds only while running, never backwards', () => {
    expect(elapsedNow({ elapsed_seconds: 100, running: true }, 1_000, 3_999)).toBe(102);
    expect(elapsedNow({ elapsed_seconds: 100, running: false }, 1_000, 90_000)).toBe(100);
    expect(elapsedNow({ elapsed_seconds: 100, running: true }, 5_000, 1_000)).toBe(100);
  });

  it('adds the tables left behind to the current usage', () => {
    const account = { billing: 'time' as const, rate: 6000, games: 0, segments: [{ amount: 1500 }, { amount: 250.5 }] as never };
    expect(serviceNow(account, 120, 'USD')).toBe(money('1950.5'));
  });

  it('prints hours, minutes and seconds', () => {
    expect(clockText(0)).toBe('0:00:00');
    expect(clockText(425)).toBe('0:07:05');
    expect(clockText(43_200)).toBe('12:00:00');
  });
});
