// Checking out an account: one payment (cash with its change, or transfer)
// or the bill divided equally or by what each person consumed, each person
// paying cash or transfer. A division is previewed by the server before it is
// confirmed, and the confirmation names each share it saw. The total charged
// is the account's quote; the sale goes to the chosen open register. One
// checkout keeps one idempotency key while it is sent again.
import { useEffect, useRef, useState } from 'preact/hooks';
import { newIdempotencyKey, type ApiError } from '../../api/client';
import {
  checkoutAccount, isStaleRefusal, splitPreview,
  type AccountPaymentInput, type SplitCharge, type SplitInput, type SplitPreview, type TableAccount,
} from '../../api/venue';
import { Dialog } from '../../components/Dialog';
import { Field, SelectField } from '../../components/Field';
import { Money } from '../../components/Money';
import { Notice } from '../../components/Notice';
import { amountText, changeFor } from '../../lib/basket';
import { parseDecimal, ZERO, type Micro } from '../../lib/decimal';
import { formatMoney, parseTypedAmount, paymentLabel } from '../../lib/format';
import { useStore } from '../../state';

type Mode = 'single' | 'equal' | 'items';
type Method = 'cash' | 'transfer';
interface Payer { name: string; method: Method; tendered: string; units: Record<string, string> }

const MODES: { id: Mode; label: string }[] = [
  { id: 'single', label: 'Un solo pago' }, { id: 'equal', label: 'Dividir por igual' }, { id: 'items', label: 'Dividir por consumos' },
];
const METHODS: Method[] = ['cash', 'transfer'];
const PREVIEW_DELAY_MS = 250;

const newPayer = (n: number): Payer => ({ name: `Persona ${n}`, method: 'cash', tendered: '', units: {} });

/** The division as the API reads it (without what each person hands over). */
function splitOf(mode: 'equal' | 'items', payers: Payer[], charges: SplitCharge[]): SplitInput {
  return {
    mode,
    people: payers.map((p) => ({
      name: p.name.trim() || 'Persona',
      payment_method: p.method,
      quantities: mode === 'items'
        ? Object.fromEntries(charges.map((c) => [c.key, Number(p.units[c.key] || 0)]).filter(([, n]) => n !== 0))
        : {},
    })),
  };
}

function MethodButtons({ value, onValue, label }: { value: Method; onValue: (m: Method) => void; label: string }) {
  return (
    <div class="pay-methods" role="group" aria-label={label}>
      {METHODS.map((m) => (
        <button type="button" key={m} aria-pressed={value === m} onClick={() => onValue(m)}>{paymentLabel(m)}</button>
      ))}
    </div>
  );
}

