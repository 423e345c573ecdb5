// The store's expenses (administrator): paid or pending, optionally
// repeating every month (paying one schedules the next month's), edited
// while pending, deleted with a confirmation.
import { useState } from 'preact/hooks';
import type { ApiError } from '../../api/client';
import { newIdempotencyKey } from '../../api/client';
import {
  completeExpense, createExpense, deleteExpense, listExpenses, listSuppliers, updateExpense, type Expense, type ExpenseStatus, type Supplier,
} from '../../api/business';
import { Dialog, DialogActions } from '../../components/Dialog';
import { Check, Field, SelectField } from '../../components/Field';
import { Money } from '../../components/Money';
import { Notice } from '../../components/Notice';
import { useFormErrors } from '../../components/useFormErrors';
import { useLoad } from '../../components/useLoad';
import { useShortcuts } from '../../components/useShortcuts';
import { localToday } from '../../lib/basket';
import { formatMoney, shortDate } from '../../lib/format';
import { useStore } from '../../state';
import { amountForTyping, ListState, typedAmount } from './forms';

/** Categories offered; any other text may be typed. */
export const EXPENSE_CATEGORIES = ['Arriendo', 'Servicios públicos', 'Nómina', 'Proveedores', 'Transporte', 'Mantenimiento', 'Impuestos', 'Otros'];

type Open = { kind: 'new' } | { kind: 'edit'; x: Expense } | { kind: 'delete'; x: Expense } | null;

export function ExpensesTab() {
  const { storeId, user, currency } = useStore();
  const [expenses, setExpenses] = useState<Expense[]>([]);
  const [suppliers, setSuppliers] = useState<Supplier[]>([]);
  const [loaded, setLoaded] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [open, setOpen] = useState<Open>(null);
  const [busy, setBusy] = useState<number | null>(null);
  useShortcuts({ F3: () => setOpen({ kind: 'new' }) });
  const reload = useLoad(() => Promise.all([listExpenses(storeId), listSuppliers(storeId)]),
    ([x, s]) => { setExpenses(x); setSuppliers(s); setLoaded(true); setError(null); }, { onError: setError });
  const done = (text: string) => { setOpen(null); setNotice(text); void reload(); };
  const supplierName = (id: number | null) => suppliers.find((s) => s.id === id)?.name ?? null;

  const pay = async (x: Expense) => {
    setBusy(x.id); setError(null); setNotice(null);
    try {
      await completeExpense(storeId, x.id, user?.id ?? null, newIdempotencyKey());
      done(x.repeat_monthly ? `Gasto "${x.concept}" pagado; el del próximo mes quedó pendiente.` : `Gasto "${x.concept}" pagado.`);
    } catch (e) { setError((e as ApiError).text); } finally { setBusy(null); }
  };

  return (
    <div>
      <Notice kind="error">{error}</Notice>
      <Notice kind="ok">{notice}</Notice>
      <div class="section-head">
        <h2>Gastos</h2>
        <button type="button" onClick={() => setOpen({ kind: 'new' })} aria-keyshortcuts="F3">Nuevo gasto <kbd>F3</kbd></button>
      </div>
      <div class="table-scroll">
        <table class="data" aria-label="Gastos">
          <thead><tr><th>Fecha</th><th>Concepto</th><th class="num">Valor</th><th>Estado</th><th><span class="visually-hidden">Acciones</span></th></tr></thead>
          <tbody>
            {expenses.map((x) => (
              <tr key={x.id}>
                <td class="nowrap">{shortDate(x.expense_date)}</td>
                <td>{x.concept}<div class="muted small">{x.category}{supplierName(x.supplier_id) ? ` · ${supplierName(x.supplier_id)}` : ''}{x.repeat_monthly ? ' · cada mes' : ''}</div></td>
                <td class="num"><Money value={x.amount} /></td>
                <td><span class={`badge ${x.status === 'pagado' ? 'ok' : 'warn'}`}>{x.status === 'pagado' ? 'Pagado' : 'Pendiente'}</span></td>
                <td class="actions">
                  {x.status === 'pendiente' && <>
                    <button type="button" disabled={busy !== null} onClick={() => void pay(x)} aria-label={`Pagar ${x.concept}`}>{busy === x.id ? 'Pagando…' : 'Pagar'}</button>
                    <button type="button" class="secondary" onClick={() => setOpen({ kind: 'edit', x })} aria-label={`Editar ${x.concept}`}>Editar</button>
                  </>}
                  <button type="button" class="quiet" onClick={() => setOpen({ kind: 'delete', x })} aria-label={`Eliminar ${x.concept}`}>Eliminar</button>
                </td>
              </tr>
            ))}
            <ListState columns={5} loaded={loaded} count={expenses.length} failed={!!error} onRetry={() => void reload()}
              empty="Aún no hay gastos registrados." />
          </tbody>
        </table>
      </div>
      {open?.kind === 'new' && <ExpenseForm suppliers={suppliers} onClose={() => setOpen(null)}
        onSaved={(x) => done(`Gasto "${x.concept}" de ${formatMoney(x.amount, currency)} registrado.`)} />}
      {open?.kind === 'edit' && <ExpenseForm expense={open.x} suppliers={suppliers} onClose={() => setOpen(null)}
        onSaved={(x) => done(`Gasto "${x.concept}" actualizado.`)} />}
      {open?.kind === 'delete' && <DeleteExpense expense={open.x} onClose={() => setOpen(null)}
        onDeleted={(x) => done(`Gasto "${x.concept}" eliminado.`)} />}
    </div>
  );
}

