// How the screens print quantities and moments (money is in money.ts).
import { parseDecimal, plainText } from './decimal';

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
