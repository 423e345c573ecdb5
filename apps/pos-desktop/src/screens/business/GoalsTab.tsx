// The monthly sales goal (with this month's progress, read from the owner's
// figures) and the record of losses (administrator).
import { useState } from 'preact/hooks';
import { newIdempotencyKey } from '../../api/client';
import { getDashboard, listLosses, LOSS_REASONS, recordLoss, saveGoal, type Goal, type Loss } from '../../api/business';
import { Dialog, DialogActions } from '../../components/Dialog';
import { Field, SelectField } from '../../components/Field';
import { Money } from '../../components/Money';
import { Notice } from '../../components/Notice';
import { useFormErrors } from '../../components/useFormErrors';
import { useLoad } from '../../components/useLoad';
import { useShortcuts } from '../../components/useShortcuts';
import { localToday } from '../../lib/basket';
import { parseDecimal } from '../../lib/decimal';
import { formatMoney, shortDate } from '../../lib/format';
import { useStore } from '../../state';
import { ListState, Notes, orNull, typedAmount } from './forms';

export function GoalsTab() {
  const { storeId, currency } = useStore();
  const [goal, setGoal] = useState<Goal | null>(null);
  const [month, setMonth] = useState(localToday().slice(0, 7));
  const [target, setTarget] = useState('');
  const [saving, setSaving] = useState(false);
  const goalForm = useFormErrors();
  const [saved, setSaved] = useState<string | null>(null);
  const [losses, setLosses] = useState<Loss[]>([]);
  const [loaded, setLoaded] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [recording, setRecording] = useState(false);
  useShortcuts({ F3: () => setRecording(true) });

  // This month's goal and progress only help: a failure leaves the form as it is.
  const reloadGoal = useLoad(() => getDashboard(storeId, { period: 'monthly', ranking_limit: 1, cash_register_id: null, operator_id: null }),
    (d) => setGoal(d.goal));
  const reloadLosses = useLoad(() => listLosses(storeId), (l) => { setLosses(l); setLoaded(true); setError(null); }, { onError: setError });

  const submitGoal = async (e: Event) => {
    e.preventDefault(); goalForm.clear(); setSaved(null);
    const amount = typedAmount(target, currency);
    if (amount === null) { goalForm.setError('Escribe la meta de ventas del mes, por ejemplo 5.000.000.'); goalForm.setFields({ target_amount: 'Valor no válido.' }); return; }
    setSaving(true);
    try {
      const row = await saveGoal(storeId, month, amount);
      setSaved(`Meta de ${row.period_month} guardada: ${formatMoney(row.target_amount, currency)}.`);
      void reloadGoal();
    } catch (err) { goalForm.fail(err); } finally { setSaving(false); }
  };
  const progress = goal ? Math.max(0, Math.min(100, Number(parseDecimal(goal.progress) ?? 0n) / 1_000_000)) : 0;

  return (
    <div>
      <div class="grid-2">
        <form class="card" aria-label="Meta de ventas" onSubmit={submitGoal}>
          <h2>Meta de ventas del mes</h2>
          {goal ? (
            <div data-testid="goal-progress">
              <div class="goal-figure"><Money value={goal.current} /> <span class="muted small">de <Money value={goal.target_amount} /></span></div>
              <div class="goal-progress" role="progressbar" aria-label={`Avance de la meta de ${goal.period_month}`}
                aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(progress)}><div style={{ width: `${progress}%` }} /></div>
              <p class="muted small">{Math.round(progress)} % de la meta de {goal.period_month}</p>
            </div>
          ) : <p class="muted">Este mes no tiene meta todavía.</p>}
          <Notice kind="error">{goalForm.error}</Notice>
          <Notice kind="ok">{saved}</Notice>
          <div class="row">
            <Field label="Mes" name="period_month" type="month" value={month} onValue={setMonth} error={goalForm.fields.period_month} />
            <Field label={`Meta (${currency})`} name="target_amount" inputMode="decimal" value={target} onValue={setTarget} error={goalForm.fields.target_amount} />
          </div>
          <button type="submit" disabled={saving}>{saving ? 'Guardando…' : 'Guardar meta'}</button>
        </form>
      </div>
      <Notice kind="error">{error}</Notice>
      <Notice kind="ok">{notice}</Notice>
      <div class="section-head">
        <h2>Pérdidas</h2>
        <button type="button" onClick={() => setRecording(true)} aria-keyshortcuts="F3">Registrar pérdida <kbd>F3</kbd></button>
      </div>
      <div class="table-scroll">
        <table class="data" aria-label="Pérdidas">
          <thead><tr><th>Fecha</th><th>Motivo</th><th class="num">Valor</th><th class="wide-only">Notas</th></tr></thead>
          <tbody>
            {losses.map((l) => (
              <tr key={l.id}><td class="nowrap">{shortDate(l.loss_date)}</td><td>{l.reason}</td><td class="num"><Money value={l.amount} /></td><td class="wide-only">{l.notes ?? '—'}</td></tr>
            ))}
            <ListState columns={4} loaded={loaded} count={losses.length} failed={!!error} onRetry={() => void reloadLosses()} empty="No hay pérdidas registradas." />
          </tbody>
        </table>
      </div>
      {recording && <LossForm onClose={() => setRecording(false)} onSaved={(l) => {
        setRecording(false); setNotice(`Pérdida de ${formatMoney(l.amount, currency)} registrada (${l.reason}).`); void reloadLosses();
      }} />}
    </div>
  );
}

function LossForm({ onClose, onSaved }: { onClose: () => void; onSaved: (l: Loss) => void }) {
  const { storeId, user, currency } = useStore();
  const [f, setF] = useState({ reason: LOSS_REASONS[0] as string, amount: '', loss_date: localToday(), notes: '' });
  const [busy, setBusy] = useState(false);
  const [key] = useState(newIdempotencyKey);
  const { error, fields, fail, clear, setError, setFields } = useFormErrors();
  const set = (k: keyof typeof f) => (v: string) => setF({ ...f, [k]: v });
  const submit = async (e: Event) => {
    e.preventDefault(); clear();
    const amount = typedAmount(f.amount, currency);
    if (amount === null) { setError('Escribe el valor de la pérdida.'); setFields({ amount: 'Valor no válido.' }); return; }
    setBusy(true);
    try {
      onSaved(await recordLoss(storeId, { user_id: user?.id ?? null, product_id: null, reason: f.reason, quantity: '0', amount, loss_date: f.loss_date, notes: orNull(f.notes) }, key));
    } catch (err) { fail(err); } finally { setBusy(false); }
  };
  return (
    <Dialog title="Registrar pérdida" onClose={onClose}>
      <form onSubmit={submit}>
        <Notice kind="error">{error}</Notice>
        <SelectField label="Motivo" name="reason" value={f.reason} onValue={set('reason')} error={fields.reason}>
          {LOSS_REASONS.map((r) => <option key={r} value={r}>{r}</option>)}
        </SelectField>
        <div class="row">
          <Field label={`Valor (${currency})`} name="loss_amount" inputMode="decimal" value={f.amount} onValue={set('amount')} error={fields.amount} />
          <Field label="Fecha" name="loss_date" type="date" value={f.loss_date} onValue={set('loss_date')} error={fields.loss_date} />
        </div>
        <Notes name="loss_notes" value={f.notes} onValue={set('notes')} />
        <p class="muted small">Para descontar unidades del stock, registra la salida en «Catálogo y stock».</p>
        <DialogActions onCancel={onClose} submit={busy ? 'Guardando…' : 'Registrar pérdida'} busy={busy} />
      </form>
    </Dialog>
  );
}
