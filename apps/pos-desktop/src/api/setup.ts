// /api/setup: first-run registration of the store administrator.
import { api, type Server } from './client';

export interface StoreAdminStatus {
  admin_registered: boolean;
  local_recovery_required: boolean;
  local_recovery_message: string | null;
  store_id: number | null;
  username: string | null;
  nit: string | null;
  nombre_tienda: string | null;
  direccion: string | null;
}
export interface RegistrationRequest {
  full_name: string; username: string; email: string | null; password: string; two_factor_enabled: boolean;
  /** The store's IVA: charged on top of prices at `tax_rate`, or not at all. */
  charges_tax: boolean; tax_rate: string;
}
export interface RegistrationResponse { registered: boolean; username: string; security_code: string; qr_code: string; message: string }
export interface ConnectionCheck { connected: boolean; message: string; update_available: boolean; update_mandatory: boolean; latest_version: string | null }

export const storeAdminStatus = (server: Server) =>
  api<StoreAdminStatus>('GET', '/api/setup/store-admin-status', { server, auth: false, timeoutMs: 3000 });

export const registerStoreAdmin = (body: RegistrationRequest) =>
  api<RegistrationResponse>('POST', '/api/setup/register-store-admin', { server: 'setup', body, auth: false });

export const checkCloudConnection = () =>
  api<ConnectionCheck>('POST', '/api/setup/sync-connection', { server: 'setup', body: {}, auth: false, timeoutMs: 30000 });

export interface Health { status: string; app: string; mode: string; contract: string }
export const health = (server: Server) => api<Health>('GET', '/health', { server, auth: false, timeoutMs: 2000 });
export const API_CONTRACT = 'tikro-brio-pos-2026-06-products-v2';
