// Payment: cash with the amount handed over, its change and an optional
// breakdown of peso notes and coins; transfer or card; mixed; or credit with
// a customer, a due date and the administrator's code. On success the
// receipt page opens and the basket clears.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import type { CashRegister } from '../../api/cash';
import type { Customer } from '../../api/customers';
import { newIdempotencyKey } from '../../api/client';
import { createSale, receiptUrl, type PaymentMethod, type Sale, type SaleCreate } from '../../api/sales';
import { Denominations, DENOMINATIONS } from '../../components/Denominations';
import { Dialog } from '../../components/Dialog';
import { Field } from '../../components/Field';
import { Money } from '../../components/Money';
import { useFormErrors } from '../../components/useFormErrors';
import { Notice } from '../../components/Notice';
import {
  amountText, type BasketLine, breakdownTotal, changeFor, type Denomination, localToday, quantityText,
} from '../../lib/basket';
import { ZERO, type Micro } from '../../lib/decimal';
import { formatMoney, parseTypedAmount, paymentLabel } from '../../lib/format';
import { useStore } from '../../state';
import { CustomerPicker } from './CustomerPicker';

export type PaidSale = Sale;

const METHODS: { id: PaymentMethod; label: string; key: string }[] = [
  { id: 'cash', label: paymentLabel('cash'), key: '1' },
  { id: 'transfer', label: paymentLabel('transfer'), key: '2' },
  { id: 'card', label: paymentLabel('card'), key: '3' },
  { id: 'mixed', label: paymentLabel('mixed'), key: '4' },
  { id: 'credit', label: paymentLabel('credit'), key: '5' },
];

interface Props {
  /** The preview's total; the sale's answer carries the server's figures. */
  lines: BasketLine[]; total: Micro; typedDiscount: Micro; customerDiscount: Micro; discountReason: string;
  customer: Customer | null; onPickCustomer: (c: Customer | null) => void;
  register: CashRegister | null;
  /** After a stock refusal: the line that lacks stock and what is left, or null. */
  explainShortage: () => Promise<string | null>;
  onPaid: (sale: Sale) => void; onClose: () => void;
}

function inDays(days: number): string {
  const d = new Date();
  d.setDate(d.getDate() + days);
  return localToday(d);
}

