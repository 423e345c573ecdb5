// The cash register: open with a base amount, see its status, record cash
// in and out, close with the counted notes and coins, and read the summary.
import { useEffect, useState } from 'preact/hooks';
import type { ApiError } from '../../api/client';
import {
  addMovement, cashStatus, closeRegister, registerSummary, openRegister,
  type CashClosure, type CashStatus, type CashSummary, type CountEntry,
} from '../../api/cash';
import { DENOMINATIONS, Denominations } from '../../components/Denominations';
import { Field, SelectField } from '../../components/Field';
import { Money } from '../../components/Money';
import { useFormErrors } from '../../components/useFormErrors';
import { Notice } from '../../components/Notice';
import { amountText, breakdownTotal } from '../../lib/basket';
import { ZERO } from '../../lib/decimal';
import { formatDateTime, formatMoney, formatQuantity, parseTypedAmount } from '../../lib/format';
import { useStore } from '../../state';
import { apiText } from '../../lib/errors';

const when = formatDateTime;

export function RegisterScreen() {
  const { user, storeId } = useStore();
  const [status, setStatus] = useState<CashStatus | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [closed, setClosed] = useState<{ closure: CashClosure; summary: CashSummary | null } | null>(null);

  const reload = () => {
    if (!user) return;
    cashStatus(storeId, user.id).then((s) => { setStatus(s); setError(null); }).catch((e: ApiError) => setError(e.text));
  };
  useEffect(reload, []);

  return (
    <div>
      <div class="screen-head"><h1>Caja</h1></div>
      <Notice kind="error">{error}</Notice>
      {closed && <ClosingSummary closure={closed.closure} summary={closed.summary} onDone={() => { setClosed(null); reload(); }} />}
      {!closed && status && !status.register && <OpenForm onOpened={reload} />}
      {!closed && status?.register && (
        <div class="stack">
          <RegisterStatus status={status} />
          <div class="grid-2">
            <MovementForm status={status} onSaved={reload} />
            <CloseForm status={status} onClosed={(closure, summary) => setClosed({ closure, summary })} />
          </div>
        </div>
      )}
    </div>
  );
}

function OpenForm({ onOpened }: { onOpened: () => void }) {
  const { user, storeId, currency } = useStore();
  const [base, setBase] = useState('');
  const [notes, setNotes] = useState('');
  const { error, fields, setFields, fail } = useFormErrors();
  const submit = async (e: Event) => {
    e.preventDefault();
    const amount = parseTypedAmount(base || '0', currency);
    if (amount === null) { setFields({ opening_amount: 'Escribe un valor válido.' }); return; }
    try {
      await openRegister({ store_id: storeId, user_id: user!.id, opening_amount: amountText(amount), observations: notes.trim() || null });
      onOpened();
    } catch (err) { fail(err); }
  };
  return (
    <form class="card" onSubmit={submit} aria-label="Abrir caja" style={{ maxWidth: '520px' }}>
      <h2>Abrir caja</h2>
      <p class="muted">Cuenta el efectivo con el que empiezas el turno.</p>
      <Notice kind="error">{error}</Notice>
      <Field label="Base inicial" name="opening_amount" inputMode="decimal" value={base} onValue={setBase} error={fields.opening_amount} autoFocus />
      <Field label="Observaciones (opcional)" name="observations" value={notes} onValue={setNotes} />
      <button type="submit" class="big">Abrir caja</button>
    </form>
  );
}

