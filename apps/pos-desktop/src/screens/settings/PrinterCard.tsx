// The store's receipt printer: where it is, its paper and characters, and
// whether each sale prints by itself. "Imprimir página de prueba" saves the
// form first, so the page goes to the printer the form shows.
import { useState } from 'preact/hooks';
import type { ApiError } from '../../api/client';
import { getPrinter, printTestPage, putPrinter, type PrinterKind, type PrinterSettings } from '../../api/system';
import { Check, Field, SelectField } from '../../components/Field';
import { Notice } from '../../components/Notice';
import { useLoad } from '../../components/useLoad';
import { PrinterState } from './PrinterState';

export function PrinterCard() {
  const [printer, setPrinter] = useState<PrinterSettings | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [done, setDone] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [version, setVersion] = useState(0);  // the state is asked again after each save

  useLoad(getPrinter, setPrinter, { onError: setError });
  if (!printer) return error ? <div class="card"><h2>Impresora de comprobantes</h2><Notice kind="error">{error}</Notice></div> : null;

  const set = <K extends keyof PrinterSettings>(k: K) => (v: PrinterSettings[K]) => setPrinter({ ...printer, [k]: v });
  const run = (action: () => Promise<string>) => async () => {
    setBusy(true); setError(null); setDone(null);
    try { setDone(await action()); } catch (e) { setError((e as ApiError).text); } finally { setBusy(false); }
  };
  const save = async () => { setPrinter(await putPrinter(printer)); setVersion((v) => v + 1); return 'Impresora: guardado.'; };
  const test = async () => { await save(); await printTestPage(); return 'Página de prueba impresa.'; };

  return (
    <form class="card" aria-label="Impresora" onSubmit={(e) => { e.preventDefault(); void run(save)(); }}>
      <h2>Impresora de comprobantes</h2>
      <PrinterState version={version} />
      <Notice kind="error">{error}</Notice>
      <Notice kind="ok">{done}</Notice>
      <SelectField label="Tipo de impresora" name="printer_kind" value={printer.kind} onValue={(v) => set('kind')(v as PrinterKind)}>
        <option value="none">Ninguna</option>
        <option value="network">De red (puerto 9100)</option>
        <option value="usb">USB</option>
        <option value="cups">Cola de impresión del equipo (CUPS)</option>
      </SelectField>
      {printer.kind === 'network' && (
        <div class="row">
          <Field label="Dirección IP o nombre" name="printer_host" value={printer.host} placeholder="192.168.1.50" onValue={set('host')} />
          <Field label="Puerto" name="printer_port" inputMode="numeric" value={String(printer.port)}
            onValue={(v) => set('port')(Number(v.replace(/\D/g, '')) || 0)} />
        </div>
      )}
      {printer.kind === 'usb' && (
        <Field label="Dispositivo" name="printer_device" value={printer.device} placeholder="/dev/usb/lp0" onValue={set('device')} />
      )}
      {printer.kind === 'cups' && (
        <Field label="Nombre de la cola" name="printer_queue" value={printer.queue} onValue={set('queue')} />
      )}
      <div class="row">
        <SelectField label="Ancho del papel" name="printer_paper" value={String(printer.paper_mm)}
          onValue={(v) => set('paper_mm')(v === '58' ? 58 : 80)}>
          <option value="80">80 mm</option>
          <option value="58">58 mm</option>
        </SelectField>
        <SelectField label="Juego de caracteres" name="printer_code_page" value={printer.code_page}
          onValue={(v) => set('code_page')(v === 'CP850' ? 'CP850' : 'CP858')}>
          <option value="CP858">CP858 (con €)</option>
          <option value="CP850">CP850</option>
        </SelectField>
      </div>
      <Check label="Imprimir después de cada venta" name="print_after_sale" checked={printer.print_after_sale} onChange={set('print_after_sale')} />
      <Check label="Abrir el cajón en las ventas con efectivo" name="open_drawer_on_cash" checked={printer.open_drawer_on_cash} onChange={set('open_drawer_on_cash')} />
      <Check label="Código QR con el número del comprobante" name="qr_code" checked={printer.qr_code} onChange={set('qr_code')} />
      {printer.print_after_sale && (
        <p class="muted">Con esta opción, el comprobante sale solo en la impresora: no hace falta la impresión automática del navegador.</p>
      )}
      <div class="row">
        <button type="submit" disabled={busy}>Guardar impresora</button>
        <button type="button" class="secondary" disabled={busy || printer.kind === 'none'} onClick={run(test)}>Imprimir página de prueba</button>
      </div>
    </form>
  );
}
