// /api/cash: opening, moving and closing the cash register.
import { api, newIdempotencyKey } from './client';
import type { Schema } from './described';

export type CashRegister = Schema<'CashRegisterRead'>;
export type CashMovement = Schema<'CashMovementRead'>;
export type CashStatus = Schema<'CashStatusRead'>;
export interface CountEntry { type: 'bill' | 'coin'; value: string; quantity: number; label: string }
export type CashClosure = Schema<'CashClosureRead'>;
export type CashSummary = Schema<'CashSummaryRead'>;

export const cashStatus = (store_id: number, user_id?: number) => api<CashStatus>('GET', '/api/cash/status', { query: { store_id, user_id } });
export const openRegister = (body: { store_id: number; user_id: number; opening_amount: string; observations: string | null }) =>
  api<CashRegister>('POST', '/api/cash/open', { body: { ...body, name: 'Caja principal' }, idempotencyKey: newIdempotencyKey() });
export const addMovement = (body: { store_id: number; cash_register_id: number; user_id: number; movement_type: 'ingreso' | 'salida'; reason: string; amount: string; observation: string | null }) =>
  api<CashMovement>('POST', '/api/cash/movements', { body, idempotencyKey: newIdempotencyKey() });
export const closeRegister = (id: number, body: { counted_total: string; base_leave_amount: string; counted_breakdown: CountEntry[] }) =>
  api<CashClosure>('POST', `/api/cash/${id}/close`, { body, idempotencyKey: newIdempotencyKey() });
export const registerSummary = (id: number) => api<CashSummary>('GET', `/api/cash/${id}/summary`);

// ---- The cashiers' counts (arqueos) on the open register -------------------

export type ReconciliationUser = Schema<'CashReconciliationUserRead'>;
export type ReconciliationPreview = Schema<'CashReconciliationPreviewRead'>;
export type Reconciliation = Schema<'CashReconciliationRead'>;

export const reconciliationUsers = (store_id: number) =>
  api<ReconciliationUser[]>('GET', '/api/cash/reconciliation-users', { query: { store_id } });
export const reconciliationPreview = (store_id: number, user_id: number) =>
  api<ReconciliationPreview>('GET', '/api/cash/reconciliation-preview', { query: { store_id, user_id } });
export const reconciliations = (store_id: number) =>
  api<Reconciliation[]>('GET', '/api/cash/reconciliations', { query: { store_id } });
/** `idempotencyKey`: one per count being recorded, kept while it is sent again. */
export const recordReconciliation = (body: { store_id: number; cash_register_id: number; user_id: number; performed_by_id: number; counted_cash: string; notes: string | null }, idempotencyKey: string) =>
  api<Reconciliation>('POST', '/api/cash/reconciliations', { body, idempotencyKey });
