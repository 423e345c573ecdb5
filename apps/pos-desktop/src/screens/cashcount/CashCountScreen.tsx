// The cashiers' counts (arqueos) on the open register: what one cashier
// should hold for their own sales, the cash they count, and the difference
// in colour (green when it matches, red when cash is missing, amber when
// there is more). The administrator counts anyone who sold on the register;
// an operator counts themselves. A count changes nothing in the register.
import { useState } from 'preact/hooks';
import { isAdmin, newIdempotencyKey } from '../../api/client';
import {
  reconciliationPreview, reconciliationUsers, reconciliations, recordReconciliation,
  type Reconciliation, type ReconciliationPreview, type ReconciliationUser,
} from '../../api/cash';
import { DENOMINATIONS, Denominations } from '../../components/Denominations';
import { Field, SelectField } from '../../components/Field';
import { Money } from '../../components/Money';
import { Notice } from '../../components/Notice';
import { useFormErrors } from '../../components/useFormErrors';
import { useLoad } from '../../components/useLoad';
import { ONE, ZERO, parseDecimal, toFixedText, type Micro } from '../../lib/decimal';
import { apiText } from '../../lib/errors';
import { formatDateTime, formatMoney, parseTypedAmount } from '../../lib/format';
import { useStore } from '../../state';
import './cashcount.css';

/** How a difference reads: its colour class and its words. */
export function differenceLook(difference: Micro): { kind: 'even' | 'short' | 'over'; text: string } {
  if (difference === ZERO) return { kind: 'even', text: 'Cuadra' };
  return difference < ZERO ? { kind: 'short', text: 'Falta efectivo' } : { kind: 'over', text: 'Sobra efectivo' };
}

function Difference({ value }: { value: string | Micro }) {
  const { currency } = useStore();
  const micro = typeof value === 'bigint' ? value : parseDecimal(value) ?? ZERO;
  const look = differenceLook(micro);
  return (
    <span class={`difference ${look.kind}`} data-kind={look.kind}>
      {micro > ZERO ? '+' : ''}{formatMoney(micro, currency)} · {look.text}
    </span>
  );
}

