// What the store owes its suppliers (administrator): each payable with what
// was paid and what is left, instalments paid against it, new payables.
import { useState } from 'preact/hooks';
import { newIdempotencyKey } from '../../api/client';
import { createPayable, listPayables, listSuppliers, payPayable, type Payable, type Supplier } from '../../api/business';
import { Dialog, DialogActions } from '../../components/Dialog';
import { Field, SelectField } from '../../components/Field';
import { Money } from '../../components/Money';
import { Notice } from '../../components/Notice';
import { useFormErrors } from '../../components/useFormErrors';
import { useLoad } from '../../components/useLoad';
import { useShortcuts } from '../../components/useShortcuts';
import { localToday } from '../../lib/basket';
import { formatMoney, shortDate } from '../../lib/format';
import { useStore } from '../../state';
import { amountForTyping, ListState, Notes, orNull, typedAmount } from './forms';

const STATUS: Record<Payable['status'], [string, string]> = {
  pendiente: ['Pendiente', 'warn'], parcial: ['Abonada', 'warn'], pagada: ['Pagada', 'ok'],
};

type Open = { kind: 'new' } | { kind: 'pay'; p: Payable } | null;

export function PayablesTab() {
  const { storeId, currency } = useStore();
  const [payables, setPayables] = useState<Payable[]>([]);
  const [suppliers, setSuppliers] = useState<Supplier[]>([]);
  const [loaded, setLoaded] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [open, setOpen] = useState<Open>(null);
  useShortcuts({ F3: () => setOpen({ kind: 'new' }) });
  const reload = useLoad(() => Promise.all([listPayables(storeId), listSuppliers(storeId)]),
    ([p, s]) => { setPayables(p); setSuppliers(s); setLoaded(true); setError(null); }, { onError: setError });
  const done = (text: string) => { setOpen(null); setNotice(text); void reload(); };

  return (
    <div>
      <Notice kind="error">{error}</Notice>
      <Notice kind="ok">{notice}</Notice>
      <div class="section-head">
        <h2>Cuentas por pagar</h2>
        <button type="button" onClick={() => setOpen({ kind: 'new' })} aria-keyshortcuts="F3" disabled={loaded && suppliers.length === 0}
          title={loaded && suppliers.length === 0 ? 'Primero agrega un proveedor' : undefined}>Nueva cuenta <kbd>F3</kbd></button>
      </div>
      {loaded && suppliers.length === 0 && <Notice kind="info">Para registrar una cuenta por pagar, primero agrega el proveedor en «Proveedores y visitas».</Notice>}
      <div class="table-scroll">
        <table class="data" aria-label="Cuentas por pagar">
          <thead><tr><th>Vence</th><th>Proveedor y concepto</th><th class="num wide-only">Valor</th><th class="num">Saldo</th><th>Estado</th><th><span class="visually-hidden">Acciones</span></th></tr></thead>
          <tbody>
            {payables.map((p) => (
              <tr key={p.id}>
                <td class="nowrap">{shortDate(p.due_date)}</td>
                <td>{p.supplier_name ?? '—'}<div class="muted small">{p.concept}</div></td>
                <td class="num wide-only"><Money value={p.original_amount} /></td>
                <td class="num" data-testid={`pending-${p.id}`}><Money value={p.pending_amount ?? 0} /></td>
                <td><span class={`badge ${STATUS[p.status][1]}`}>{STATUS[p.status][0]}</span></td>
                <td class="actions">
                  {p.status !== 'pagada' && <button type="button" onClick={() => setOpen({ kind: 'pay', p })}
                    aria-label={`Abonar a ${p.concept} de ${p.supplier_name ?? 'proveedor'}`}>Abonar</button>}
                </td>
              </tr>
            ))}
            <ListState columns={6} loaded={loaded} count={payables.length} failed={!!error} onRetry={() => void reload()}
              empty="No hay cuentas por pagar." />
          </tbody>
        </table>
      </div>
      {open?.kind === 'new' && <PayableForm suppliers={suppliers} onClose={() => setOpen(null)}
        onSaved={(p) => done(`Cuenta "${p.concept}" de ${formatMoney(p.original_amount, currency)} registrada.`)} />}
      {open?.kind === 'pay' && <PaymentForm payable={open.p} onClose={() => setOpen(null)}
        onPaid={(status, pending) => done(status === 'pagada' ? `Cuenta "${open.p.concept}" pagada por completo.`
          : `Abono registrado. Queda un saldo de ${formatMoney(pending, currency)}.`)} />}
    </div>
  );
}