function RegisterStatus({ status }: { status: CashStatus }) {
  const r = status.register!;
  return (
    <section class="card" aria-label="Estado de la caja">
      <h2>{r.name} · abierta desde {when(r.opened_at)}</h2>
      <table class="data" style={{ boxShadow: 'none' }}>
        <tbody>
          <tr><td>Base inicial</td><td class="num"><Money value={r.opening_amount} /></td></tr>
          <tr><td>Ventas en efectivo</td><td class="num"><Money value={status.sales_cash} /></td></tr>
          <tr><td>Ventas por transferencia o tarjeta</td><td class="num"><Money value={status.sales_transfer} /></td></tr>
          <tr><td>Ingresos manuales</td><td class="num"><Money value={status.manual_in} /></td></tr>
          <tr><td>Salidas manuales</td><td class="num"><Money value={status.manual_out} /></td></tr>
          <tr><td><strong>Efectivo esperado en caja</strong></td><td class="num"><strong data-testid="expected-total"><Money value={status.expected_total} /></strong></td></tr>
        </tbody>
      </table>
      {status.movements.length > 0 && (
        <>
          <h2 style={{ marginTop: 'var(--space-4)' }}>Movimientos</h2>
          <table class="data">
            <thead><tr><th>Hora</th><th>Tipo</th><th>Motivo</th><th class="num">Valor</th></tr></thead>
            <tbody>
              {status.movements.map((m) => (
                <tr key={m.id}><td>{when(m.created_at)}</td><td>{m.movement_type === 'ingreso' ? 'Ingreso' : 'Salida'}</td><td>{m.reason}</td><td class="num"><Money value={m.amount} /></td></tr>
              ))}
            </tbody>
          </table>
        </>
      )}
    </section>
  );
}

function MovementForm({ status, onSaved }: { status: CashStatus; onSaved: () => void }) {
  const { user, storeId, currency } = useStore();
  const [type, setType] = useState<'ingreso' | 'salida'>('ingreso');
  const [amount, setAmount] = useState('');
  const [reason, setReason] = useState('');
  const { error, fields, setError, setFields, fail } = useFormErrors();
  const submit = async (e: Event) => {
    e.preventDefault();
    const value = parseTypedAmount(amount, currency);
    if (value === null || value <= ZERO) { setFields({ amount: 'Escribe un valor mayor que cero.' }); return; }
    try {
      await addMovement({ store_id: storeId, cash_register_id: status.register!.id, user_id: user!.id, movement_type: type, reason: reason.trim(), amount: amountText(value), observation: null });
      setAmount(''); setReason(''); setFields({}); setError(null); onSaved();
    } catch (err) { fail(err); }
  };
  return (
    <form class="card" onSubmit={submit} aria-label="Ingreso o salida de efectivo">
      <h2>Ingreso o salida de efectivo</h2>
      <Notice kind="error">{error}</Notice>
      <SelectField label="Tipo" name="movement_type" value={type} onValue={(v) => setType(v as 'ingreso' | 'salida')}>
        <option value="ingreso">Ingreso</option>
        <option value="salida">Salida</option>
      </SelectField>
      <Field label="Valor" name="amount" inputMode="decimal" value={amount} onValue={setAmount} error={fields.amount} />
      <Field label="Motivo" name="reason" value={reason} onValue={setReason} error={fields.reason} maxLength={120} />
      <button type="submit">Registrar</button>
    </form>
  );
}

