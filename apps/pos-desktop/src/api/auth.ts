// /api/auth: sign-in, the administrator's second step, the caller's profile.
import { api, type SessionUser } from './client';

export interface TokenResponse { access_token: string; token_type: string; expires_in_minutes: number; user: SessionUser }
export interface TwoFactorChallenge { requires_2fa: true; challenge_token: string; message: string }
export type LoginMode = 'auto' | 'pin' | 'password' | 'operator_recovery_password';

export const login = (username: string, password: string, auth_mode: LoginMode = 'auto') =>
  api<TokenResponse | TwoFactorChallenge>('POST', '/api/auth/login', { body: { username, password, auth_mode }, auth: false });

export const verifyTwoFactor = (challenge_token: string, code: string) =>
  api<TokenResponse>('POST', '/api/auth/login/verify-2fa', { body: { challenge_token, code }, auth: false });

export const me = () => api<SessionUser>('GET', '/api/auth/me');

export const authorizeAdminAction = (action: string, code: string) =>
  api<{ authorized: boolean; action: string }>('POST', '/api/auth/authorize-admin-action', { body: { action, code } });
