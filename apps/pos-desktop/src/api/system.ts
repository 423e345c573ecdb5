// /api/system: store currency, business mode, credit limit, receipt parameters, printer.
import { api } from './client';

export interface ReceiptParameters {
  commercial_name: string; phone: string; address: string; logo: string;
  footer_message: string; auto_print: boolean; default_cash_register: string;
}
export type BusinessMode = 'retail' | 'billiards';

export const getCurrency = () => api<{ currency: string }>('GET', '/api/system/currency');
export const putCurrency = (currency: string) => api<{ currency: string }>('PUT', '/api/system/currency', { body: { currency } });
export const getBusinessMode = () => api<{ mode: BusinessMode }>('GET', '/api/system/business-mode');
export const putBusinessMode = (mode: BusinessMode) => api<{ mode: BusinessMode }>('PUT', '/api/system/business-mode', { body: { mode } });
export const getCreditSettings = () => api<{ max_debt: number }>('GET', '/api/system/credit-settings');
export const putCreditSettings = (max_debt: number) => api<{ max_debt: number }>('PUT', '/api/system/credit-settings', { body: { max_debt } });
export const getReceiptParameters = () => api<ReceiptParameters>('GET', '/api/system/receipt-parameters');
export const putReceiptParameters = (body: ReceiptParameters) => api<ReceiptParameters>('PUT', '/api/system/receipt-parameters', { body });

/** How the counter charges IVA: not at all (shelf prices include every
 *  tax), or `rate` added on top of the price. */
export interface TaxSettings { charges_tax: boolean; rate: string; effective_rate: string }
export const getTaxSettings = () => api<TaxSettings>('GET', '/api/system/tax-settings');
export const putTaxSettings = (body: { charges_tax: boolean; rate: string }) =>
  api<TaxSettings>('PUT', '/api/system/tax-settings', { body });

export interface CounterSettings { sell_without_register: boolean }
export const getCounterSettings = () => api<CounterSettings>('GET', '/api/system/counter-settings');
export const putCounterSettings = (body: CounterSettings) =>
  api<CounterSettings>('PUT', '/api/system/counter-settings', { body });

/** The store's receipt printer (store administrator). */
export type PrinterKind = 'none' | 'network' | 'usb' | 'cups';
export interface PrinterSettings {
  kind: PrinterKind; host: string; port: number; device: string; queue: string;
  paper_mm: 58 | 80; code_page: 'CP858' | 'CP850';
  print_after_sale: boolean; open_drawer_on_cash: boolean; qr_code: boolean;
}
export const getPrinter = () => api<PrinterSettings>('GET', '/api/system/printer');
export const putPrinter = (body: PrinterSettings) => api<PrinterSettings>('PUT', '/api/system/printer', { body });
export const printTestPage = () => api<{ printed: boolean }>('POST', '/api/system/printer/test', { timeoutMs: 20000 });

/** Whether the store's printer answers now: `reason` says why not. */
export interface PrinterStatus { kind: PrinterKind; printer: string; answered: boolean; reason: string | null }
export const getPrinterStatus = () => api<PrinterStatus>('GET', '/api/system/printer/status', { timeoutMs: 20000 });

/** The answer of a system action: failures come as `ok` false with their message. */
export interface SystemAction { ok: boolean; message: string; path: string | null }
/** Packs, encrypts and uploads the store's database (store administrator). */
export const backupDatabase = () => api<SystemAction>('POST', '/api/system/backup-database', { timeoutMs: 180000 });

export interface UpdateStatus {
  current_version: string; latest_version: string | null; update_available: boolean; mandatory: boolean;
  title: string; message: string; checked_at: number | null; applying: boolean; stage: string;
  progress_percent: number; downloaded_bytes: number; total_bytes: number; error: string | null; requires_restart: boolean;
}
export const getUpdateStatus = (force = false) =>
  api<UpdateStatus>('GET', '/api/system/update-status', { query: { force: force || undefined }, timeoutMs: 30000 });
