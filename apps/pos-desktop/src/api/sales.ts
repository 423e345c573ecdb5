// /api/sales: creating and reading sales, and the receipt page.
import { api, apiUrl, newIdempotencyKey } from './client';
import type { Denomination } from '../lib/basket';

export interface SaleItemCreate {
  product_id: number | null; manual_name: string | null; quantity: string;
  sale_unit: string | null; unit_price: string; discount_total: string;
}
export type PaymentMethod = 'cash' | 'transfer' | 'card' | 'mixed' | 'credit';
export interface SaleCreate {
  store_id: number; user_id: number; customer_id: number | null; cash_register_id: number | null;
  payment_method: PaymentMethod; tax_rate?: string; credit_due_date: string | null;
  cash_received: string; transfer_received: string; cash_tendered: string | null;
  cash_breakdown: Denomination[];
  general_discount: string; discount_reason: string | null; admin_code: string | null;
  items: SaleItemCreate[];
}
export interface SaleDetail { id: number; product_id: number; quantity: string; sold_quantity: string | null; sale_unit: string | null; unit_price: string; discount_total: string; total: string }
export interface Sale {
  id: number; store_id: number; user_id: number; customer_id: number | null;
  subtotal: string; discount_total: string; tax_total: string; total: string;
  credit_due_date: string | null; credit_balance: string; payment_method: string;
  cash_received: string; transfer_received: string; cash_tendered: string | null; cash_change: string | null;
  details: SaleDetail[]; created_at: string;
}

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
