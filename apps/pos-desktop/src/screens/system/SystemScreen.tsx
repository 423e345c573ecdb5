// This computer and its links: the phone paired as a second register (its
// QR), the local status (version, network, printer, warnings), the cloud
// connection test, restarting the POS, and a support request. Operators see
// the status and the support form; the rest is the administrator's.
import { isAdmin } from '../../api/client';
import { useStore } from '../../state';
import { ActionsCard } from './ActionsCard';
import { LocalStatusCard } from './LocalStatusCard';
import { PairingCard } from './PairingCard';
import { SupportCard } from './SupportCard';
import './system.css';

export function SystemScreen() {
  const { user } = useStore();
  const admin = isAdmin(user);
  return (
    <div class="system">
      <div class="screen-head"><h1>Sistema y soporte</h1></div>
      <div class="grid-2">
        {admin && <PairingCard />}
        <LocalStatusCard />
        <SupportCard />
        {admin && <ActionsCard />}
      </div>
    </div>
  );
}
