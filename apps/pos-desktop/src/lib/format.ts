// How the screens read and print values: money typed and shown, quantities,
// dates and moments, rates, sale numbers, payment methods, and the search
// that ignores case and accents. Screens never re-implement these.
import { CENT, ONE, type Micro, digitsWithPoint, parseDecimal, plainText, roundHalfAway, roundHalfEven } from './decimal';
import { currencyDecimals } from './money';

// ---- Money ----------------------------------------------------------------
// Money as the API prints it: "COP 1,234" — the code, a blank, the amount
// with a comma between thousands and a point as decimal mark. Amounts are
// first rounded to cents half away from zero, then to the currency's
// decimals half to even (so 1234.50 COP prints 1,234 and 1235.50 prints 1,236).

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

// ---- Dates and moments ----------------------------------------------------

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

// ---- Rates ----------------------------------------------------------------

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

// ---- Quantities and moments ----------------------------------------------

/** A quantity with its unit, without trailing zeros: "3 UND", "2.5 KG".
 *  Unreadable input prints as it came. */
export function formatQuantity(value: string | bigint | null | undefined, unit?: string | null): string {
  const micro = typeof value === 'bigint' ? value : parseDecimal(value ?? null);
  const text = micro === null ? String(value ?? '') : plainText(micro);
  return unit ? `${text} ${unit}` : text;
}

/** A UTC date-time of the API (ISO, without zone) in the PC's local time,
 *  "dd/mm/aaaa hh:mm"; "—" when absent. */
export function formatDateTime(iso: string | null | undefined): string {
  if (!iso) return '—';
  const when = new Date(/Z|[+-]\d{2}:?\d{2}$/.test(iso) ? iso : `${iso}Z`);
  if (Number.isNaN(when.getTime())) return iso;
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${pad(when.getDate())}/${pad(when.getMonth() + 1)}/${when.getFullYear()} ${pad(when.getHours())}:${pad(when.getMinutes())}`;
}

/** A local wall-clock time of the API (a visit, a reminder: no zone, and
 *  not UTC) as "dd/mm/aaaa hh:mm", read as it is; "—" when absent. */
export function formatLocalMoment(text: string | null | undefined): string {
  if (!text) return '—';
  const m = /^(\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2})/.exec(text);
  return m ? `${m[3]}/${m[2]}/${m[1]} ${m[4]}:${m[5]}` : text;
}

/** A file's size as people read it: "850 B", "12.4 KB", "3.1 MB" (1 KB = 1024 B). */
export function formatFileSize(bytes: number | null | undefined): string {
  if (bytes === null || bytes === undefined || !Number.isFinite(bytes) || bytes < 0) return '—';
  const units = ['B', 'KB', 'MB', 'GB'];
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) { value /= 1024; unit += 1; }
  return unit === 0 ? `${bytes} B` : `${value.toFixed(1)} ${units[unit]}`;
}

// ---- Sales ----------------------------------------------------------------

/** The number people read for a sale: "TK-00000042". */
export function saleNumber(id: number): string {
  return `TK-${String(id).padStart(8, '0')}`;
}

/** The Spanish names of the payment methods. */
export const PAYMENT_LABELS: Readonly<Record<string, string>> = {
  cash: 'Efectivo',
  transfer: 'Transferencia',
  card: 'Tarjeta',
  mixed: 'Mixto',
  credit: 'Crédito',
};

/** A payment method as people read it; an unknown one as it came. */
export function paymentLabel(method: string): string {
  return PAYMENT_LABELS[method] ?? method;
}

// ---- Search ---------------------------------------------------------------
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
