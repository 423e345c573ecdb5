// Money as the API prints it: "COP 1,234" — the code, a blank, the amount
// with a comma between thousands and a point as decimal mark. Amounts are
// first rounded to cents half away from zero, then to the currency's
// decimals half to even (so 1234.50 COP prints 1,234 and 1235.50 prints 1,236).
import { CENT, ONE, type Micro, digitsWithPoint, parseDecimal, plainText, roundHalfAway, roundHalfEven } from './decimal';

export const ZERO_DECIMAL_CURRENCIES = new Set(['COP', 'CLP']);
export const STORE_CURRENCIES = ['COP', 'USD', 'EUR', 'MXN', 'PEN', 'CLP', 'ARS'] as const;

export function currencyDecimals(currency: string | null | undefined): number {
  return ZERO_DECIMAL_CURRENCIES.has((currency || 'COP').toUpperCase()) ? 0 : 2;
}

/** The store's rounding step in micro units: 1 for COP and CLP, else 0.01. */
export function currencyQuantum(currency: string | null | undefined): Micro {
  return currencyDecimals(currency) === 0 ? ONE : CENT;
}

function group(whole: string): string {
  return whole.replace(/\B(?=(\d{3})+(?!\d))/g, ',');
}

/** Formats an amount (decimal text, number or micro value). Unreadable
 *  input prints as zero rather than breaking a screen. */
export function formatMoney(value: string | number | bigint | null | undefined, currency?: string | null): string {
  const code = (currency || 'COP').toUpperCase();
  const micro = typeof value === 'bigint' ? value : parseDecimal(value === '' ? null : value) ?? 0n;
  const cents = roundHalfAway(micro, CENT);
  const decimals = currencyDecimals(code);
  const quantum = 10n ** BigInt(6 - decimals);
  const scaled = roundHalfEven(cents, quantum) / quantum;
  const text = digitsWithPoint(scaled, decimals);
  const negative = text.startsWith('-');
  const body = negative ? text.slice(1) : text;
  const [whole = '0', frac] = body.split('.');
  return `${code} ${negative ? '-' : ''}${group(whole)}${frac !== undefined ? '.' + frac : ''}`;
}

/** Reads an amount typed at the counter. For currencies without decimals
 *  points and commas are thousand separators ("20.000" is twenty thousand);
 *  otherwise a comma is the decimal mark when it is the only separator, and
 *  with both, the last one is. Returns null for anything else. */
export function parseTypedAmount(text: string, currency?: string | null): Micro | null {
  let t = text.replace(/\s+/g, '');
  if (t === '') return null;
  if (currencyDecimals(currency) === 0) {
    if (!/^\d{1,3}([.,]\d{3})*$|^\d+$/.test(t)) return null;
    t = t.replace(/[.,]/g, '');
  } else {
    const lastComma = t.lastIndexOf(',');
    const lastPoint = t.lastIndexOf('.');
    if (lastComma > lastPoint) t = t.replace(/\./g, '').replace(',', '.');
    else t = t.replace(/,/g, '');
  }
  const value = parseDecimal(t);
  return value !== null && value >= 0n ? value : null;
}

/** A date or date-time of the API (ISO, UTC without zone for times) as the
 *  counter reads it: day/month/year in the local calendar; "—" when absent. */
export function shortDate(iso: string | null | undefined): string {
  if (!iso) return '—';
  const dateOnly = /^\d{4}-\d{2}-\d{2}$/.test(iso);
  const when = new Date(dateOnly ? `${iso}T12:00:00` : /Z|[+-]\d{2}:?\d{2}$/.test(iso) ? iso : `${iso}Z`);
  if (Number.isNaN(when.getTime())) return iso;
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${pad(when.getDate())}/${pad(when.getMonth() + 1)}/${when.getFullYear()}`;
}

/** A percentage typed by a person ("19", "19,5", "8.25") as a rate text for
 *  the API ("0.19", "0.195", "0.0825"): at most two decimals, from 0 to 100.
 *  Null for anything else. */
export function percentToRate(text: string): string | null {
  const t = text.replace(/\s+/g, '').replace(/%$/, '').replace(',', '.');
  if (!/^\d{1,3}(\.\d{1,2})?$/.test(t)) return null;
  const micro = parseDecimal(t)!;
  if (micro > 100n * ONE) return null;
  return plainText(micro / 100n);
}

/** A rate of the API ("0.19") as the percentage people read ("19"). */
export function rateToPercent(rate: string | null | undefined): string {
  const micro = parseDecimal(rate ?? null);
  return micro === null ? '' : plainText(micro * 100n);
}
