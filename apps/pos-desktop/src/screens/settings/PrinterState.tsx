// Whether the store's printer answers right now (asked when the card opens
// and on "Comprobar").
import { useState } from 'preact/hooks';
import { getPrinterStatus, type PrinterStatus } from '../../api/system';
import { useLoad } from '../../components/useLoad';

export function PrinterState({ version }: { version: number }) {
  const [status, setStatus] = useState<PrinterStatus | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [asking, setAsking] = useState(true);
  const check = useLoad(() => { setAsking(true); return getPrinterStatus(); },
    (s) => { setStatus(s); setError(null); setAsking(false); },
    { onError: (text) => { setError(text); setAsking(false); }, deps: [version] });
  // The API names the printer as "network host:port", "usb /dev/…" or "cups queue".
  const name = (status?.printer ?? '').replace(/^network /, 'Impresora de red ').replace(/^usb /, 'Impresora USB ').replace(/^cups /, 'Cola ');
  const text = asking ? 'Comprobando la impresora…'
    : error ?? (!status || status.kind === 'none' ? 'Sin impresora configurada.'
      : status.answered ? `${name}: responde.` : `${name}: ${status.reason ?? 'no responde.'}`);
  const kind = asking || !status || status.kind === 'none' ? '' : status.answered && !error ? 'ok' : 'danger';
  return (
    <p class="printer-state" role="status" data-testid="printer-state">
      <span class={`badge ${kind}`}>{asking ? 'Comprobando' : kind === 'ok' ? 'Lista' : kind === 'danger' ? 'Sin respuesta' : 'Sin impresora'}</span> {text}
      {!asking && status?.kind !== 'none' && <button type="button" class="quiet" onClick={() => void check()}>Comprobar</button>}
    </p>
  );
}
