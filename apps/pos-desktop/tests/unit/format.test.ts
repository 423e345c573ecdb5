import { describe, expect, it } from 'vitest';
import { formatFileSize, formatLocalMoment, formatMoney, parseTypedAmount, paymentLabel, percentToRate, rateToPercent, saleNumber, shortDate } from '../../src/lib/format';
import { parseDecimal, toFixedText } from '../../src/lib/decimal';

describe('formatMoney prints as the API does', () => {
  const cases: [string | number | null, string | null, string][] = [
    ['1234567.891', 'usd', 'USD 1,234,567.89'],
    [null, '', 'COP 0'],
    ['1234.5', 'COP', 'COP 1,234'],      // half to even at 0 decimals
    ['1235.5', 'CLP', 'CLP 1,236'],
    [-1500, 'COP', 'COP -1,500'],
    ['0.005', 'USD', 'USD 0.01'],       // cents first, half away from zero
    ['2.675', 'EUR', 'EUR 2.68'],
    [2.675, 'EUR', 'EUR 2.68'],          // a float through its shortest text
    ['-0.5', 'COP', 'COP 0'],
    ['999999.995', 'MXN', 'MXN 1,000,000.00'],
    ['12500.00', null, 'COP 12,500'],
  ];
  it.each(cases)('%s %s → %s', (value, currency, text) => {
    expect(formatMoney(value, currency)).toBe(text);
  });
});

describe('amounts typed at the counter', () => {
  it.each([
    ['20.000', 'COP', '20000.00'], ['20,000', 'COP', '20000.00'], ['1500', 'COP', '1500.00'],
    ['12,5', 'USD', '12.50'], ['1.234,56', 'USD', '1234.56'], ['1,234.56', 'USD', '1234.56'],
  ])('%s in %s reads as %s', (typed, currency, expected) => {
    expect(toFixedText(parseTypedAmount(typed, currency)!, 2)).toBe(expected);
  });
  it.each([['12,5', 'COP'], ['abc', 'USD'], ['-3', 'USD'], ['', 'COP']])('%s in %s is refused', (typed, currency) => {
    expect(parseTypedAmount(typed, currency)).toBeNull();
  });
  it('reads decimals exactly, without floating point', () => {
    expect(parseDecimal('0.1')! + parseDecimal('0.2')!).toBe(parseDecimal('0.3'));
    expect(parseDecimal('1e3')).toBeNull();
  });
});

describe('dates as the counter reads them', () => {
  it.each([
    ['2027-01-16', '16/01/2027'],
    ['2026-12-31', '31/12/2026'],
    [null, '—'],
    ['no es fecha', 'no es fecha'],
  ])('%s', (iso, text) => expect(shortDate(iso)).toBe(text));
});

// A visit or a reminder is stored as the shop's wall-clock time: shown as it
// is, never moved by a time zone (23:30 stays on its own day).
describe('local wall-clock moments as they were typed', () => {
  it.each([
    ['2026-12-17T23:30:00', '17/12/2026 23:30'],
    ['2026-12-31 00:05', '31/12/2026 00:05'],
    ['2027-01-31T10:00:00.123456', '31/01/2027 10:00'],
    [null, '—'],
    ['mañana', 'mañana'],
  ])('%s', (text, shown) => expect(formatLocalMoment(text)).toBe(shown));
});

describe('a typed percentage becomes the rate the API reads, exactly', () => {
  it.each([
    ['19', '0.19'], ['5', '0.05'], ['19,5', '0.195'], ['8.25', '0.0825'], ['0', '0'], ['100', '1'], ['16 %', '0.16'],
    ['101', null], ['-5', null], ['1.234', null], ['abc', null], ['', null],
  ] as [string, string | null][])('%s → %s', (typed, rate) => expect(percentToRate(typed)).toBe(rate));
  it.each([['0.19', '19'], ['0.0825', '8.25'], ['0', '0'], [null, '']] as [string | null, string][])(
    'the rate %s reads as %s %%', (rate, percent) => expect(rateToPercent(rate)).toBe(percent));
});

describe('sale numbers and payment methods as people read them', () => {
  it.each([[1, 'TK-00000001'], [42, 'TK-00000042'], [123456789, 'TK-123456789']])('sale %s is %s', (id, text) => {
    expect(saleNumber(id)).toBe(text);
  });
  it.each([['cash', 'Efectivo'], ['transfer', 'Transferencia'], ['mixed', 'Mixto'], ['credit', 'Crédito'],
    ['voucher', 'voucher']])('%s reads %s', (method, label) => {
    expect(paymentLabel(method)).toBe(label);
  });
});

describe('file sizes as people read them', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [12_700, '12.4 KB'],
    [3_250_000, '3.1 MB'],
    [5 * 1024 ** 3, '5.0 GB'],
    [null, '—'],
    [-1, '—'],
  ])('%s', (bytes, text) => expect(formatFileSize(bytes)).toBe(text));
});