export function CashCountScreen() {
  const { user, storeId } = useStore();
  const admin = isAdmin(user);
  const [people, setPeople] = useState<ReconciliationUser[]>([]);
  const [who, setWho] = useState<number>(user?.id ?? 0);
  const [preview, setPreview] = useState<ReconciliationPreview | null>(null);
  const [history, setHistory] = useState<Reconciliation[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [last, setLast] = useState<Reconciliation | null>(null);

  useLoad(() => reconciliationUsers(storeId), setPeople, { onError: setError, deps: [storeId] });
  const reloadPreview = useLoad(() => reconciliationPreview(storeId, who), (p) => { setPreview(p); setError(null); },
    { onError: setError, deps: [storeId, who] });
  const reloadHistory = useLoad(() => reconciliations(storeId), setHistory, { onError: setError, deps: [storeId] });

  // The administrator may count themselves too, even before selling.
  const choices = admin && user && !people.some((p) => p.id === user.id)
    ? [...people, { id: user.id, full_name: user.full_name, username: user.username }] : people;

  return (
    <div>
      <div class="screen-head"><h1>Arqueo de caja</h1></div>
      <Notice kind="error">{error}</Notice>
      {admin && (
        <div class="row" style={{ maxWidth: '520px' }}>
          <SelectField label="Cajero a contar" name="count_user" value={String(who)} onValue={(v) => { setWho(Number(v)); setLast(null); }}>
            {choices.map((p) => <option key={p.id} value={String(p.id)}>{p.full_name}</option>)}
          </SelectField>
        </div>
      )}
      {!preview && !error && <p class="muted" aria-busy="true">Cargando…</p>}
      {preview && !preview.register && <Notice kind="info">{preview.note ?? 'No hay una caja abierta para hacer arqueo.'}</Notice>}
      {preview?.register && (
        <div class="grid-2">
          <Expected preview={preview} />
          <CountForm key={`${who}-${preview.register.id}`} preview={preview} last={last}
            onRecorded={(r) => { setLast(r); void reloadPreview(); void reloadHistory(); }} />
        </div>
      )}
      {history && history.length > 0 && (
        <section class="stack" style={{ marginTop: 'var(--space-5)' }}>
          <h2>Arqueos recientes</h2>
          <div class="table-scroll">
            <table class="data" aria-label="Arqueos recientes">
              <thead><tr><th>Fecha</th><th>Cajero</th><th class="num wide-only">Esperado</th><th class="num wide-only">Contado</th><th class="num">Diferencia</th></tr></thead>
              <tbody>
                {history.map((r) => (
                  <tr key={r.id}>
                    <td>{formatDateTime(r.created_at)}</td>
                    <td>{r.user_name}{r.performed_by_id !== r.user_id && <div class="muted small">contó {r.performed_by_name}</div>}</td>
                    <td class="num wide-only"><Money value={r.expected_cash} /></td>
                    <td class="num wide-only"><Money value={r.counted_cash} /></td>
                    <td class="num"><Difference value={r.difference} /></td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        </section>
      )}
    </div>
  );
}

function Expected({ preview }: { preview: ReconciliationPreview }) {
  const register = preview.register!;
  // The register's base counts for the cashier who opened it; what is left of
  // the expected cash is that cashier's manual cash in and out.
  const base = register.user_id === preview.user_id ? parseDecimal(register.opening_amount) ?? ZERO : ZERO;
  const figure = (text: string) => parseDecimal(text) ?? ZERO;
  const manual = figure(preview.expected_cash) - base - figure(preview.sales_cash) + figure(preview.refunds_cash);
  return (
    <section class="card" aria-label="Efectivo esperado">
      <h2>{preview.user_name} · {preview.register!.name}</h2>
      <table class="data" style={{ boxShadow: 'none' }}>
        <tbody>
          <tr><td>Base de la caja</td><td class="num"><Money value={base} /></td></tr>
          <tr><td>Ventas en efectivo</td><td class="num"><Money value={preview.sales_cash} /></td></tr>
          <tr><td>Ventas por transferencia</td><td class="num"><Money value={preview.sales_transfer} /></td></tr>
          <tr><td>Ventas a crédito</td><td class="num"><Money value={preview.sales_credit} /></td></tr>
          <tr><td>Ventas mixtas</td><td class="num"><Money value={preview.sales_mixed} /></td></tr>
          <tr><td>Devoluciones en efectivo</td><td class="num"><Money value={preview.refunds_cash} /></td></tr>
          {manual !== ZERO && <tr><td>Ingresos menos salidas de efectivo</td><td class="num"><Money value={manual} /></td></tr>}
          <tr><td>Tiquetes</td><td class="num">{preview.tickets_count}</td></tr>
          <tr><td><strong>Efectivo esperado</strong></td><td class="num"><strong data-testid="count-expected"><Money value={preview.expected_cash} /></strong></td></tr>
        </tbody>
      </table>
      {preview.note && <Notice kind="warn">{apiText(preview.note)}</Notice>}
    </section>
  );
}

function CountForm({ preview, last, onRecorded }: { preview: ReconciliationPreview; last: Reconciliation | null; onRecorded: (r: Reconciliation) => void }) {
  const { user, storeId, currency } = useStore();
  const cop = currency.toUpperCase() === 'COP';
  const [counts, setCounts] = useState<Record<string, string>>({});
  const [typed, setTyped] = useState('');
  const [notes, setNotes] = useState('');
  const [key, setKey] = useState(newIdempotencyKey);
  const [busy, setBusy] = useState(false);
  const { error, fields, setError, setFields, fail } = useFormErrors();

  const touched = cop ? Object.values(counts).some((v) => v !== '') : typed.trim() !== '';
  const counted: Micro | null = cop
    ? DENOMINATIONS.reduce((sum, d) => sum + BigInt(d.value) * ONE * BigInt(Number(counts[d.key] || 0)), ZERO)
    : parseTypedAmount(typed || '0', currency);
  const expected = parseDecimal(preview.expected_cash) ?? ZERO;

  const submit = async (e: Event) => {
    e.preventDefault();
    if (counted === null) { setFields({ counted_cash: 'Escribe un valor válido.' }); return; }
    setBusy(true); setError(null); setFields({});
    try {
      const recorded = await recordReconciliation({
        store_id: storeId, cash_register_id: preview.register!.id, user_id: preview.user_id, performed_by_id: user!.id,
        counted_cash: toFixedText(counted, 2), notes: notes.trim() || null,
      }, key);
      setCounts({}); setTyped(''); setNotes(''); setKey(newIdempotencyKey());
      onRecorded(recorded);
    } catch (err) { fail(err); } finally { setBusy(false); }
  };

  return (
    <form class="card" onSubmit={submit} aria-label="Contar efectivo">
      <h2>Efectivo contado</h2>
      <Notice kind="error">{error}</Notice>
      {cop ? <Denominations counts={counts} onChange={setCounts} />
        : <Field label="Efectivo contado" name="counted_cash" inputMode="decimal" value={typed} onValue={setTyped} error={fields.counted_cash} autoFocus />}
      <p class="count-result">Contado <strong data-testid="count-counted">{formatMoney(counted ?? ZERO, currency)}</strong>
        {counted !== null && touched && <> · <Difference value={counted - expected} /></>}</p>
      <Field label="Observaciones (opcional)" name="count_notes" value={notes} onValue={setNotes} />
      {last && !touched && (
        <Notice kind={last.status === 'cuadrado' ? 'ok' : 'warn'}>
          Arqueo de {last.user_name} registrado: contado <Money value={last.counted_cash} />, esperado <Money value={last.expected_cash} />, diferencia <Difference value={last.difference} />.
        </Notice>
      )}
      <button type="submit" disabled={busy}>Registrar arqueo</button>
    </form>
  );
}
