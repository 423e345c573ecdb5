// /api/inventory: stock per store, lots, adjustments, alerts, CSV files.
import { api, newIdempotencyKey } from './client';

export interface StockRow { id: number; product_id: number; store_id: number; quantity: string; reserved_quantity: string }
export interface Lot { id: number; product_id: number; store_id: number; expiration_date: string; batch_number: string; quantity: string }
export interface ExpirationAlert { product_id: number; store_id: number; expiration_date: string; batch_number: string; quantity: string; status: 'expired' | 'near_expiration' }
export type MovementType = 'entry' | 'purchase' | 'return' | 'adjustment' | 'sale' | 'exit' | 'waste';
export interface Adjustment {
  product_id: number; store_id: number; quantity: string; movement_type: MovementType;
  reason: string | null; expiration_date: string | null; batch_number: string | null;
}
export interface ImportRow { line: number; sku: string | null; name: string; action: 'create' | 'update' }
export interface ImportResult {
  ok: boolean; dry_run: boolean; created: number; updated: number; inventory_overwritten: number; lots_overwritten: number;
  skipped: number; rows: ImportRow[]; refused: { line: number; reason: string }[]; message: string;
}

export const listStock = (store_id: number) => api<StockRow[]>('GET', '/api/inventory', { query: { store_id } });
export const adjustStock = (body: Adjustment) => api<StockRow>('POST', '/api/inventory/adjust', { body, idempotencyKey: newIdempotencyKey() });
export const listLots = (store_id: number, product_id?: number) =>
  api<Lot[]>('GET', '/api/inventory/expirations', { query: { store_id, product_id } });
export const correctLot = (id: number, store_id: number, expiration_date: string, batch_number: string | null) =>
  api<Lot>('PATCH', `/api/inventory/expirations/${id}`, { query: { store_id }, body: { expiration_date, batch_number } });
export const allocateLot = (body: { product_id: number; store_id: number; expiration_date: string; batch_number: string | null; quantity: string }) =>
  api<Lot>('POST', '/api/inventory/expirations/allocate', { body, idempotencyKey: newIdempotencyKey() });
export const expirationAlerts = (store_id: number, days = 30) =>
  api<ExpirationAlert[]>('GET', '/api/inventory/expiration-alerts', { query: { store_id, days } });
export const exportCsv = (store_id: number) =>
  api<{ ok: boolean; message: string; path: string; folder: string; filename: string }>('POST', '/api/inventory/export-csv', { query: { store_id } });
/** With `dry_run` the API answers what the sheet would do and keeps nothing. */
export const importCsvRows = (store_id: number, rows: Record<string, string>[], filename: string | null, dry_run = false) =>
  api<ImportResult>('POST', '/api/inventory/import-csv-json', { body: { store_id, rows, filename, dry_run }, timeoutMs: 120000,
    idempotencyKey: dry_run ? undefined : newIdempotencyKey() });