export function CheckoutDialog({ account, registers, onPay, onClose }: {
  account: TableAccount; registers: { id: number; name: string }[];
  onPay: (pay: (a: TableAccount) => Promise<TableAccount>) => Promise<TableAccount>; onClose: () => void;
}) {
  const { currency } = useStore();
  const total: Micro = parseDecimal(account.total) ?? ZERO;
  const [mode, setMode] = useState<Mode>('single');
  const [method, setMethod] = useState<Method>('cash');
  const [tendered, setTendered] = useState('');
  const [registerId, setRegisterId] = useState(String(registers[0]?.id ?? ''));
  const [payers, setPayers] = useState<Payer[]>([newPayer(1), newPayer(2)]);
  const [charges, setCharges] = useState<SplitCharge[] | null>(null);
  const [preview, setPreview] = useState<{ key: string; answer: SplitPreview } | null>(null);
  const [previewError, setPreviewError] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const attempt = useRef<{ text: string; key: string } | null>(null);

  const split = mode === 'single' ? null : splitOf(mode, payers, charges ?? []);
  const splitKey = split ? `${account.revision}:${JSON.stringify(split)}` : '';
  const shares = preview && preview.key === splitKey ? preview.answer.people : null;

  // The charges a division can assign, learnt once from an equal preview; by
  // default every unit goes to the first person, who hands some over.
  useEffect(() => {
    if (mode === 'single' || charges) return;
    let live = true;
    splitPreview(account.id, account.revision, splitOf('equal', payers, []))
      .then((answer) => {
        if (!live) return;
        setCharges(answer.items);
        setPayers((ps) => ps.map((p, i) => ({ ...p, units: i === 0 ? Object.fromEntries(answer.items.map((c) => [c.key, String(c.quantity)])) : {} })));
      })
      .catch((e) => { if (live) setPreviewError((e as ApiError).text); });
    return () => { live = false; };
  }, [mode, account.revision]);

  // The preview of the division as typed, read again a moment after each change.
  useEffect(() => {
    if (!split || (mode === 'items' && !charges)) return;
    let live = true;
    const timer = setTimeout(() => {
      splitPreview(account.id, account.revision, split)
        .then((answer) => { if (live) { setPreview({ key: splitKey, answer }); setPreviewError(null); } })
        .catch((e) => { if (live) { setPreview(null); setPreviewError((e as ApiError).text); } });
    }, PREVIEW_DELAY_MS);
    return () => { live = false; clearTimeout(timer); };
  }, [splitKey, charges]);

  const typed = tendered.trim() ? parseTypedAmount(tendered, currency) : null;
  const handed = typed ?? total;
  const change = method === 'cash' ? changeFor(handed, total) : ZERO;
  const shareOf = (i: number): Micro => parseDecimal(shares?.[i]?.amount) ?? ZERO;
  const payerChange = (p: Payer, i: number): Micro | null => {
    if (p.method !== 'cash' || !shares) return ZERO;
    const given = p.tendered.trim() ? parseTypedAmount(p.tendered, currency) : shareOf(i);
    return given === null ? null : changeFor(given, shareOf(i));
  };

  const setPayer = (i: number, change: Partial<Payer>) => setPayers((ps) => ps.map((p, j) => (j === i ? { ...p, ...change } : p)));
  const setUnits = (i: number, key: string, text: string) =>
    setPayers((ps) => ps.map((p, j) => (j === i ? { ...p, units: { ...p.units, [key]: text.replace(/\D/g, '') } } : p)));

  const pay = async (e?: Event) => {
    e?.preventDefault();
    if (busy) return;
    setError(null);
    if (!registerId) { setError('Abre la caja antes de cobrar la cuenta.'); return; }
    if (mode === 'single' && method === 'cash' && (typed === null && tendered.trim() || change === null)) {
      setError('El efectivo recibido no alcanza para el total.'); return;
    }
    if (split && !shares) { setError(previewError ?? 'Espera el reparto de la cuenta antes de confirmar.'); return; }
    if (split && payers.some((p, i) => payerChange(p, i) === null)) {
      setError('El efectivo de alguna persona no alcanza para su parte.'); return;
    }
    const body: AccountPaymentInput = {
      revision: account.revision, cash_register_id: Number(registerId), payment_method: method,
      cash_received: '0', transfer_received: '0',
      cash_tendered: mode === 'single' && method === 'cash' ? amountText(handed) : null,
      expected_total: amountText(total),
      split: split && shares ? {
        ...split,
        people: split.people.map((p, i) => ({
          ...p, expected_amount: shares[i].amount,
          cash_tendered: p.payment_method === 'cash' && payers[i].tendered.trim()
            ? amountText(parseTypedAmount(payers[i].tendered, currency) ?? ZERO) : null,
        })),
      } : null,
    };
    const text = JSON.stringify(body);
    if (attempt.current?.text !== text) attempt.current = { text, key: newIdempotencyKey() };
    const key = attempt.current.key;
    setBusy(true);
    try {
      await onPay((a) => checkoutAccount(a.id, body, key));
      attempt.current = null;
    } catch (err) {
      const failure = err as ApiError;
      // A stale account is shown fresh behind the dialog, with what changed.
      if (isStaleRefusal(failure.detail)) { onClose(); return; }
      setError(failure.text);
    } finally { setBusy(false); }
  };

  return (
    <Dialog title={`Cobrar ${account.table_name}`} onClose={onClose} wide>
      <form onSubmit={pay} class="checkout">
        <div class="row" style={{ justifyContent: 'space-between', alignItems: 'center' }}>
          <span>Total de la cuenta</span>
          <span class="big-figure" data-testid="checkout-total">{formatMoney(total, currency)}</span>
        </div>
        <Notice kind="error">{error}</Notice>
        {registers.length === 0 && (
          <Notice kind="warn">No hay una caja abierta: <a href="#/caja" onClick={onClose}>abre la caja</a> para cobrar. La cuenta sigue abierta.</Notice>
        )}
        {registers.length > 1 && (
          <SelectField label="Caja" name="checkout_register" value={registerId} onValue={setRegisterId}>
            {registers.map((r) => <option key={r.id} value={String(r.id)}>{r.name}</option>)}
          </SelectField>
        )}
        <div class="pay-methods" role="group" aria-label="Forma de cobro">
          {MODES.map((m) => (
            <button type="button" key={m.id} aria-pressed={mode === m.id} onClick={() => setMode(m.id)}>{m.label}</button>
          ))}
        </div>

        {mode === 'single' && (
          <div class="stack">
            <MethodButtons value={method} onValue={setMethod} label="Medio de pago" />
            {method === 'cash' ? (
              <div class="row">
                <Field label="Efectivo recibido" name="checkout_tendered" inputMode="decimal" autoFocus value={tendered}
                  placeholder={formatMoney(total, currency)} onValue={(v) => { setTendered(v); setError(null); }} />
                <div class="field">
                  <span class="field-label">Cambio</span>
                  <span class="big-figure" data-testid="checkout-change">{change === null ? 'Falta efectivo' : formatMoney(change, currency)}</span>
                </div>
              </div>
            ) : <p>Confirma cuando la transferencia haya llegado.</p>}
          </div>
        )}

        {mode !== 'single' && (
          <div class="stack">
            <div class="split-scroll">
              <table class="data split" aria-label="Reparto entre personas">
                <thead>
                  <tr>
                    <th>{mode === 'items' ? 'Consumo' : ''}</th>
                    {payers.map((p, i) => (
                      <th key={i}>
                        <input class="payer-name" aria-label={`Nombre de la persona ${i + 1}`} value={p.name} maxLength={80}
                          onInput={(e) => setPayer(i, { name: (e.currentTarget as HTMLInputElement).value })} />
                      </th>
                    ))}
                  </tr>
                </thead>
                <tbody>
                  {mode === 'items' && charges?.map((c) => (
                    <tr key={c.key}>
                      <td>{c.name}<div class="muted small">{c.quantity} × <Money value={c.unit_price} /></div></td>
                      {payers.map((p, i) => (
                        <td key={i} class="num">
                          <input class="units" inputMode="numeric" aria-label={`${c.name} de ${p.name}`}
                            value={p.units[c.key] ?? ''} placeholder="0" onInput={(e) => setUnits(i, c.key, (e.currentTarget as HTMLInputElement).value)} />
                        </td>
                      ))}
                    </tr>
                  ))}
                  {mode === 'items' && !charges && !previewError && <tr><td colSpan={payers.length + 1} class="muted">Cargando consumos…</td></tr>}
                  <tr>
                    <td>Paga con</td>
                    {payers.map((p, i) => (
                      <td key={i}>
                        <select aria-label={`Medio de pago de ${p.name}`} value={p.method}
                          onChange={(e) => setPayer(i, { method: (e.currentTarget as HTMLSelectElement).value as Method, tendered: '' })}>
                          {METHODS.map((m) => <option key={m} value={m}>{paymentLabel(m)}</option>)}
                        </select>
                      </td>
                    ))}
                  </tr>
                  <tr class="share">
                    <td>Le toca</td>
                    {payers.map((_, i) => (
                      <td key={i} class="num" data-testid="split-share">{shares ? <Money value={shares[i].amount} /> : '…'}</td>
                    ))}
                  </tr>
                  <tr>
                    <td>Entrega</td>
                    {payers.map((p, i) => (
                      <td key={i}>
                        {p.method === 'cash' ? (
                          <input class="units" inputMode="decimal" aria-label={`Efectivo de ${p.name}`} value={p.tendered}
                            placeholder={shares ? formatMoney(shareOf(i), currency) : ''}
                            onInput={(e) => setPayer(i, { tendered: (e.currentTarget as HTMLInputElement).value })} />
                        ) : <span class="muted small">transferencia</span>}
                      </td>
                    ))}
                  </tr>
                  <tr>
                    <td>Cambio</td>
                    {payers.map((p, i) => {
                      const c = payerChange(p, i);
                      return <td key={i} class="num" data-testid="split-change">{!shares ? '…' : c === null ? 'Falta' : formatMoney(c, currency)}</td>;
                    })}
                  </tr>
                </tbody>
              </table>
            </div>
            {previewError && <Notice kind="warn">{previewError}</Notice>}
          </div>
        )}

        <div class="dialog-actions">
          {mode !== 'single' && (
            <div class="split-people">
              <button type="button" class="secondary" disabled={payers.length >= 20}
                onClick={() => setPayers((ps) => [...ps, newPayer(ps.length + 1)])}>Agregar persona</button>
              <button type="button" class="secondary" disabled={payers.length <= 2}
                onClick={() => setPayers((ps) => ps.slice(0, -1))}>Quitar la última</button>
            </div>
          )}
          <button type="button" class="secondary" onClick={onClose}>Cancelar <kbd>Esc</kbd></button>
          <button type="submit" class="big" disabled={busy || !registerId || (mode !== 'single' && !shares)}>
            {busy ? 'Cobrando…' : 'Confirmar cobro'} <kbd>Enter</kbd>
          </button>
        </div>
      </form>
    </Dialog>
  );
}
