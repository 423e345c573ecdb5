// Shared screen state: who is signed in and the store's money settings.
import { useEffect, useState } from 'preact/hooks';
import { currentUser, type SessionUser } from './api/client';

export interface StoreState {
  user: SessionUser | null;
  storeId: number;
  currency: string;
  autoPrint: boolean;
  /** The store's IVA: charged or not, and the rate (text, "0.19") it adds when charged. */
  chargesTax: boolean;
  taxRate: string;
  /** The administrator allows sales that take cash without an open register. */
  sellWithoutRegister: boolean;
}

let state: StoreState = { user: currentUser(), storeId: currentUser()?.store_id ?? 1, currency: 'COP', autoPrint: false,
  chargesTax: false, taxRate: '0.19', sellWithoutRegister: false };
const listeners = new Set<() => void>();

export function getStore(): StoreState {
  return state;
}

export function setStore(patch: Partial<StoreState>): void {
  state = { ...state, ...patch };
  if (patch.user !== undefined) state.storeId = patch.user?.store_id ?? 1;
  listeners.forEach((l) => l());
}

export function useStore(): StoreState {
  const [, force] = useState(0);
  useEffect(() => {
    const l = () => force((n) => n + 1);
    listeners.add(l);
    return () => { listeners.delete(l); };
  }, []);
  return state;
}
