// /api/customers: the customer file and store credit.
import { api, newIdempotencyKey } from './client';

export interface Customer {
  id: number; store_id: number | null; document_number: string | null; full_name: string;
  phone: string | null; email: string | null; address: string | null; notes: string | null;
  status: 'activo' | 'moroso'; credit_balance: string; credit_due_date: string | null;
  has_discount: boolean; discount_percentage: string; discount_reason: string | null;
  discount_starts_at: string | null; discount_ends_at: string | null;
  discount_min_monthly_sales: number; monthly_sales_count: number;
}
export interface CustomerCreate { store_id: number | null; full_name: string; document_number: string | null; phone: string | null; email: string | null; address: string | null; notes: string | null }
export interface CustomerHistory {
  customer: Customer; total_spent: string; pending_balance: string; last_visit: string | null;
  sales: { id: number; created_at: string; total: string; payment_method: string; sync_status: string }[];
}

export const listCustomers = (store_id: number | null, q = '') => api<Customer[]>('GET', '/api/customers', { query: { store_id, q } });
export const createCustomer = (body: CustomerCreate) => api<Customer>('POST', '/api/customers', { body });
export const updateCustomer = (id: number, body: Partial<Customer>) => api<Customer>('PATCH', `/api/customers/${id}`, { body });
export const payDebt = (id: number, amount: string) => api<Customer>('POST', `/api/customers/${id}/payments`, { body: { amount }, idempotencyKey: newIdempotencyKey() });
export const customerHistory = (id: number) => api<CustomerHistory>('GET', `/api/customers/${id}/history`);
