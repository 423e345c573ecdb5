// /api/venue: the game tables, the accounts open on them and their quotes.
// Decimals of these answers travel as JSON numbers.
import { api, newIdempotencyKey } from './client';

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
  rounds: Round[]; segments: AccountSegment[]; lines: AccountLine[];
}
/** A round served on an account; its money travels as decimal text. */
export interface RoundItem { kind: 'product' | 'bundle'; source_id: number; quantity: number; name: string; unit_price: string; total: string }
export interface Round {
  id: number; number: number; source_id: number | null; created_at: string; user: string;
  status: 'confirmed' | 'cancelled' | 'refunded' | 'partially_refunded'; items: RoundItem[]; total: string;
}
export interface Bundle {
  id: number; name: string; description?: string; pricing: 'sum' | 'fixed' | 'percentage'; price?: string; discount?: string;
  available: boolean; starts_on?: string | null; ends_on?: string | null; components: { product_id: number; quantity: number }[];
}
export interface RoundItemInput { kind: 'product' | 'bundle'; source_id: number; quantity: number }

/** How a bill is divided: each person's units of each charge (by its key) in "items". */
export interface SplitPerson {
  name: string; payment_method: 'cash' | 'transfer'; quantities: Record<string, number>;
  cash_tendered?: string | null; expected_amount?: string | null;
}
export interface SplitInput { mode: 'equal' | 'items'; people: SplitPerson[] }
export interface SplitCharge { key: string; name: string; quantity: number; unit_price: string }
export interface SplitPreview {
  mode: 'equal' | 'items'; total: string; service_total: string; discount_total: string; items: SplitCharge[];
  people: (SplitPerson & { amount: string })[];
}
export interface AccountPaymentInput {
  revision: number; cash_register_id: number; payment_method: 'cash' | 'transfer';
  cash_received: string; transfer_received: string; cash_tendered: string | null; expected_total: string;
  split: SplitInput | null;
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

export const venueBundles = () => api<Bundle[]>('GET', '/api/venue/bundles');
/** `requestId`: one per round the person serves, kept while it is sent again. */
export const serveRound = (accountId: number, revision: number, items: RoundItemInput[], requestId: string) =>
  api<TableAccount>('POST', `/api/venue/accounts/${accountId}/rounds`,
    { body: { revision, request_id: requestId, items }, idempotencyKey: requestId });
export const cancelRound = (accountId: number, roundId: number, revision: number, reason: string) =>
  api<TableAccount>('POST', `/api/venue/accounts/${accountId}/rounds/${roundId}/cancel`,
    { body: { revision, reason }, idempotencyKey: newIdempotencyKey() });
export const splitPreview = (accountId: number, revision: number, split: SplitInput) =>
  api<SplitPreview>('POST', `/api/venue/accounts/${accountId}/split-preview`, { body: { revision, split } });
/** `idempotencyKey`: one per checkout the person confirms, kept while it is sent again. */
export const checkoutAccount = (accountId: number, body: AccountPaymentInput, idempotencyKey: string) =>
  api<TableAccount>('POST', `/api/venue/accounts/${accountId}/checkout`, { body, idempotencyKey });

/** The refusal of a change made on an account that changed elsewhere. */
export const REVISION_CHANGED = 'La cuenta cambio en otra ventana. Actualiza antes de continuar.';
/** The refusal of a change made on an account closed elsewhere. */
export const ACCOUNT_CLOSED = 'La cuenta ya esta cerrada.';
/** Refusals after which the account on the screen is stale: the fresh one is read. */
export const TOTAL_CHANGED = 'El total cambio. Actualiza la cuenta antes de cobrar.';
export const CHARGES_CHANGED = 'Los consumos cambiaron. Actualiza la cuenta antes de dividir.';
export const SHARE_CHANGED = 'El reparto cambió. Revisa los importes antes de confirmar.';

/** Whether a refusal means the account the screen shows is stale. */
export function isStaleRefusal(detail: string | null): boolean {
  return !!detail && [REVISION_CHANGED, ACCOUNT_CLOSED, TOTAL_CHANGED, CHARGES_CHANGED, SHARE_CHANGED].includes(detail);
}
