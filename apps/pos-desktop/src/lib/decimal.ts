// Exact decimal arithmetic for money and quantities on the screen side.
// A value is a bigint counting millionths (scale 6): enough for a quantity
// (3 decimals) times a price (2 decimals), and a cents amount times a tax
// rate (4 decimals), without ever touching a floating-point number.

export type Micro = bigint;

const SCALE = 6;
export const ONE: Micro = 1_000_000n;
export const ZERO: Micro = 0n;

/** Reads a decimal text ("1234.5", "-0.005", "12") as micro units.
 *  Digits past the sixth decimal are rounded half away from zero.
 *  Returns null for anything that is not a plain decimal number. */
export function parseDecimal(text: string | number | null | undefined): Micro | null {
  if (text === null || text === undefined) return null;
  const raw = typeof text === 'number' ? numberText(text) : text.trim();
  const match = /^([+-]?)(\d*)(?:\.(\d*))?$/.exec(raw);
  if (!match) return null;
  const [, sign, whole = '', frac = ''] = match;
  if (whole === '' && frac === '') return null;
  const kept = (frac + '000000').slice(0, SCALE);
  let value = BigInt(whole || '0') * ONE + BigInt(kept);
  const rest = frac.slice(SCALE);
  if (rest !== '' && rest.charCodeAt(0) >= 53 /* '5' */) value += 1n;
  return sign === '-' ? -value : value;
}

function numberText(n: number): string {
  if (!Number.isFinite(n)) return 'x';
  // Shortest round-trip text; exponent forms are expanded by toFixed.
  const s = String(n);
  return /e/i.test(s) ? n.toFixed(SCALE + 2) : s;
}

/** Rounds to a quantum (in micro units), halves away from zero. */
export function roundHalfAway(value: Micro, quantum: Micro): Micro {
  const negative = value < 0n;
  const abs = negative ? -value : value;
  let q = abs / quantum;
  if ((abs % quantum) * 2n >= quantum) q += 1n;
  const out = q * quantum;
  return negative ? -out : out;
}

/** Rounds to a quantum (in micro units), halves to even. */
export function roundHalfEven(value: Micro, quantum: Micro): Micro {
  const negative = value < 0n;
  const abs = negative ? -value : value;
  let q = abs / quantum;
  const twice = (abs % quantum) * 2n;
  if (twice > quantum || (twice === quantum && q % 2n === 1n)) q += 1n;
  const out = q * quantum;
  return negative ? -out : out;
}

export const CENT: Micro = 10_000n;
export const MILLI: Micro = 1_000n;

/** Product of two micro values, exact while the true product has at most
 *  six decimals (true for quantity × price and amount × rate). */
export function mul(a: Micro, b: Micro): Micro {
  return (a * b) / ONE;
}

/** Plain decimal text with a fixed number of decimals (no grouping),
 *  the value first rounded half away from zero at that precision. */
export function toFixedText(value: Micro, decimals: number): string {
  const quantum = 10n ** BigInt(SCALE - decimals);
  const rounded = roundHalfAway(value, quantum) / quantum;
  return digitsWithPoint(rounded, decimals);
}

export function digitsWithPoint(scaled: bigint, decimals: number): string {
  const negative = scaled < 0n;
  const digits = (negative ? -scaled : scaled).toString().padStart(decimals + 1, '0');
  const whole = digits.slice(0, digits.length - decimals);
  const frac = decimals > 0 ? '.' + digits.slice(digits.length - decimals) : '';
  return (negative ? '-' : '') + whole + frac;
}

/** Decimal text without trailing zeros ("2.000" → "2", "0.500" → "0.5"). */
export function plainText(value: Micro): string {
  return toFixedText(value, SCALE).replace(/\.?0+$/, '') || '0';
}
