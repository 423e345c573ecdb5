import { useState } from 'preact/hooks';
import { type ApiError, isAdmin } from '../../api/client';
import { exportCsv, importCsvRows, type ImportResult } from '../../api/inventory';
import { Notice } from '../../components/Notice';
import { parseCsv } from '../../lib/csv';
import { useStore } from '../../state';

export function FilesTab() {
  const { storeId, user } = useStore();
  const [error, setError] = useState<string | null>(null);
  const [exported, setExported] = useState<string | null>(null);
  const [result, setResult] = useState<ImportResult | null>(null);
  const [busy, setBusy] = useState(false);

  const doExport = async () => {
    setError(null); setExported(null);
    try { const r = await exportCsv(storeId); setExported(`${r.message} Archivo: ${r.path}`); } catch (e) { setError((e as ApiError).text); }
  };
  const doImport = async (file: File | undefined) => {
    if (!file) return;
    setError(null); setResult(null); setBusy(true);
    try {
      const rows = parseCsv(await file.text());
      if (rows.length === 0) { setError('La hoja no tiene filas.'); return; }
      setResult(await importCsvRows(storeId, rows, file.name));
    } catch (e) { setError((e as ApiError).text ?? 'No se pudo leer el archivo.'); }
    finally { setBusy(false); }
  };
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
          <p class="muted">Usa una hoja con las columnas del archivo exportado. Las existencias y lotes de la hoja reemplazan los actuales.</p>
          <div class="field">
            <label for="import-file">Archivo CSV</label>
            <input id="import-file" type="file" accept=".csv,text/csv" disabled={busy}
              onChange={(e) => doImport((e.currentTarget as HTMLInputElement).files?.[0])} />
          </div>
          {result && <Notice kind="ok">{result.message} Lotes sobrescritos: {result.lots_overwritten}. Filas omitidas (sin SKU o nombre): {result.skipped}.</Notice>}
        </section>
      )}
      <div style={{ gridColumn: '1 / -1' }}><Notice kind="error">{error}</Notice></div>
    </div>
  );
}
