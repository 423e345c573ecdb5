// /api/cash: opening, moving and closing the cash register.
import { api, newIdempotencyKey } from './client';

export interface CashRegister { id: number; store_id: number; user_id: number; name: string; opening_amount: string; closing_amount: string | null; opened_at: string | null; closed_at: string | null; status: 'open' | 'closed' }
export interface CashMovement { id: number; movement_type: 'ingreso' | 'salida'; reason: string; amount: string; observation: string | null; created_at: string }
export interface CashStatus {
  register: CashRegister | null; sales_cash: string; sales_card: string; sales_transfer: string;
  manual_in: string; manual_out: string; expected_total: string; difference: string; movements: CashMovement[];
}
export interface CountEntry { type: 'bill' | 'coin'; value: string; quantity: number; label: string }
export interface CashClosure {
  id: number; cash_register_id: number; expected_total: string; counted_total: string; difference: string;
  base_leave_amount: string; withdrawal_amount: string; counted_breakdown: string | null; status: 'cerrada' | 'diferencia';
}
export interface CashSummary {
  register_id: number; opened_at: string | null; closed_at: string | null; user_name: string;
  expected: number; counted: number; difference: number; base: number; withdrawal: number;
  statistics: null | {
    sales_total: string; net_sales: string; refunds: string; discounts: string; tickets: number; average_ticket: string;
    profit_note: string; categories: { name: string; total: string }[]; products: { name: string; unit: string; quantity: string; total: string }[];
  };
}

export const cashStatus = (store_id: number, user_id?: number) => api<CashStatus>('GET', '/api/cash/status', { query: { store_id, user_id } });
export const openRegister = (body: { store_id: number; user_id: number; opening_amount: string; observations: string | null }) =>
  api<CashRegister>('POST', '/api/cash/open', { body: { ...body, name: 'Caja principal' }, idempotencyKey: newIdempotencyKey() });
export const addMovement = (body: { store_id: number; cash_register_id: number; user_id: number; movement_type: 'ingreso' | 'salida'; reason: string; amount: string; observation: string | null }) =>
  api<CashMovement>('POST', '/api/cash/movements', { body, idempotencyKey: newIdempotencyKey() });
export const closeRegister = (id: number, body: { counted_total: string; base_leave_amount: string; counted_breakdown: CountEntry[] }) =>
  api<CashClosure>('POST', `/api/cash/${id}/close`, { body, idempotencyKey: newIdempotencyKey() });
export const registerSummary = (id: number) => api<CashSummary>('GET', `/api/cash/${id}/summary`);

// ---- The cashiers' counts (arqueos) on the open register -------------------

export interface ReconciliationUser { id: number; full_name: string; username: string }
export interface ReconciliationPreview {
  register: CashRegister | null; user_id: number; user_name: string | null;
  sales_cash: string; sales_transfer: string; sales_credit: string; sales_mixed: string; refunds_cash: string;
  expected_cash: string; tickets_count: number; note: string | null;
}
export interface Reconciliation {
  id: number; cash_register_id: number; user_id: number; performed_by_id: number;
  expected_cash: string; counted_cash: string; difference: string; tickets_count: number; notes: string | null;
  status: 'cuadrado' | 'diferencia'; created_at: string; user_name: string | null; performed_by_name: string | null;
}

export const reconciliationUsers = (store_id: number) =>
  api<ReconciliationUser[]>('GET', '/api/cash/reconciliation-users', { query: { store_id } });
export const reconciliationPreview = (store_id: number, user_id: number) =>
  api<ReconciliationPreview>('GET', '/api/cash/reconciliation-preview', { query: { store_id, user_id } });
export const reconciliations = (store_id: number) =>
  api<Reconciliation[]>('GET', '/api/cash/reconciliations', { query: { store_id } });
/** `idempotencyKey`: one per count being recorded, kept while it is sent again. */
export const recordReconciliation = (body: { store_id: number; cash_register_id: number; user_id: number; performed_by_id: number; counted_cash: string; notes: string | null }, idempotencyKey: string) =>
  api<Reconciliation>('POST', '/api/cash/reconciliations', { body, idempotencyKey });
