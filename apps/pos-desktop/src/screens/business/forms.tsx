// Small pieces the business forms share: a typed amount read exactly, a
// labelled notes box, and a list's loading and empty rows.
import type { ComponentChildren } from 'preact';
import { amountText } from '../../lib/basket';
import { ZERO } from '../../lib/decimal';
import { formatMoney, parseTypedAmount } from '../../lib/format';

/** An amount typed by a person as the API's decimal text, or null when it
 *  is not an amount above zero ("20.000" is twenty thousand pesos). */
export function typedAmount(text: string, currency: string): string | null {
  const value = parseTypedAmount(text, currency);
  return value !== null && value > ZERO ? amountText(value) : null;
}

/** An amount of the API as a person would type it again ("150,000"). */
export function amountForTyping(value: string | number, currency: string): string {
  return formatMoney(value, currency).replace(/^\S+ /, '');
}

export function Notes({ label = 'Notas', value, onValue, name }: { label?: string; value: string; onValue: (v: string) => void; name: string }) {
  return (
    <div class="field">
      <label for={`field-${name}`}>{label}</label>
      <textarea id={`field-${name}`} name={name} value={value} rows={2}
        onInput={(e) => onValue((e.currentTarget as HTMLTextAreaElement).value)} />
    </div>
  );
}

/** The row under a table's head while it loads, when it could not load
 *  (with a retry), or when it is empty. */
export function ListState({ columns, loaded, count, empty, failed, onRetry }: {
  columns: number; loaded: boolean; count: number; empty: ComponentChildren; failed?: boolean; onRetry?: () => void;
}) {
  if (count > 0) return null;
  if (!loaded && failed) {
    return (
      <tr><td colSpan={columns} class="muted">No se pudo cargar la lista.{' '}
        {onRetry && <button type="button" class="secondary" onClick={onRetry}>Reintentar</button>}</td></tr>
    );
  }
  return <tr><td colSpan={columns} class="muted" aria-busy={!loaded}>{loaded ? empty : 'Cargando…'}</td></tr>;
}

export const orNull = (text: string) => text.trim() || null;
