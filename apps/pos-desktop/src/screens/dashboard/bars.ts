// The sums behind the sales bars. A bar's height is in proportion to the
// largest value, taken on exact decimals (micro units): a bar of the same
// amount as the largest is exactly full, and amounts never pass through
// floating point before the division.
import { parseDecimal } from '../../lib/decimal';

/** The chart's drawing height in SVG units. */
export const HEIGHT = 160;

/** Bar heights in chart units for amounts given as API numbers or text. */
export function barHeights(values: readonly (number | string)[], height = HEIGHT): number[] {
  const micro = values.map((v) => { const m = parseDecimal(v) ?? 0n; return m > 0n ? m : 0n; });
  const max = micro.reduce((a, b) => (b > a ? b : a), 0n);
  if (max === 0n) return micro.map(() => 0);
  return micro.map((m) => Number((m * BigInt(height) * 100n) / max) / 100);
}

/** A sales-report label as a bar's caption: "2026-12-17" reads "17/12". */
export function barLabel(label: string): string {
  const day = /^(\d{4})-(\d{2})-(\d{2})$/.exec(label);
  return day ? `${day[3]}/${day[2]}` : label;
}