function PayableForm({ suppliers, onClose, onSaved }: { suppliers: Supplier[]; onClose: () => void; onSaved: (p: Payable) => void }) {
  const { storeId, currency } = useStore();
  const [f, setF] = useState({ supplier_id: String(suppliers[0]?.id ?? ''), concept: '', amount: '', due_date: '' });
  const [busy, setBusy] = useState(false);
  const { error, fields, fail, clear, setError, setFields } = useFormErrors();
  const set = (k: keyof typeof f) => (v: string) => setF({ ...f, [k]: v });
  const submit = async (e: Event) => {
    e.preventDefault(); clear();
    const amount = typedAmount(f.amount, currency);
    if (amount === null) { setError('Escribe el valor que se debe, por ejemplo 250.000.'); setFields({ original_amount: 'Valor no válido.' }); return; }
    setBusy(true);
    try {
      onSaved(await createPayable(storeId, { supplier_id: Number(f.supplier_id), concept: f.concept.trim(), original_amount: amount, due_date: f.due_date || null }));
    } catch (err) { fail(err); } finally { setBusy(false); }
  };
  return (
    <Dialog title="Nueva cuenta por pagar" onClose={onClose}>
      <form onSubmit={submit}>
        <Notice kind="error">{error}</Notice>
        <SelectField label="Proveedor" name="payable_supplier" value={f.supplier_id} onValue={set('supplier_id')} error={fields.supplier_id}>
          {suppliers.map((s) => <option key={s.id} value={String(s.id)}>{s.name}</option>)}
        </SelectField>
        <Field label="Concepto" name="payable_concept" value={f.concept} onValue={set('concept')} error={fields.concept} />
        <div class="row">
          <Field label={`Valor (${currency})`} name="original_amount" inputMode="decimal" value={f.amount} onValue={set('amount')} error={fields.original_amount} />
          <Field label="Vence (opcional)" name="due_date" type="date" value={f.due_date} onValue={set('due_date')} error={fields.due_date} />
        </div>
        <DialogActions onCancel={onClose} submit={busy ? 'Guardando…' : 'Registrar cuenta'} busy={busy} />
      </form>
    </Dialog>
  );
}

function PaymentForm({ payable, onClose, onPaid }: { payable: Payable; onClose: () => void; onPaid: (status: Payable['status'], pending: Payable['original_amount']) => void }) {
  const { storeId, currency } = useStore();
  const pendingText = formatMoney(payable.pending_amount ?? 0, currency);
  const [amount, setAmount] = useState(amountForTyping(payable.pending_amount ?? 0, currency));
  const [date, setDate] = useState(localToday());
  const [notes, setNotes] = useState('');
  const [busy, setBusy] = useState(false);
  // One key for this payment: a retry after a lost answer pays it once.
  const [key] = useState(newIdempotencyKey);
  const { error, fields, fail, clear, setError, setFields } = useFormErrors();
  const submit = async (e: Event) => {
    e.preventDefault(); clear();
    const value = typedAmount(amount, currency);
    if (value === null) { setError('Escribe el valor del abono.'); setFields({ amount: 'Valor no válido.' }); return; }
    setBusy(true);
    try {
      const paid = await payPayable(storeId, payable.id, { amount: value, payment_date: date, notes: orNull(notes) }, key);
      onPaid(paid.status, paid.pending_amount);
    } catch (err) { fail(err); } finally { setBusy(false); }
  };
  return (
    <Dialog title={`Abonar a ${payable.concept}`} onClose={onClose}>
      <form onSubmit={submit}>
        <Notice kind="error">{error}</Notice>
        <p>{payable.supplier_name} · saldo pendiente <strong>{pendingText}</strong></p>
        <div class="row">
          <Field label={`Valor del abono (${currency})`} name="payment_amount" inputMode="decimal" value={amount} onValue={setAmount} error={fields.amount} />
          <Field label="Fecha del pago" name="payment_date" type="date" value={date} onValue={setDate} error={fields.payment_date} />
        </div>
        <Notes name="payment_notes" value={notes} onValue={setNotes} />
        <DialogActions onCancel={onClose} submit={busy ? 'Guardando…' : 'Registrar abono'} busy={busy} />
      </form>
    </Dialog>
  );
}
