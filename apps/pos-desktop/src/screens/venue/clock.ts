// The floor's clock: one overview answer gives each account's seconds and
// fee at the moment it was read; between two reads the screen counts the
// seconds itself and prices them with the API's rule (every started minute
// counts, the hourly rate per minute rounded half up to the money quantum).
import type { AccountSegment, Billing } from '../../api/venue';
import { ZERO, parseDecimal, type Micro } from '../../lib/decimal';
import { currencyQuantum } from '../../lib/money';

/** The usage fee of the current table for `seconds` (or `games`). */
export function usageFee(billing: Billing, rate: number, seconds: number, games: number, currency: string): Micro {
  const rateMicro = parseDecimal(rate) ?? ZERO;
  const quantum = currencyQuantum(currency);
  if (billing === 'game') return roundUpHalf(rateMicro * BigInt(games), quantum);
  if (billing !== 'time' || seconds <= 0) return ZERO;
  const minutes = BigInt(Math.ceil(seconds / 60));
  // rate × minutes ÷ 60, rounded half up to the quantum, without losing a digit.
  const numerator = rateMicro * minutes;
  const step = 60n * quantum;
  let units = numerator / step;
  if ((numerator % step) * 2n >= step) units += 1n;
  return units * quantum;
}

function roundUpHalf(value: Micro, quantum: Micro): Micro {
  let units = value / quantum;
  if ((value % quantum) * 2n >= quantum) units += 1n;
  return units * quantum;
}

/** Seconds on the current table now, from the record read at `readAt` (ms). */
export function elapsedNow(account: { elapsed_seconds: number; running: boolean }, readAt: number, now: number): number {
  if (!account.running) return account.elapsed_seconds;
  return account.elapsed_seconds + Math.max(0, Math.floor((now - readAt) / 1000));
}

/** The table usage so far: the tables left behind and the current one. */
export function serviceNow(
  account: { billing: Billing; rate: number; games: number; segments: AccountSegment[] },
  seconds: number, currency: string,
): Micro {
  const left = account.segments.reduce((sum, s) => sum + (parseDecimal(s.amount) ?? ZERO), ZERO);
  return left + usageFee(account.billing, account.rate, seconds, account.games, currency);
}

/** "0:07:05", "12:00:00": hours, minutes and seconds on a table. */
export function clockText(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${Math.floor(s / 3600)}:${pad(Math.floor(s / 60) % 60)}:${pad(s % 60)}`;
}
