// The owner's files: saving what the API sent under its name, and the PDF
// report of a chosen period.
import { useState } from 'preact/hooks';
import { REPORT_PERIODS, reportPdf, type ReportPeriod } from '../../api/business';

/** Saves a file through the browser's own download. */
export function saveFile(blob: Blob, name: string): void {
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
}

export function ReportDownload({ storeId, onError }: { storeId: number; onError: (text: string | null) => void }) {
  const [period, setPeriod] = useState<ReportPeriod>('daily');
  const [busy, setBusy] = useState(false);
  const download = async () => {
    onError(null);
    setBusy(true);
    try { saveFile(await reportPdf(storeId, period), `reporte-${period}-tikro-brio.pdf`); } catch (e) { onError((e as Error).message); }
    finally { setBusy(false); }
  };
  return (
    <div class="report-download">
      <label for="report-period" class="visually-hidden">Periodo del informe PDF</label>
      <select id="report-period" value={period} onChange={(e) => setPeriod(e.currentTarget.value as ReportPeriod)}>
        {REPORT_PERIODS.map(([id, label]) => <option key={id} value={id}>{label}</option>)}
      </select>
      <button type="button" class="secondary" disabled={busy} onClick={() => void download()}>
        {busy ? 'Preparando…' : 'Descargar informe PDF'}
      </button>
    </div>
  );
}
