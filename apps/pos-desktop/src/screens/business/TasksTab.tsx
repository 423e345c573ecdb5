// Today's tasks for the staff: pending expenses due within five days and
// reminders due within five days, each done with one button.
import { useState } from 'preact/hooks';
import type { ApiError } from '../../api/client';
import { newIdempotencyKey } from '../../api/client';
import { completeExpense, completeReminder, expenseMissions, reminderMissions, type Expense, type Reminder } from '../../api/business';
import { Money } from '../../components/Money';
import { Notice } from '../../components/Notice';
import { useLoad } from '../../components/useLoad';
import { localToday } from '../../lib/basket';
import { formatLocalMoment, shortDate } from '../../lib/format';
import { useStore } from '../../state';
import { ListState } from './forms';

export function TasksTab() {
  const { storeId, user } = useStore();
  const [expenses, setExpenses] = useState<Expense[]>([]);
  const [reminders, setReminders] = useState<Reminder[]>([]);
  const [loaded, setLoaded] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const reload = useLoad(() => Promise.all([expenseMissions(storeId), reminderMissions(storeId)]),
    ([e, r]) => { setExpenses(e); setReminders(r); setLoaded(true); setError(null); }, { onError: setError });
  const today = localToday();

  const act = (key: string, work: () => Promise<string>) => async () => {
    setBusy(key); setError(null); setNotice(null);
    try { setNotice(await work()); await reload(); } catch (e) { setError((e as ApiError).text); } finally { setBusy(null); }
  };

  return (
    <div>
      <Notice kind="error">{error}</Notice>
      <Notice kind="ok">{notice}</Notice>
      <div class="section-head"><h2>Gastos por pagar (próximos 5 días)</h2></div>
      <div class="table-scroll">
        <table class="data" aria-label="Gastos por pagar">
          <thead><tr><th>Vence</th><th>Concepto</th><th class="num">Valor</th><th><span class="visually-hidden">Acciones</span></th></tr></thead>
          <tbody>
            {expenses.map((x) => (
              <tr key={x.id}>
                <td class="nowrap">{shortDate(x.expense_date)}{x.expense_date < today && <span class="badge danger">Vencido</span>}</td>
                <td>{x.concept} <span class="muted small">{x.category}</span></td>
                <td class="num"><Money value={x.amount} /></td>
                <td class="actions">
                  <button type="button" disabled={busy !== null} aria-label={`Pagar ${x.concept}`}
                    onClick={act(`e${x.id}`, async () => {
                      await completeExpense(storeId, x.id, user?.id ?? null, newIdempotencyKey());
                      return `Gasto "${x.concept}" pagado.`;
                    })}>{busy === `e${x.id}` ? 'Pagando…' : 'Pagar'}</button>
                </td>
              </tr>
            ))}
            <ListState columns={4} loaded={loaded} count={expenses.length} empty="No hay gastos por pagar en los próximos días."
              failed={!!error} onRetry={() => void reload()} />
          </tbody>
        </table>
      </div>
      <div class="section-head"><h2>Recordatorios (próximos 5 días)</h2></div>
      <div class="table-scroll">
        <table class="data" aria-label="Recordatorios de los próximos días">
          <thead><tr><th>Para</th><th>Recordatorio</th><th><span class="visually-hidden">Acciones</span></th></tr></thead>
          <tbody>
            {reminders.map((r) => (
              <tr key={r.id}>
                <td class="nowrap">{formatLocalMoment(r.due_at)}{r.due_at.slice(0, 10) < today && <span class="badge danger">Atrasado</span>}</td>
                <td>{r.title} <span class="muted small">{r.reminder_type}{r.repeat_monthly ? ' · cada mes' : ''}</span></td>
                <td class="actions">
                  <button type="button" disabled={busy !== null} aria-label={`Marcar cumplido ${r.title}`}
                    onClick={act(`r${r.id}`, async () => {
                      const done = await completeReminder(storeId, r.id);
                      return done.status === 'cumplido' ? `"${r.title}" cumplido.`
                        : `"${r.title}" cumplido; el próximo es el ${formatLocalMoment(done.due_at)}.`;
                    })}>{busy === `r${r.id}` ? 'Guardando…' : 'Cumplido'}</button>
                </td>
              </tr>
            ))}
            <ListState columns={3} loaded={loaded} count={reminders.length} empty="No hay recordatorios para los próximos días."
              failed={!!error} onRetry={() => void reload()} />
          </tbody>
        </table>
      </div>
    </div>
  );
}
