// The store's pending reminders: staff mark them done (a monthly one moves
// to next month), the administrator adds and deletes them.
import { useState } from 'preact/hooks';
import type { ApiError } from '../../api/client';
import { isAdmin } from '../../api/client';
import { completeReminder, createReminder, deleteReminder, listReminders, type Reminder } from '../../api/business';
import { Dialog, DialogActions } from '../../components/Dialog';
import { Check, Field } from '../../components/Field';
import { Notice } from '../../components/Notice';
import { useFormErrors } from '../../components/useFormErrors';
import { useLoad } from '../../components/useLoad';
import { useShortcuts } from '../../components/useShortcuts';
import { formatLocalMoment } from '../../lib/format';
import { useStore } from '../../state';
import { ListState, Notes, orNull } from './forms';

/** Kinds offered; any other text may be typed. */
const REMINDER_TYPES = ['Pago', 'Pedido', 'Inventario', 'Mantenimiento', 'Impuestos', 'Otro'];

export function RemindersTab() {
  const { storeId, user } = useStore();
  const admin = isAdmin(user);
  const [reminders, setReminders] = useState<Reminder[]>([]);
  const [loaded, setLoaded] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [adding, setAdding] = useState(false);
  const [busy, setBusy] = useState<number | null>(null);
  useShortcuts({ F3: () => { if (admin) setAdding(true); } });
  const reload = useLoad(() => listReminders(storeId), (r) => { setReminders(r); setLoaded(true); setError(null); }, { onError: setError });

  const act = (r: Reminder, work: () => Promise<string>) => async () => {
    setBusy(r.id); setError(null); setNotice(null);
    try { setNotice(await work()); await reload(); } catch (e) { setError((e as ApiError).text); } finally { setBusy(null); }
  };

  return (
    <div>
      <Notice kind="error">{error}</Notice>
      <Notice kind="ok">{notice}</Notice>
      <div class="section-head">
        <h2>Recordatorios pendientes</h2>
        {admin && <button type="button" onClick={() => setAdding(true)} aria-keyshortcuts="F3">Nuevo recordatorio <kbd>F3</kbd></button>}
      </div>
      <div class="table-scroll">
        <table class="data" aria-label="Recordatorios">
          <thead><tr><th>Para</th><th>Recordatorio</th><th><span class="visually-hidden">Acciones</span></th></tr></thead>
          <tbody>
            {reminders.map((r) => (
              <tr key={r.id}>
                <td class="nowrap">{formatLocalMoment(r.due_at)}</td>
                <td>{r.title}<div class="muted small">{r.reminder_type}{r.repeat_monthly ? ' · cada mes' : ''}{r.notes ? ` · ${r.notes}` : ''}</div></td>
                <td class="actions">
                  <button type="button" disabled={busy !== null} aria-label={`Marcar cumplido ${r.title}`} onClick={act(r, async () => {
                    const done = await completeReminder(storeId, r.id);
                    return done.status === 'cumplido' ? `"${r.title}" cumplido.` : `"${r.title}" cumplido; el próximo es el ${formatLocalMoment(done.due_at)}.`;
                  })}>Cumplido</button>
                  {admin && <button type="button" class="quiet" disabled={busy !== null} aria-label={`Eliminar ${r.title}`} onClick={act(r, async () => {
                    await deleteReminder(storeId, r.id);
                    return `Recordatorio "${r.title}" eliminado.`;
                  })}>Eliminar</button>}
                </td>
              </tr>
            ))}
            <ListState columns={3} loaded={loaded} count={reminders.length} failed={!!error} onRetry={() => void reload()} empty="No hay recordatorios pendientes." />
          </tbody>
        </table>
      </div>
      {adding && <ReminderForm onClose={() => setAdding(false)} onSaved={(r) => {
        setAdding(false); setNotice(`Recordatorio "${r.title}" para el ${formatLocalMoment(r.due_at)} creado.`); void reload();
      }} />}
    </div>
  );
}

function ReminderForm({ onClose, onSaved }: { onClose: () => void; onSaved: (r: Reminder) => void }) {
  const { storeId } = useStore();
  const [f, setF] = useState({ title: '', reminder_type: REMINDER_TYPES[0]!, due_at: '', notes: '', repeat_monthly: false });
  const [busy, setBusy] = useState(false);
  const { error, fields, fail, clear, setError } = useFormErrors();
  const set = (k: keyof typeof f) => (v: string | boolean) => setF({ ...f, [k]: v });
  const submit = async (e: Event) => {
    e.preventDefault(); clear();
    if (!f.due_at) { setError('Escribe la fecha y la hora del recordatorio.'); return; }
    setBusy(true);
    try {
      onSaved(await createReminder(storeId, {
        title: f.title.trim(), reminder_type: f.reminder_type.trim(), due_at: f.due_at.length === 16 ? `${f.due_at}:00` : f.due_at,
        notes: orNull(f.notes), repeat_monthly: f.repeat_monthly,
      }));
    } catch (err) { fail(err); } finally { setBusy(false); }
  };
  return (
    <Dialog title="Nuevo recordatorio" onClose={onClose}>
      <form onSubmit={submit}>
        <Notice kind="error">{error}</Notice>
        <Field label="Título" name="title" value={f.title} onValue={set('title')} error={fields.title} />
        <div class="row">
          <Field label="Tipo" name="reminder_type" list="reminder-types" value={f.reminder_type} onValue={set('reminder_type')} error={fields.reminder_type} />
          <datalist id="reminder-types">{REMINDER_TYPES.map((t) => <option key={t} value={t} />)}</datalist>
          <Field label="Fecha y hora" name="due_at" type="datetime-local" value={f.due_at} onValue={set('due_at')} error={fields.due_at} />
        </div>
        <Notes name="reminder_notes" value={f.notes} onValue={set('notes')} />
        <Check label="Se repite cada mes" name="reminder_repeat" checked={f.repeat_monthly} onChange={set('repeat_monthly')} />
        <DialogActions onCancel={onClose} submit={busy ? 'Guardando…' : 'Crear recordatorio'} busy={busy} />
      </form>
    </Dialog>
  );
}
