// Money as amounts: the currencies the store may keep and the rounding step
// of each. How amounts are typed and printed is in format.ts.
import { CENT, ONE, type Micro } from './decimal';

export const ZERO_DECIMAL_CURRENCIES = new Set(['COP', 'CLP']);
export const STORE_CURRENCIES = ['COP', 'USD', 'EUR', 'MXN', 'PEN', 'CLP', 'ARS'] as const;

export function currencyDecimals(currency: string | null | undefined): number {
  return ZERO_DECIMAL_CURRENCIES.has((currency || 'COP').toUpperCase()) ? 0 : 2;
}

/** The store's rounding step in micro units: 1 for COP and CLP, else 0.01. */
export function currencyQuantum(currency: string | null | undefined): Micro {
  return currencyDecimals(currency) === 0 ? ONE : CENT;
}
