// /api/business: the owner's figures (store administrator only): the
// dashboard of a period, the alerts, the customers' analysis, the audit
// view, and the accounting CSV and PDF report as files. Amounts come as
// JSON numbers and are printed with lib/format.ts, never summed here.
import { api, protectedFile } from './client';

export const DASHBOARD_PERIODS = [
  ['daily', 'Hoy'], ['yesterday', 'Ayer'], ['weekly', 'Esta semana'], ['7days', 'Últimos 7 días'],
  ['30days', 'Últimos 30 días'], ['monthly', 'Este mes'], ['previous_month', 'Mes anterior'], ['annual', 'Este año'],
] as const;
export type DashboardPeriod = (typeof DASHBOARD_PERIODS)[number][0];

export const REPORT_PERIODS = [['daily', 'Diario'], ['weekly', 'Semanal'], ['monthly', 'Mensual']] as const;
export type ReportPeriod = (typeof REPORT_PERIODS)[number][0];

type Amount = number | string;

export interface DashboardSummary {
  income: Amount; expenses: Amount; profit: Amount; inventory_value: Amount; sales_today: Amount;
  sales_month: Amount; expenses_month: Amount; profit_month: Amount; transactions: number;
  transactions_month: number; ticket_average: Amount; products_sold: Amount; receivables: Amount;
  payables: Amount; current_cash: Amount; gross_profit: Amount; net_profit: Amount; losses_month: Amount;
}
export interface RotationItem {
  product_id: number; name: string; category_name: string | null; quantity: Amount; total: Amount;
  stock: Amount; last_sale_at: string | null; days_without_sale?: number | null;
}
export interface SalesReportRow { label: string; total: Amount; tickets: number; units: Amount; ticket_average: Amount }
export interface FigureMessage { level?: string; type?: string; title: string; message: string }
export interface NamedId { id: number; name: string }
export interface Goal { period_month: string; target_amount: Amount; current: Amount; progress: Amount }
export interface Health { level: string; points: number; credit_ratio: Amount; message: string }

export interface Dashboard {
  summary: DashboardSummary;
  most_rotation: RotationItem[];
  stagnant_products: RotationItem[];
  sales_reports: SalesReportRow[];
  payments: { method: string; total: Amount; tickets: number }[];
  insights: FigureMessage[];
  alerts: FigureMessage[];
  filters: { cash_registers: NamedId[]; operators: NamedId[] };
  goal: Goal | null;
  health: Health;
  best_day: string | null;
  best_hour: string | null;
}

export interface DashboardFilters {
  period: DashboardPeriod;
  ranking_limit: number;
  cash_register_id: number | null;
  operator_id: number | null;
}

export const getDashboard = (storeId: number, f: DashboardFilters) =>
  api<Dashboard>('GET', '/api/business/dashboard', { query: { store_id: storeId, ...f }, timeoutMs: 30000 });

export const getAlerts = (storeId: number) =>
  api<FigureMessage[]>('GET', '/api/business/alerts', { query: { store_id: storeId } });

export interface CustomerFigures {
  id: number; name: string; total_spent: Amount; balance: Amount; overdue_days: number;
  aging: 'al_dia' | '30+' | '60+' | '90+';
}
export const getCustomersAnalysis = (storeId: number) =>
  api<CustomerFigures[]>('GET', '/api/business/customers-analysis', { query: { store_id: storeId } });

export interface AuditRecord {
  id: number; user_id: number | null; action: string; entity_type: string; entity_id: number | string | null;
  created_at: string; user_name: string | null; entity_label: string;
}
export const getAudit = (storeId: number) =>
  api<AuditRecord[]>('GET', '/api/business/audit', { query: { store_id: storeId } });

/** The accounting CSV and the PDF report, with the names they are saved under. */
export const ACCOUNTING_CSV_NAME = 'reporte-contable-tikro.csv';
export const accountingCsv = (storeId: number) =>
  protectedFile('/api/business/export.csv', { store_id: String(storeId) });
export const reportPdf = (storeId: number, period: ReportPeriod) =>
  protectedFile('/api/business/report.pdf', { store_id: String(storeId), period });

// ---- The business registers ------------------------------------------------
// Suppliers and their visits, expenses, payables and their payments, the
// profile and the automatic discount, goals, losses and reminders. Amounts
// are sent as decimal text and come back as JSON numbers; local times
// (`visit_at`, `due_at`, `paid_at`) carry no zone and are shown as they come.

export interface Supplier {
  id: number; store_id: number; name: string; contact_name: string | null; phone: string | null;
  email: string | null; notes: string | null; is_active: boolean;
}
export interface SupplierVisit {
  id: number; store_id: number; supplier_id: number; visit_at: string; notes: string | null; status: string;
  supplier_name?: string;
}
export type ExpenseStatus = 'pendiente' | 'pagado';
export interface Expense {
  id: number; store_id: number; user_id: number | null; supplier_id: number | null; category: string; concept: string;
  amount: Amount; expense_date: string; attachment: string | null; status: ExpenseStatus; repeat_monthly: boolean;
  paid_at: string | null;
}
export interface Payable {
  id: number; store_id: number; supplier_id: number; concept: string; original_amount: Amount; paid_amount: Amount;
  due_date: string | null; status: 'pendiente' | 'parcial' | 'pagada'; supplier_name?: string; pending_amount?: Amount;
}
export interface BusinessProfile { store_name: string; store_code: string; address: string; hours: string; category: string }
export interface DiscountRule {
  minimum_total: Amount; discount_type: 'percentage' | 'value'; discount_value: Amount; reason: string;
  starts_at: string | null; ends_at: string | null; allow_multiple_discounts: boolean;
}
export interface GoalRow { id: number; store_id: number; period_month: string; target_amount: Amount }
export const LOSS_REASONS = ['Producto vencido', 'Producto roto', 'Consumo interno', 'Robo', 'Error inventario'] as const;
export interface Loss {
  id: number; store_id: number; user_id: number | null; product_id: number | null; reason: string; quantity: Amount;
  amount: Amount; loss_date: string; notes: string | null;
}
export interface Reminder {
  id: number; store_id: number; title: string; reminder_type: string; due_at: string; notes: string | null;
  repeat_monthly: boolean; status: 'pendiente' | 'cumplido';
}

