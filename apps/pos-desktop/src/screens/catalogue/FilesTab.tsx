// The inventory spreadsheet: export it, and import a filled-in sheet after
// a preview of what it would create, change and refuse.
import { useState } from 'preact/hooks';
import { type ApiError, isAdmin } from '../../api/client';
import { exportCsv, importCsvRows, type ImportResult } from '../../api/inventory';
import { Notice } from '../../components/Notice';
import { decodeSheet, parseCsv } from '../../lib/csv';
import { errorText } from '../../lib/errors';
import { useStore } from '../../state';

interface Pending { rows: Record<string, string>[]; filename: string; preview: ImportResult }

export function FilesTab() {
  const { storeId, user } = useStore();
  const [error, setError] = useState<string | null>(null);
  const [exported, setExported] = useState<string | null>(null);
  const [pending, setPending] = useState<Pending | null>(null);
  const [result, setResult] = useState<ImportResult | null>(null);
  const [busy, setBusy] = useState(false);
  const [fileKey, setFileKey] = useState(0);

  const doExport = async () => {
    setError(null); setExported(null);
    try { const r = await exportCsv(storeId); setExported(`${r.message} Archivo: ${r.path}`); } catch (e) { setError((e as ApiError).text); }
  };
  const preview = async (file: File | undefined) => {
    if (!file) return;
    setError(null); setResult(null); setPending(null); setBusy(true);
    try {
      const rows = parseCsv(decodeSheet(await file.arrayBuffer()));
      if (rows.length === 0) { setError('La hoja no tiene filas.'); return; }
      setPending({ rows, filename: file.name, preview: await importCsvRows(storeId, rows, file.name, true) });
    } catch (e) { setError((e as ApiError).text ?? 'No se pudo leer el archivo.'); }
    finally { setBusy(false); }
  };
  const confirm = async () => {
    if (!pending) return;
    setError(null); setBusy(true);
    try {
      setResult(await importCsvRows(storeId, pending.rows, pending.filename));
      setPending(null); setFileKey((k) => k + 1);
    } catch (e) { setError((e as ApiError).text); }
    finally { setBusy(false); }
  };
  const cancel = () => { setPending(null); setFileKey((k) => k + 1); };

  return (
    <div class="grid-2">
      <section class="card">
        <h2>Exportar inventario</h2>
        <p class="muted">Guarda el catálogo con precios, existencias y lotes en un archivo CSV en la carpeta de inventarios del PC.</p>
        <button type="button" onClick={doExport}>Exportar CSV</button>
        <div style={{ marginTop: 'var(--space-3)' }}><Notice kind="ok">{exported}</Notice></div>
      </section>
      {isAdmin(user) && (
        <section class="card">
          <h2>Importar inventario</h2>
          <p class="muted">
            Usa una hoja con las columnas del archivo exportado o las de esta pantalla (SKU, Nombre, Código de barras, Precio de venta,
            Existencias…), separada por comas o por punto y coma. Primero verás qué cambiaría; nada se guarda hasta que confirmes.
            Las existencias y lotes de la hoja reemplazan los actuales.
          </p>
          <div class="field">
            <label for="import-file">Archivo CSV</label>
            <input id="import-file" key={fileKey} type="file" accept=".csv,text/csv" disabled={busy}
              onChange={(e) => void preview((e.currentTarget as HTMLInputElement).files?.[0])} />
          </div>
          {result && <Notice kind="ok">{result.message} Lotes sobrescritos: {result.lots_overwritten}. Filas omitidas (sin nombre, o sin SKU ni código de barras): {result.skipped}.</Notice>}
        </section>
      )}
      {pending && <ImportPreview pending={pending} busy={busy} onConfirm={confirm} onCancel={cancel} />}
      <div style={{ gridColumn: '1 / -1' }}><Notice kind="error">{error}</Notice></div>
    </div>
  );
}

function ImportPreview({ pending, busy, onConfirm, onCancel }: { pending: Pending; busy: boolean; onConfirm: () => void; onCancel: () => void }) {
  const { preview } = pending;
  const nothing = preview.rows.length === 0;
  return (
    <section class="card" style={{ gridColumn: '1 / -1' }} aria-label="Vista previa de la importación">
      <h2>Vista previa de «{pending.filename}»</h2>
      <p data-testid="import-preview-summary">
        Se crearían <strong>{preview.created}</strong> productos y se actualizarían <strong>{preview.updated}</strong>
        {preview.inventory_overwritten > 0 && <>; se reemplazarían las existencias de <strong>{preview.inventory_overwritten}</strong></>}.
        {preview.refused.length > 0 && <> <strong>{preview.refused.length}</strong> {preview.refused.length === 1 ? 'fila se rechaza y no se importará' : 'filas se rechazan y no se importarán'}.</>}
        {preview.skipped > 0 && <> {preview.skipped} {preview.skipped === 1 ? 'fila se omite' : 'filas se omiten'} (sin nombre, o sin SKU ni código de barras).</>}
      </p>
      {preview.refused.length > 0 && (
        <>
          <h3>Filas rechazadas</h3>
          <div class="table-scroll">
            <table class="data" aria-label="Filas rechazadas">
              <thead><tr><th class="num">Fila</th><th>Motivo</th></tr></thead>
              <tbody>{preview.refused.map((r) => <tr key={r.line}><td class="num">{r.line}</td><td>{errorText(r.reason)}</td></tr>)}</tbody>
            </table>
          </div>
        </>
      )}
      {!nothing && (
        <div class="table-scroll">
          <table class="data" aria-label="Filas a importar">
            <thead><tr><th class="num">Fila</th><th>SKU</th><th>Producto</th><th>Acción</th></tr></thead>
            <tbody>
              {preview.rows.slice(0, 200).map((r) => (
                <tr key={r.line}>
                  <td class="num">{r.line}</td><td class="code">{r.sku ?? 'automático'}</td><td>{r.name}</td>
                  <td><span class={`badge ${r.action === 'create' ? 'ok' : 'warn'}`}>{r.action === 'create' ? 'Crear' : 'Actualizar'}</span></td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
      <div class="dialog-actions">
        <button type="button" class="secondary" onClick={onCancel} disabled={busy}>Cancelar</button>
        <button type="button" onClick={onConfirm} disabled={busy || nothing}>{busy ? 'Importando…' : 'Confirmar importación'}</button>
      </div>
    </section>
  );
}
