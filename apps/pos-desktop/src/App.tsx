// Decides what the window shows: the first-run set-up while the setup
// server runs, sign-in on the POS server, then the working screens.
import { useEffect, useState } from 'preact/hooks';
import { me } from './api/auth';
import { currentUser, endSession, onSessionChange, updateSessionUser } from './api/client';
import { API_CONTRACT, health, storeAdminStatus, type StoreAdminStatus } from './api/setup';
import { getCounterSettings, getCurrency, getReceiptParameters, getTaxSettings } from './api/system';
import { setStore } from './state';
import { SetupScreen } from './screens/setup/SetupScreen';
import { SignInScreen } from './screens/signin/SignInScreen';
import { Shell } from './screens/shell/Shell';

type Phase = { kind: 'probing'; tries: number } | { kind: 'setup'; status: StoreAdminStatus } | { kind: 'signin'; reason: string | null } | { kind: 'app' };

/** Which server answers: the POS server (with our contract) or the setup server. */
async function probe(): Promise<Phase | null> {
  try {
    const h = await health('pos');
    if (h.status === 'ok' && h.contract === API_CONTRACT) {
      return currentUser() ? { kind: 'app' } : { kind: 'signin', reason: null };
    }
  } catch { /* not up (yet) */ }
  try {
    const status = await storeAdminStatus('setup');
    if (!status.admin_registered) return { kind: 'setup', status };
  } catch { /* not up either */ }
  return null;
}

export async function loadStoreSettings(): Promise<void> {
  // The profile first: a token the API no longer accepts ends the session here.
  try {
    const user = await me();
    updateSessionUser(user);
    setStore({ user });
  } catch { return; }
  try {
    const [{ currency }, receipt, tax, counter] = await Promise.all([getCurrency(), getReceiptParameters(), getTaxSettings(), getCounterSettings()]);
    setStore({
      currency, autoPrint: receipt.auto_print, chargesTax: tax.charges_tax, taxRate: tax.rate,
      sellWithoutRegister: counter.sell_without_register,
    });
  } catch { /* keep the defaults; screens show their own errors */ }
}

export function App() {
  const [phase, setPhase] = useState<Phase>({ kind: 'probing', tries: 0 });

  useEffect(() => onSessionChange((reason) => {
    const user = currentUser();
    setStore({ user });
    if (user) { void loadStoreSettings(); setPhase({ kind: 'app' }); }
    else setPhase({ kind: 'signin', reason });
  }), []);

  useEffect(() => {
    if (phase.kind !== 'probing') return undefined;
    let cancelled = false;
    const timer = setTimeout(async () => {
      const found = await probe();
      if (cancelled) return;
      if (found?.kind === 'app') void loadStoreSettings();
      setPhase(found ?? { kind: 'probing', tries: phase.tries + 1 });
    }, phase.tries === 0 ? 0 : 1000);
    return () => { cancelled = true; clearTimeout(timer); };
  }, [phase]);

  switch (phase.kind) {
    case 'probing':
      return (
        <main class="center-page">
          <div class="card" aria-busy="true">
            <div class="brand">TIKRO Brio</div>
            <p>{phase.tries < 3 ? 'Conectando con el servicio…' : 'Reconectando con el servicio de TIKRO Brio…'}</p>
          </div>
        </main>
      );
    case 'setup':
      return <SetupScreen status={phase.status} onReady={() => setPhase({ kind: 'signin', reason: null })} />;
    case 'signin':
      return <SignInScreen reason={phase.reason} />;
    case 'app':
      return <Shell onSignOut={() => endSession(null)} />;
  }
}
