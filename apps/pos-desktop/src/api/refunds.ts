// The sales history with its refunded lines, and the refund of chosen lines
// (/api/sales/history, /api/sales/{id}/refund).
import { api, newIdempotencyKey } from './client';

export interface HistoryLine {
  id: number; product_id: number | null; product_name: string; quantity: number; sold_quantity: number | null;
  sale_unit: string | null; unit_price: number; total: number; refunded: boolean;
}
export interface HistorySale {
  id: number; user_id: number; user_name: string; created_at: string; payment_method: string;
  subtotal: number; discount_total: number; total: number;
  /** "pending", "partially_refunded", "refunded" (or the sync states of the sale). */
  status: string; details: HistoryLine[];
}
export interface RefundRead { id: number; sale_id: number; amount: string; status: string }

/** The newest 200 sales of the store (an operator sees their own). */
export const salesHistory = (store_id: number) => api<HistorySale[]>('GET', '/api/sales/history', { query: { store_id } });

/** `idempotencyKey`: one per refund the person is making, kept while they
 *  try again, so that a refund whose answer was lost is made once. */
export const refundSale = (saleId: number, body: { reason: string; detail_ids: number[]; admin_code: string }, idempotencyKey: string = newIdempotencyKey()) =>
  api<RefundRead>('POST', `/api/sales/${saleId}/refund`, { body, idempotencyKey });
