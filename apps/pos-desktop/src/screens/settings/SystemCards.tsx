// System cards of the settings: the official backup (make one, see the
// store's last one with its result and size) and the update state with its
// progress.
import { useEffect, useState } from 'preact/hooks';
import type { ApiError } from '../../api/client';
import { backupDatabase, getLastBackup, getUpdateStatus, type LastBackup, type UpdateStatus } from '../../api/system';
import { Notice } from '../../components/Notice';
import { useLoad } from '../../components/useLoad';
import { errorText } from '../../lib/errors';
import { formatDateTime, formatFileSize } from '../../lib/format';

/** The backup's message: its failure codes in Spanish, its own sentences as they come. */
function backupText(ok: boolean, message: string): string {
  if (ok) return message.replace(/^Respaldo oficial cifrado actualizado en \S+: /, 'Respaldo cifrado guardado en la nube: ');
  return /\s/.test(message) ? message : `No se pudo hacer el respaldo: ${errorText(message)}.`;
}

/** The store's last backup as the server recorded it (made from any counter). */
function LastBackupLine({ last }: { last: LastBackup }) {
  if (!last.at) return <p class="muted" data-testid="last-backup">Todavía no se ha hecho un respaldo de esta tienda.</p>;
  return (
    <div data-testid="last-backup">
      <p>Último respaldo: <strong>{formatDateTime(last.at)}</strong>{' '}
        <span class={`badge ${last.ok ? 'ok' : 'danger'}`}>{last.ok ? 'Correcto' : 'Falló'}</span></p>
      <p class="muted small">
        {last.size_bytes !== null && <>Archivo de {formatFileSize(last.size_bytes)}{last.file_name ? ` (${last.file_name})` : ''}. </>}
        {backupText(!!last.ok, last.message ?? '')}
      </p>
      {!last.ok && <p class="small">{last.last_ok_at ? <>Último respaldo correcto: <strong>{formatDateTime(last.last_ok_at)}</strong></> : 'Aún no hay un respaldo correcto.'}</p>}
    </div>
  );
}

export function BackupCard() {
  const [last, setLast] = useState<LastBackup | null>(null);
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const reload = useLoad(() => getLastBackup(), (l) => { setLast(l); setLoadError(null); }, { onError: setLoadError });
  const run = async () => {
    setBusy(true); setFailure(null);
    try {
      const answer = await backupDatabase();
      if (!answer.ok) setFailure(backupText(false, answer.message));
    } catch (e) { setFailure((e as ApiError).text); } finally { setBusy(false); }
    await reload();
  };
  return (
    <section class="card" aria-label="Respaldo">
      <h2>Respaldo de la base de datos</h2>
      <p class="muted">Empaca la base cifrada con sus llaves, la sube al servicio en la nube y deja en el equipo solo el último respaldo.</p>
      <Notice kind="error">{failure}</Notice>
      {last ? <LastBackupLine last={last} />
        : loadError ? <p class="muted">No se pudo consultar el último respaldo: {loadError}</p>
        : <p class="muted" aria-busy="true">Consultando el último respaldo…</p>}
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
