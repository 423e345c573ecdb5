// /api/sales: creating and reading sales, and the receipt page.
import { api, apiUrl, newIdempotencyKey } from './client';
import type { Denomination } from '../lib/basket';
import type { Schema } from './described';

export interface SaleItemCreate {
  product_id: number | null; manual_name: string | null; quantity: string;
  sale_unit: string | null; unit_price: string; discount_total: string;
}
export type PaymentMethod = Sale['payment_method'];
export interface SaleCreate {
  store_id: number; user_id: number; customer_id: number | null; cash_register_id: number | null;
  payment_method: PaymentMethod; tax_rate?: string; credit_due_date: string | null;
  cash_received: string; transfer_received: string; cash_tendered: string | null;
  cash_breakdown: Denomination[];
  general_discount: string; discount_reason: string | null; admin_code: string | null;
  items: SaleItemCreate[];
}
export type SaleDetail = Schema<'SaleDetailRead'>;
export type Sale = Schema<'SaleRead'>;

/** `idempotencyKey`: one per sale the person is making, kept while they try
 *  again, so that a sale whose answer was lost is never made twice. */
export const createSale = (body: SaleCreate, idempotencyKey: string = newIdempotencyKey()) =>
  api<Sale>('POST', '/api/sales', { body, timeoutMs: 30000, idempotencyKey });
export const listSales = (store_id: number) => api<Sale[]>('GET', '/api/sales', { query: { store_id } });
export const receiptUrl = (saleId: number, autoprint: boolean) =>
  apiUrl(`/api/sales/${saleId}/receipt`, autoprint ? { autoprint: 'true' } : {});
/** The sale's receipt on the store's printer; refused with the printer's reason. */
export const printReceipt = (saleId: number) =>
  api<{ printed: boolean }>('POST', `/api/sales/${saleId}/print`, { timeoutMs: 20000 });