function ExpenseForm({ expense, suppliers, onClose, onSaved }: { expense?: Expense; suppliers: Supplier[]; onClose: () => void; onSaved: (x: Expense) => void }) {
  const { storeId, user, currency } = useStore();
  const [f, setF] = useState({
    concept: expense?.concept ?? '', category: expense?.category ?? EXPENSE_CATEGORIES[0]!,
    amount: expense ? amountForTyping(expense.amount, currency) : '',
    expense_date: expense?.expense_date ?? localToday(), supplier_id: String(expense?.supplier_id ?? ''),
    status: (expense?.status ?? 'pagado') as ExpenseStatus, repeat_monthly: expense?.repeat_monthly ?? false,
  });
  const [busy, setBusy] = useState(false);
  const { error, fields, fail, clear, setError, setFields } = useFormErrors();
  const set = (k: keyof typeof f) => (v: string | boolean) => setF({ ...f, [k]: v });
  const submit = async (e: Event) => {
    e.preventDefault(); clear();
    const amount = typedAmount(f.amount, currency);
    if (amount === null) { setError('Escribe el valor del gasto, por ejemplo 150.000.'); setFields({ amount: 'Valor no válido.' }); return; }
    setBusy(true);
    try {
      const body = { concept: f.concept.trim(), category: f.category.trim(), amount, expense_date: f.expense_date, status: f.status, repeat_monthly: f.repeat_monthly };
      onSaved(expense ? await updateExpense(storeId, expense.id, body)
        : await createExpense(storeId, { ...body, supplier_id: f.supplier_id ? Number(f.supplier_id) : null, user_id: user?.id ?? null }));
    } catch (err) { fail(err); } finally { setBusy(false); }
  };
  return (
    <Dialog title={expense ? `Editar gasto "${expense.concept}"` : 'Nuevo gasto'} onClose={onClose}>
      <form onSubmit={submit}>
        <Notice kind="error">{error}</Notice>
        <Field label="Concepto" name="concept" value={f.concept} onValue={set('concept')} error={fields.concept} />
        <div class="row">
          <Field label="Categoría" name="category" list="expense-categories" value={f.category} onValue={set('category')} error={fields.category} />
          <datalist id="expense-categories">{EXPENSE_CATEGORIES.map((c) => <option key={c} value={c} />)}</datalist>
          <Field label={`Valor (${currency})`} name="amount" inputMode="decimal" value={f.amount} onValue={set('amount')} error={fields.amount} />
        </div>
        <div class="row">
          <Field label={f.status === 'pendiente' ? 'Fecha de vencimiento' : 'Fecha del gasto'} name="expense_date" type="date"
            value={f.expense_date} onValue={set('expense_date')} error={fields.expense_date} />
          <SelectField label="Estado" name="status" value={f.status} onValue={set('status')}>
            <option value="pagado">Pagado</option>
            <option value="pendiente">Pendiente de pago</option>
          </SelectField>
        </div>
        {!expense && (
          <SelectField label="Proveedor (opcional)" name="supplier_id" value={f.supplier_id} onValue={set('supplier_id')}>
            <option value="">Sin proveedor</option>
            {suppliers.map((s) => <option key={s.id} value={String(s.id)}>{s.name}</option>)}
          </SelectField>
        )}
        <Check label="Se repite cada mes" name="repeat_monthly" checked={f.repeat_monthly} onChange={set('repeat_monthly')} />
        <DialogActions onCancel={onClose} submit={busy ? 'Guardando…' : expense ? 'Guardar cambios' : 'Registrar gasto'} busy={busy} />
      </form>
    </Dialog>
  );
}

function DeleteExpense({ expense, onClose, onDeleted }: { expense: Expense; onClose: () => void; onDeleted: (x: Expense) => void }) {
  const { storeId } = useStore();
  const [busy, setBusy] = useState(false);
  const { error, fail } = useFormErrors();
  const submit = async (e: Event) => {
    e.preventDefault(); setBusy(true);
    try { onDeleted(await deleteExpense(storeId, expense.id)); } catch (err) { fail(err); } finally { setBusy(false); }
  };
  return (
    <Dialog title="Eliminar gasto" onClose={onClose}>
      <form onSubmit={submit}>
        <Notice kind="error">{error}</Notice>
        <p>¿Eliminar el gasto "{expense.concept}" de <Money value={expense.amount} /> del {shortDate(expense.expense_date)}? No se puede deshacer.</p>
        <DialogActions onCancel={onClose} submit={busy ? 'Eliminando…' : 'Eliminar gasto'} busy={busy} />
      </form>
    </Dialog>
  );
}