const inStore = (storeId: number) => ({ query: { store_id: storeId } });

export const listSuppliers = (storeId: number) => api<Supplier[]>('GET', '/api/business/suppliers', inStore(storeId));
export const createSupplier = (storeId: number, body: { name: string; contact_name: string | null; phone: string | null; email: string | null; notes: string | null }) =>
  api<Supplier>('POST', '/api/business/suppliers', { body: { store_id: storeId, ...body } });
export const listVisits = (storeId: number) => api<SupplierVisit[]>('GET', '/api/business/supplier-visits', inStore(storeId));
export const scheduleVisit = (storeId: number, body: { supplier_id: number; visit_at: string; notes: string | null }) =>
  api<SupplierVisit>('POST', '/api/business/supplier-visits', { body: { store_id: storeId, ...body } });

export interface ExpenseInput {
  supplier_id: number | null; category: string; concept: string; amount: string; expense_date: string;
  status: ExpenseStatus; repeat_monthly: boolean;
}
export const listExpenses = (storeId: number) => api<Expense[]>('GET', '/api/business/expenses', inStore(storeId));
export const createExpense = (storeId: number, body: ExpenseInput & { user_id: number | null }) =>
  api<Expense>('POST', '/api/business/expenses', { body: { store_id: storeId, ...body } });
export const updateExpense = (storeId: number, id: number, body: Partial<Omit<ExpenseInput, 'supplier_id'>>) =>
  api<Expense>('PATCH', `/api/business/expenses/${id}`, { ...inStore(storeId), body });
export const deleteExpense = (storeId: number, id: number) => api<Expense>('DELETE', `/api/business/expenses/${id}`, inStore(storeId));
export const expenseMissions = (storeId: number) => api<Expense[]>('GET', '/api/business/expenses/missions', inStore(storeId));
export const completeExpense = (storeId: number, id: number, userId: number | null, idempotencyKey: string) =>
  api<Expense>('POST', `/api/business/expenses/${id}/complete`, { query: { store_id: storeId, user_id: userId }, idempotencyKey });

export const listPayables = (storeId: number) => api<Payable[]>('GET', '/api/business/payables', inStore(storeId));
export const createPayable = (storeId: number, body: { supplier_id: number; concept: string; original_amount: string; due_date: string | null }) =>
  api<Payable>('POST', '/api/business/payables', { body: { store_id: storeId, ...body } });
export const payPayable = (storeId: number, id: number, body: { amount: string; payment_date: string; notes: string | null }, idempotencyKey: string) =>
  api<{ id: number; status: Payable['status']; pending_amount: Amount }>('POST', `/api/business/payables/${id}/payments`, { ...inStore(storeId), body, idempotencyKey });

export const getBusinessProfile = (storeId: number) => api<BusinessProfile>('GET', '/api/business/business-profile', inStore(storeId));
export const putBusinessProfile = (storeId: number, body: { address: string; hours: string; category: string }) =>
  api<BusinessProfile>('PUT', '/api/business/business-profile', { ...inStore(storeId), body });
export const getDiscountRule = (storeId: number) => api<DiscountRule>('GET', '/api/business/sale-discount-rule', inStore(storeId));
export const putDiscountRule = (storeId: number, body: { minimum_total: string; discount_type: string; discount_value: string; reason: string; starts_at: string | null; ends_at: string | null; allow_multiple_discounts: boolean }) =>
  api<DiscountRule>('PUT', '/api/business/sale-discount-rule', { ...inStore(storeId), body });

export const saveGoal = (storeId: number, period_month: string, target_amount: string) =>
  api<GoalRow>('PUT', '/api/business/goals', { body: { store_id: storeId, period_month, target_amount } });
export const listLosses = (storeId: number) => api<Loss[]>('GET', '/api/business/losses', inStore(storeId));
export const recordLoss = (storeId: number, body: { user_id: number | null; product_id: number | null; reason: string; quantity: string; amount: string; loss_date: string; notes: string | null }, idempotencyKey: string) =>
  api<Loss>('POST', '/api/business/losses', { body: { store_id: storeId, ...body }, idempotencyKey });

export const listReminders = (storeId: number) => api<Reminder[]>('GET', '/api/business/reminders', inStore(storeId));
export const reminderMissions = (storeId: number) => api<Reminder[]>('GET', '/api/business/reminders/missions', inStore(storeId));
export const createReminder = (storeId: number, body: { title: string; reminder_type: string; due_at: string; notes: string | null; repeat_monthly: boolean }) =>
  api<Reminder>('POST', '/api/business/reminders', { body: { store_id: storeId, ...body } });
export const completeReminder = (storeId: number, id: number) =>
  api<Reminder>('POST', `/api/business/reminders/${id}/complete`, inStore(storeId));
export const deleteReminder = (storeId: number, id: number) => api<Reminder>('DELETE', `/api/business/reminders/${id}`, inStore(storeId));