function CloseForm({ status, onClosed }: { status: CashStatus; onClosed: (c: CashClosure, s: CashSummary | null) => void }) {
  const { currency } = useStore();
  const cop = currency.toUpperCase() === 'COP';
  const [counts, setCounts] = useState<Record<string, string>>({});
  const [typed, setTyped] = useState('');
  const [base, setBase] = useState('');
  const { error, fields, setError, setFields, fail } = useFormErrors();
  const [busy, setBusy] = useState(false);

  const entries = DENOMINATIONS.map((d) => ({ ...d, quantity: Number(counts[d.key] || 0) })).filter((d) => d.quantity > 0);
  const counted = cop ? breakdownTotal(entries) : parseTypedAmount(typed || '0', currency) ?? ZERO;

  const submit = async (e: Event) => {
    e.preventDefault();
    const baseAmount = parseTypedAmount(base || '0', currency);
    if (baseAmount === null) { setFields({ base_leave_amount: 'Escribe un valor válido.' }); return; }
    setBusy(true); setError(null); setFields({});
    try {
      const breakdown: CountEntry[] = entries.map((d) => ({ type: d.type, value: String(d.value), quantity: d.quantity, label: d.label }));
      const closure = await closeRegister(status.register!.id, { counted_total: amountText(counted), base_leave_amount: amountText(baseAmount), counted_breakdown: breakdown });
      const summary = await registerSummary(status.register!.id).catch(() => null);
      onClosed(closure, summary);
    } catch (err) { fail(err); }
    finally { setBusy(false); }
  };
  return (
    <form class="card" onSubmit={submit} aria-label="Cerrar caja">
      <h2>Cerrar caja</h2>
      <Notice kind="error">{error}</Notice>
      {cop ? <Denominations counts={counts} onChange={setCounts} />
        : <Field label="Efectivo contado" name="counted_total" inputMode="decimal" value={typed} onValue={setTyped} error={fields.counted_total} />}
      <p style={{ marginTop: 'var(--space-3)' }}>Contado: <strong data-testid="counted-total">{formatMoney(counted, currency)}</strong> · esperado <Money value={status.expected_total} /></p>
      <Field label="Base que queda en caja" name="base_leave_amount" inputMode="decimal" value={base} onValue={setBase} error={fields.base_leave_amount} />
      <button type="submit" class="danger" disabled={busy}>Cerrar caja</button>
    </form>
  );
}

function ClosingSummary({ closure, summary, onDone }: { closure: CashClosure; summary: CashSummary | null; onDone: () => void }) {
  const stats = summary?.statistics;
  return (
    <section class="card stack" aria-label="Resumen del cierre">
      <Notice kind={closure.status === 'cerrada' ? 'ok' : 'warn'}>
        {closure.status === 'cerrada' ? 'Caja cerrada sin diferencias.' : 'Caja cerrada con diferencia.'}
      </Notice>
      <table class="data" style={{ boxShadow: 'none' }}>
        <tbody>
          <tr><td>Esperado</td><td class="num"><Money value={closure.expected_total} /></td></tr>
          <tr><td>Contado</td><td class="num"><Money value={closure.counted_total} /></td></tr>
          <tr><td>Diferencia</td><td class="num" data-testid="closing-difference"><Money value={closure.difference} /></td></tr>
          <tr><td>Base que queda</td><td class="num"><Money value={closure.base_leave_amount} /></td></tr>
          <tr><td>Retiro</td><td class="num"><Money value={closure.withdrawal_amount} /></td></tr>
        </tbody>
      </table>
      {stats && (
        <div class="grid-2">
          <div>
            <h2>Estadísticas</h2>
            <p>Ventas: <Money value={stats.sales_total} /> · netas <Money value={stats.net_sales} /> · devoluciones <Money value={stats.refunds} /></p>
            <p>Tiquetes: {stats.tickets} · promedio <Money value={stats.average_ticket} /> · descuentos <Money value={stats.discounts} /></p>
            <p class="muted">{apiText(stats.profit_note)}</p>
          </div>
          <div>
            <h2>Por categoría</h2>
            <table class="data"><tbody>{stats.categories.map((c) => <tr key={c.name}><td>{apiText(c.name)}</td><td class="num"><Money value={c.total} /></td></tr>)}</tbody></table>
            <h2 style={{ marginTop: 'var(--space-3)' }}>Productos</h2>
            <table class="data"><tbody>{stats.products.slice(0, 10).map((p) => <tr key={`${p.name}-${p.unit}`}><td>{p.name}</td><td class="num">{formatQuantity(p.quantity, p.unit)}</td><td class="num"><Money value={p.total} /></td></tr>)}</tbody></table>
          </div>
        </div>
      )}
      <button type="button" onClick={onDone}>Listo</button>
    </section>
  );
}