export function PaymentDialog(props: Props) {
  const { user, storeId, currency, autoPrint, sellWithoutRegister } = useStore();
  const [method, setMethod] = useState<PaymentMethod>('cash');
  const [tendered, setTendered] = useState('');
  const [counts, setCounts] = useState<Record<string, string>>({});
  const [mixedCash, setMixedCash] = useState('');
  const [dueDate, setDueDate] = useState(inDays(30));
  const [adminCode, setAdminCode] = useState('');
  const [reason, setReason] = useState(props.discountReason);
  const [picking, setPicking] = useState(false);
  const { error, fields, setError, setFields, fail } = useFormErrors();
  const [busy, setBusy] = useState(false);

  const cop = currency.toUpperCase() === 'COP';
  const breakdown: Denomination[] = DENOMINATIONS
    .map((d) => ({ type: d.type, value: d.value, quantity: Number(counts[d.key] || 0) }))
    .filter((d) => Number.isInteger(d.quantity) && d.quantity > 0);
  const fromBreakdown = breakdown.length ? breakdownTotal(breakdown) : null;
  const typedTendered = tendered.trim() ? parseTypedAmount(tendered, currency) : null;
  const mixedCashAmount = parseTypedAmount(mixedCash, currency) ?? ZERO;
  const cashPart = method === 'cash' ? props.total : method === 'mixed' ? mixedCashAmount : ZERO;
  // As the server reads it: cash handed over, else exactly the cash part.
  const tenderedAmount: Micro = fromBreakdown ?? typedTendered ?? cashPart;
  const takesCash = method === 'cash' || method === 'mixed';
  const change = takesCash ? changeFor(tenderedAmount, cashPart) : ZERO;
  const needsRegister = takesCash && !props.register && !sellWithoutRegister;
  const needsReason = props.lines.some((l) => l.discount > ZERO) || props.typedDiscount > ZERO || props.customerDiscount > ZERO;

  const attempt = useRef<{ text: string; key: string } | null>(null);
  const pay = async (e?: Event) => {
    e?.preventDefault();
    if (busy || !user) return;
    setError(null); setFields({});
    if (needsReason && !reason.trim()) { setFields({ discount_reason: 'Indica el motivo del descuento.' }); return; }
    if (method === 'credit') {
      if (!props.customer) { setError('Elige el cliente para la venta a crédito.'); return; }
      if (!/^\d{8}$/.test(adminCode.trim())) { setFields({ admin_code: 'Escribe los 8 dígitos del código.' }); return; }
    }
    if (method === 'mixed' && mixedCashAmount > props.total) { setFields({ cash_received: 'El efectivo supera el total.' }); return; }
    if (change === null) { setError('El efectivo recibido no alcanza para el total.'); return; }
    if (needsRegister) { setError('Abre la caja antes de cobrar en efectivo, o cobra por transferencia, tarjeta o crédito.'); return; }

    // The receipt window is opened now, while the key press or click still
    // counts as the person's action, and pointed at the receipt afterwards.
    const receiptWindow = window.open('', 'tikro-receipt', 'width=420,height=720');
    setBusy(true);
    try {
      const request: SaleCreate = {
        store_id: storeId, user_id: user.id, customer_id: props.customer?.id ?? null,
        cash_register_id: props.register?.id ?? null, payment_method: method,
        credit_due_date: method === 'credit' ? dueDate : null,
        cash_received: method === 'mixed' ? amountText(mixedCashAmount) : '0',
        transfer_received: method === 'mixed' ? amountText(props.total - mixedCashAmount) : '0',
        cash_tendered: method === 'cash' || method === 'mixed' ? amountText(tenderedAmount) : null,
        cash_breakdown: (method === 'cash' || method === 'mixed') && cop ? breakdown : [],
        // The engine gives the customer's own discount and the promotions
        // itself: only what was typed at the counter goes.
        general_discount: amountText(props.typedDiscount),
        discount_reason: needsReason ? reason.trim() : null,
        admin_code: method === 'credit' ? adminCode.trim() : null,
        items: props.lines.map((l) => ({
          product_id: l.product_id, manual_name: l.product_id === null ? l.name : null,
          quantity: quantityText(l.quantity), sale_unit: l.sale_unit,
          unit_price: amountText(l.unit_price), discount_total: amountText(l.discount),
        })),
      };
      // The same sale tried again (after a failure whose answer was lost)
      // goes with the same key, so the server never makes it twice.
      const text = JSON.stringify(request);
      if (attempt.current?.text !== text) attempt.current = { text, key: newIdempotencyKey() };
      const sale = await createSale(request, attempt.current.key);
      attempt.current = null;
      const url = receiptUrl(sale.id, autoPrint);
      if (receiptWindow) receiptWindow.location.href = url; else window.open(url, 'tikro-receipt');
      props.onPaid(sale);
    } catch (err) {
      receiptWindow?.close();
      fail(err);
      if ((err as { detail?: string }).detail === 'insufficient_stock') {
        const why = await props.explainShortage();
        if (why) setError(why);
      }
    } finally {
      setBusy(false);
    }
  };

  // Alt+1…5 choose the method wherever the focus is: the dialog's keys win
  // over the navigation's (Alt+2 would otherwise leave the sale for "Caja").
  const box = useRef<HTMLFormElement>(null);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!e.altKey || e.ctrlKey || e.metaKey) return;
      const m = METHODS.find((x) => x.key === e.key || e.code === `Digit${x.key}`);
      if (!m || !box.current?.isConnected) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      setMethod(m.id);
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, []);
  // A method's fields replace the previous ones: when the focused field went
  // with them, the focus moves to the first field left (or the confirm
  // button), so Enter still confirms. A layout effect: a key typed right
  // after Alt+digit must find the focus in place.
  useLayoutEffect(() => {
    const form = box.current;
    if (!form || form.contains(document.activeElement)) return;
    form.querySelector<HTMLElement>('input:not([disabled]), button[type="submit"]')?.focus();
  }, [method]);

  if (picking) return <CustomerPicker onPick={(c) => { props.onPickCustomer(c); setPicking(false); }} onClose={() => setPicking(false)} />;

  return (
    <Dialog title="Cobrar" onClose={props.onClose} wide>
      <form onSubmit={pay} ref={box}>
        <div class="row" style={{ justifyContent: 'space-between', alignItems: 'center', marginBottom: 'var(--space-4)' }}>
          <span>Total a cobrar</span>
          <span class="big-figure" data-testid="pay-total"><Money value={props.total} /></span>
        </div>
        <div class="pay-methods" role="group" aria-label="Medio de pago">
          {METHODS.map((m) => (
            <button type="button" key={m.id} aria-pressed={method === m.id} onClick={() => setMethod(m.id)} aria-keyshortcuts={`Alt+${m.key}`}>
              {m.label} <kbd>Alt+{m.key}</kbd>
            </button>
          ))}
        </div>
        <Notice kind="error">{error}</Notice>
        {needsRegister && (
          <Notice kind="warn">No hay una caja abierta: para cobrar en efectivo, <a href="#/caja" onClick={props.onClose}>abre la caja</a>. La venta se conserva.</Notice>
        )}

        {(method === 'cash' || method === 'mixed') && (
          <div class="stack">
            {method === 'mixed' && (
              <div class="row">
                <Field label="Parte en efectivo" name="cash_received" inputMode="decimal" value={mixedCash} onValue={setMixedCash} error={fields.cash_received} />
                <div class="field"><span class="field-label">Parte por transferencia</span><span class="big-figure"><Money value={props.total - mixedCashAmount} /></span></div>
              </div>
            )}
            <div class="row">
              <Field label="Efectivo recibido" name="cash_tendered" inputMode="decimal" autoFocus
                value={fromBreakdown !== null ? formatMoney(fromBreakdown, currency) : tendered} disabled={fromBreakdown !== null}
                placeholder={formatMoney(cashPart, currency)} onValue={setTendered} error={fields.cash_tendered} />
              <div class="field">
                <span class="field-label">Cambio</span>
                <span class="big-figure" data-testid="change">{change === null ? 'Falta efectivo' : <Money value={change} />}</span>
              </div>
            </div>
            {cop && (
              <details>
                <summary>Desglose de billetes y monedas (opcional)</summary>
                <div style={{ marginTop: 'var(--space-3)' }}><Denominations counts={counts} onChange={setCounts} /></div>
              </details>
            )}
          </div>
        )}
        {(method === 'transfer' || method === 'card') && (
          <p>{method === 'card' ? 'Cobra con el datáfono y confirma cuando el pago esté aprobado.' : 'Confirma cuando la transferencia haya llegado.'}</p>
        )}
        {method === 'credit' && (
          <div class="stack">
            <div class="row" style={{ alignItems: 'center' }}>
              <span>Cliente: <strong>{props.customer?.full_name ?? 'sin elegir'}</strong>
                {props.customer && <> · debe <Money value={props.customer.credit_balance} /></>}</span>
              <button type="button" class="secondary" onClick={() => setPicking(true)}>Elegir cliente</button>
            </div>
            <div class="row">
              <Field label="Fecha de pago" name="credit_due_date" type="date" value={dueDate} onValue={setDueDate} error={fields.credit_due_date} />
              <Field label="Código del administrador (8 dígitos)" name="admin_code" inputMode="numeric" value={adminCode} onValue={setAdminCode} error={fields.admin_code} />
            </div>
          </div>
        )}
        {needsReason && (
          <Field label="Motivo del descuento" name="discount_reason" value={reason} onValue={setReason} error={fields.discount_reason} maxLength={80} />
        )}
        <div class="dialog-actions">
          <button type="button" class="secondary" onClick={props.onClose}>Cancelar <kbd>Esc</kbd></button>
          <button type="submit" class="big" disabled={busy}>{busy ? 'Registrando…' : 'Confirmar venta'} <kbd>Enter</kbd></button>
        </div>
      </form>
    </Dialog>
  );
}
