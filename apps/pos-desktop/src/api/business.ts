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
