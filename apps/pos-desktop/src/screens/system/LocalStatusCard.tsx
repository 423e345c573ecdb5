// What this computer is running: the program and its version, the store,
// the network address a phone uses, the printer the system sees, and the
// configuration warnings.
import { useState } from 'preact/hooks';
import { getLocalStatus, getNetwork, type LocalStatus, type NetworkInfo } from '../../api/system';
import { Notice } from '../../components/Notice';
import { useLoad } from '../../components/useLoad';

const DATABASE_MODES: Record<string, string> = { local: 'Local en este equipo (cifrada)', central: 'Central (servidor de la empresa)' };
const SERVER_MODES: Record<string, string> = { pos: 'Caja en operación', activation: 'Activación inicial' };

export function LocalStatusCard() {
  const [status, setStatus] = useState<LocalStatus | null>(null);
  const [network, setNetwork] = useState<NetworkInfo | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const reload = useLoad(() => Promise.all([getLocalStatus(), getNetwork()]),
    ([s, n]) => { setStatus(s); setNetwork(n); setError(null); }, { onError: setError });
  const refresh = async () => { setBusy(true); await reload(); setBusy(false); };

  return (
    <section class="card" aria-label="Estado del equipo">
      <h2>Este equipo</h2>
      <Notice kind="error">{error}</Notice>
      {!status && !error && <p class="muted" aria-busy="true">Consultando el equipo…</p>}
      {status && network && (
        <>
          {status.security_warnings.map((w) => <Notice key={w} kind="warn">{w}</Notice>)}
          <dl class="facts" data-testid="local-status">
            <dt>Programa</dt><dd>{status.app_name} {status.version}</dd>
            <dt>Modo</dt><dd>{SERVER_MODES[status.tikro_mode] ?? status.tikro_mode}</dd>
            <dt>Base de datos</dt><dd>{DATABASE_MODES[status.database_mode] ?? status.database_mode}</dd>
            <dt>Tienda</dt><dd>{status.store_code ?? '—'} · {status.currency}</dd>
            <dt>Equipo</dt><dd>{status.device_name}</dd>
            <dt>IP en la red</dt><dd>{status.local_ip ?? 'No detectada'}</dd>
            {status.local_ip && <><dt>Para el teléfono</dt><dd class="link-text">http://{status.local_ip}:5173</dd></>}
            <dt>En este equipo</dt><dd class="link-text">{network.pos_url}</dd>
            <dt>Impresora</dt>
            <dd><span class={`badge ${status.printer_available ? 'ok' : 'warn'}`}>{status.printer_status}</span></dd>
          </dl>
        </>
      )}
      <button type="button" class="secondary" disabled={busy} onClick={() => void refresh()}>{busy ? 'Consultando…' : 'Actualizar estado'}</button>
    </section>
  );
}
