// The administrator's actions on this installation: test the connection to
// the cloud service, and restart the POS (with a confirmation).
import { useState } from 'preact/hooks';
import type { ApiError } from '../../api/client';
import { restartPos, testCloud, type SystemAction } from '../../api/system';
import { Notice } from '../../components/Notice';
import { errorText } from '../../lib/errors';

/** An action's message: a failure's code in Spanish, its own sentences as they come. */
function actionText(answer: SystemAction): string {
  return /\s/.test(answer.message) ? answer.message : errorText(answer.message);
}

export function ActionsCard() {
  const [result, setResult] = useState<{ ok: boolean; text: string } | null>(null);
  const [busy, setBusy] = useState<'cloud' | 'restart' | null>(null);
  const [confirming, setConfirming] = useState(false);
  const run = (which: 'cloud' | 'restart', action: () => Promise<SystemAction>) => async () => {
    setBusy(which); setResult(null); setConfirming(false);
    try {
      const answer = await action();
      setResult({ ok: answer.ok, text: which === 'cloud' && answer.ok ? `Conexión con la nube correcta: ${answer.message}` : actionText(answer) });
    } catch (e) { setResult({ ok: false, text: (e as ApiError).text }); } finally { setBusy(null); }
  };
  return (
    <section class="card" aria-label="Acciones del sistema">
      <h2>Conexión y reinicio</h2>
      {result && <Notice kind={result.ok ? 'ok' : 'error'}>{result.text}</Notice>}
      <p class="muted">Prueba la conexión con el servicio en la nube (respaldos, soporte y actualizaciones).</p>
      <div class="actions-row">
        <button type="button" class="secondary" disabled={busy !== null} onClick={run('cloud', testCloud)}>
          {busy === 'cloud' ? 'Probando…' : 'Probar conexión'}
        </button>
        {!confirming && <button type="button" class="secondary" disabled={busy !== null} onClick={() => setConfirming(true)}>Reiniciar el POS</button>}
      </div>
      {confirming && (
        <div role="group" aria-label="Confirmar reinicio">
          <Notice kind="warn">El POS se cierra y vuelve a abrir en unos segundos. Las ventas guardadas no se pierden.</Notice>
          <div class="actions-row">
            <button type="button" class="secondary" onClick={() => setConfirming(false)}>Cancelar</button>
            <button type="button" class="danger" disabled={busy !== null} onClick={run('restart', restartPos)}>Sí, reiniciar</button>
          </div>
        </div>
      )}
    </section>
  );
}
