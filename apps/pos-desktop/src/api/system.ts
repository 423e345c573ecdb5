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

/** The last backup tried for the store: all null when none was. */
export interface LastBackup {
  at: string | null; ok: boolean | null; message: string | null; file_name: string | null;
  size_bytes: number | null; last_ok_at: string | null;
}
export const getLastBackup = () => api<LastBackup>('GET', '/api/system/last-backup');

// ---- The paired phone, this computer, support -------------------------------

export interface MobilePairingState { enabled: boolean; linked: boolean }
export interface MobilePairingOffer {
  qr_code: string; app_url: string; pairing_url: string; message: string;
  payload: { api_url: string; pos_url: string; cash_register: string; [key: string]: unknown };
}
export const getMobilePairing = () => api<MobilePairingState>('GET', '/api/system/mobile-pairing');
export const createMobilePairing = () => api<MobilePairingOffer>('POST', '/api/system/mobile-pairing');

export interface NetworkInfo { local_ip: string | null; device_name: string; pos_url: string; setup_url: string }
export const getNetwork = () => api<NetworkInfo>('GET', '/api/system/network');

export interface LocalStatus {
  app_name: string; version: string; tikro_mode: string; database_mode: string; sqlite_path: string;
  store_code: string | null; currency: string; device_name: string; local_ip: string | null;
  printer_available: boolean; printer_name: string | null; printer_status: string; security_warnings: string[];
}
export const getLocalStatus = () => api<LocalStatus>('GET', '/api/system/local-status', { timeoutMs: 20000 });
export const testCloud = () => api<SystemAction>('POST', '/api/system/nimbra-test', { timeoutMs: 30000 });
export const restartPos = () => api<SystemAction>('POST', '/api/system/restart-pos');

/** The categories the support desk sorts requests by: the value sent and its label. */
export const SUPPORT_TYPES = [
  ['Acceso al sistema', 'Acceso al sistema'], ['Error del sistema', 'Error del sistema'],
  ['Base de datos local', 'Base de datos local'], ['Sincronizacion con Nimbral', 'Sincronización con Nimbral'],
  ['Impresora o dispositivos', 'Impresora o dispositivos'], ['Ventas, caja o inventario', 'Ventas, caja o inventario'],
  ['Actualizacion de TIKRO', 'Actualización de TIKRO'], ['Seguridad o usuarios', 'Seguridad o usuarios'],
  ['Soporte general', 'Soporte general'],
] as const;
export const sendSupportRequest = (body: { support_type: string; description: string; data_consent: boolean; diagnostic: Record<string, string> | null }) =>
  api<SystemAction>('POST', '/api/system/support-request', { body, timeoutMs: 30000 });
