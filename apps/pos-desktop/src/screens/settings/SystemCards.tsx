// System cards of the settings: the official backup (make one, see the last
// one made from this counter) and the update state with its progress.
import { useEffect, useState } from 'preact/hooks';
import type { ApiError } from '../../api/client';
import { backupDatabase, getUpdateStatus, type SystemAction, type UpdateStatus } from '../../api/system';
import { Notice } from '../../components/Notice';
import { useLoad } from '../../components/useLoad';
import { errorText } from '../../lib/errors';
import { formatDateTime } from '../../lib/format';

interface LastBackup { message: string; path: string | null; at: string }
const LAST_BACKUP_KEY = 'tikro.lastBackup';

function readLastBackup(): LastBackup | null {
  try { return JSON.parse(localStorage.getItem(LAST_BACKUP_KEY) ?? 'null') as LastBackup | null; } catch { return null; }
}

/** The backup's message: its failure codes in Spanish, its own sentences as they come. */
function backupText(answer: SystemAction): string {
  if (answer.ok) return answer.message.replace(/^Respaldo oficial cifrado actualizado en \S+: /, 'Respaldo cifrado guardado en la nube: ');
  return /\s/.test(answer.message) ? answer.message : `No se pudo hacer el respaldo: ${errorText(answer.message)}.`;
}

export function BackupCard() {
  const [last, setLast] = useState<LastBackup | null>(readLastBackup);
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const run = async () => {
    setBusy(true); setFailure(null);
    try {
      const answer = await backupDatabase();
      if (!answer.ok) { setFailure(backupText(answer)); return; }
      const made = { message: backupText(answer), path: answer.path, at: new Date().toISOString() };
      localStorage.setItem(LAST_BACKUP_KEY, JSON.stringify(made));
      setLast(made);
    } catch (e) { setFailure((e as ApiError).text); } finally { setBusy(false); }
  };
  return (
    <section class="card" aria-label="Respaldo">
      <h2>Respaldo de la base de datos</h2>
      <p class="muted">Empaca la base cifrada con sus llaves, la sube al servicio en la nube y deja en el equipo solo el último respaldo.</p>
      <Notice kind="error">{failure}</Notice>
      {last ? (
        <p data-testid="last-backup">Último respaldo desde este equipo: <strong>{formatDateTime(last.at)}</strong><br />
          <span class="muted small">{last.message}</span></p>
      ) : <p class="muted">Todavía no se ha hecho un respaldo desde este equipo.</p>}
      <button type="button" disabled={busy} onClick={() => void run()} aria-busy={busy}>
        {busy ? 'Respaldando… (puede tardar un minuto)' : 'Hacer respaldo ahora'}
      </button>
    </section>
  );
}

export function UpdateCard() {
  const [status, setStatus] = useState<UpdateStatus | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [checking, setChecking] = useState(false);
  useLoad(() => getUpdateStatus(), (s) => { setStatus(s); setError(null); }, { onError: setError });

  // While an update downloads or installs, its progress is read every two seconds.
  useEffect(() => {
    if (!status?.applying) return undefined;
    const timer = setTimeout(() => { getUpdateStatus().then(setStatus).catch((e: ApiError) => setError(e.text)); }, 2000);
    return () => clearTimeout(timer);
  }, [status]);

  const check = async () => {
    setChecking(true); setError(null);
    try { setStatus(await getUpdateStatus(true)); } catch (e) { setError((e as ApiError).text); } finally { setChecking(false); }
  };
  return (
    <section class="card" aria-label="Actualizaciones">
      <h2>Actualizaciones</h2>
      <Notice kind="error">{error}</Notice>
      {!status && !error && <p class="muted" aria-busy="true">Consultando…</p>}
      {status && (
        <>
          <p>Versión instalada: <strong data-testid="current-version">{status.current_version}</strong>
            {status.latest_version && <> · última publicada: <strong>{status.latest_version}</strong></>}</p>
          {status.update_available
            ? <Notice kind={status.mandatory ? 'warn' : 'info'}>{status.title || 'Hay una actualización disponible.'} {status.message}</Notice>
            : <p class="muted">{status.message || 'El equipo está al día.'}</p>}
          {status.applying && (
            <div>
              <p>{status.stage || 'Actualizando'} · {status.progress_percent}%</p>
              <progress max={100} value={status.progress_percent} aria-label="Progreso de la actualización" />
            </div>
          )}
          {status.error && <Notice kind="error">{errorText(status.error)}</Notice>}
          {status.requires_restart && <Notice kind="warn">Reinicia TIKRO Brio para terminar la actualización.</Notice>}
          {status.checked_at && <p class="muted small">Consultado el {formatDateTime(new Date(status.checked_at * 1000).toISOString())}</p>}
        </>
      )}
      <button type="button" class="secondary" disabled={checking || status?.applying} onClick={() => void check()}>
        {checking ? 'Buscando…' : 'Buscar actualizaciones'}
      </button>
    </section>
  );
}
