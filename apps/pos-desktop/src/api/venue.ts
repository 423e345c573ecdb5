// /api/venue: the game tables, the accounts open on them and their quotes.
// Decimals of these answers travel as JSON numbers.
import { api } from './client';

export type Billing = 'time' | 'game' | 'consumption';
export type TableKind = 'billiards' | 'pool' | 'three_cushion' | 'free' | 'bolirana' | 'tejo';

export interface AccountSegment {
  id: number; table_name: string; billing: Billing; rate: number; elapsed_seconds: number; games: number;
  amount: number; started_at: string; ended_at: string;
}
export interface AccountLine { id: number; name: string; quantity: number; unit: string; unit_price: number; total: number }
export interface TableAccount {
  id: number; table_id: number; table_name: string; split_payment: unknown; label: string;
  billing: Billing; rate: number; status: 'open' | 'closed' | 'cancelled'; revision: number; running: boolean;
  games: number; sale_id: number | null; elapsed_seconds: number; billed_minutes: number;
  service_total: number; products_total: number; discount_total: number; total: number;
  rounds: unknown[]; segments: AccountSegment[]; lines: AccountLine[];
}
export interface VenueTable {
  id: number; name: string; kind: TableKind; billing: Billing; rate: number; is_active: boolean; account: TableAccount | null;
}
export interface VenueOverview { tables: VenueTable[]; registers: { id: number; name: string }[] }
export interface VenueProduct { id: number; name: string; sku: string; barcode: string | null; unit: string; stock: number; price: number }

/** What a change of an open account asks; every change names the revision
 *  the screen last saw, and a stale one is refused. */
export type AccountAction =
  | { action: 'pause' } | { action: 'resume' } | { action: 'cancel' }
  | { action: 'games'; games: number }
  | { action: 'add'; product_id: number; quantity: number }
  | { action: 'remove'; line_id: number }
  | { action: 'transfer'; destination_id: number };

export const venueOverview = () => api<VenueOverview>('GET', '/api/venue');
export const venueProducts = (q: string) => api<VenueProduct[]>('GET', '/api/venue/products', { query: { q } });
export const venueHistory = () => api<TableAccount[]>('GET', '/api/venue/history');
export const openAccount = (tableId: number, label: string) =>
  api<TableAccount>('POST', `/api/venue/tables/${tableId}/open`, { body: { label } });
export const changeAccount = (accountId: number, revision: number, change: AccountAction) =>
  api<TableAccount>('PATCH', `/api/venue/accounts/${accountId}`, { body: { revision, ...change } });
export const createTables = (body: { kind: Exclude<TableKind, 'billiards'>; billing: Billing; rate: string; count: number }) =>
  api<{ ids: number[] }>('POST', '/api/venue/tables/batch', { body });

/** The refusal of a change made on an account that changed elsewhere. */
export const REVISION_CHANGED = 'La cuenta cambio en otra ventana. Actualiza antes de continuar.';
/** The refusal of a change made on an account closed elsewhere. */
export const ACCOUNT_CLOSED = 'La cuenta ya esta cerrada.';
