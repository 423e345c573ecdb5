// The refund of chosen lines of a sale: the lines not refunded yet, the
// reason, an administrator's code, and the amount shown before confirming.
// A refused refund keeps everything typed; the same refund sent again (its
// answer lost) is made once.
import { useState } from 'preact/hooks';
import { newIdempotencyKey } from '../../api/client';
import { refundSale, type HistorySale } from '../../api/refunds';
import { Dialog } from '../../components/Dialog';
import { Check, Field } from '../../components/Field';
import { Money } from '../../components/Money';
import { Notice } from '../../components/Notice';
import { useFormErrors } from '../../components/useFormErrors';
import { parseDecimal, ZERO } from '../../lib/decimal';
import { formatMoney, formatQuantity, saleNumber } from '../../lib/format';
import { useStore } from '../../state';
import './refunds.css';

export function RefundDialog({ sale, onClose, onDone }: { sale: HistorySale; onClose: () => void; onDone: (text: string) => void }) {
  const { currency } = useStore();
  const open = sale.details.filter((d) => !d.refunded);
  const [chosen, setChosen] = useState<Set<number>>(() => new Set(open.length === 1 ? [open[0]!.id] : []));
  const [reason, setReason] = useState('');
  const [code, setCode] = useState('');
  const [key] = useState(newIdempotencyKey);
  const [busy, setBusy] = useState(false);
  const { error, fields, setError, setFields, fail } = useFormErrors();

  const amount = sale.details.filter((d) => chosen.has(d.id)).reduce((sum, d) => sum + (parseDecimal(d.total) ?? ZERO), ZERO);
  const toggle = (id: number, on: boolean) => setChosen((c) => { const n = new Set(c); if (on) n.add(id); else n.delete(id); return n; });

  const submit = async (e: Event) => {
    e.preventDefault();
    const problems: Record<string, string> = {};
    if (chosen.size === 0) problems.detail_ids = 'Elige al menos un producto.';
    if (reason.trim().length < 3) problems.reason = 'Escribe el motivo (al menos 3 caracteres).';
    if (!/^\d{8}$/.test(code)) problems.admin_code = 'El código del administrador tiene 8 dígitos.';
    if (Object.keys(problems).length) { setFields(problems); setError(null); return; }
    setBusy(true); setError(null); setFields({});
    try {
      const refund = await refundSale(sale.id, { reason: reason.trim(), detail_ids: [...chosen].sort((a, b) => a - b), admin_code: code }, key);
      const whole = refund.status === 'refunded';
      onDone(`Devolución de ${saleNumber(sale.id)} registrada por ${formatMoney(refund.amount, currency)}. ${whole ? 'La venta quedó devuelta por completo.' : 'La venta quedó con devolución parcial.'}`);
    } catch (err) {
      fail(err);
      setCode('');  // a code is good for a short while: type a fresh one
    } finally { setBusy(false); }
  };

  return (
    <Dialog title={`Devolver productos de ${saleNumber(sale.id)}`} onClose={onClose} wide>
      <form onSubmit={submit}>
        <Notice kind="error">{error}</Notice>
        <fieldset class="group" aria-label="Productos a devolver">
          <legend>Productos a devolver</legend>
          {fields.detail_ids && <p class="field-error" role="alert">{fields.detail_ids}</p>}
          {sale.details.map((d) => (
            <div class="refund-line" key={d.id}>
              {d.refunded ? (
                <span class="muted">{d.product_name} <span class="badge">Ya devuelto</span></span>
              ) : (
                <Check label={`${d.product_name} · ${formatQuantity(String(d.sold_quantity ?? d.quantity), d.sale_unit)}`} name={`line-${d.id}`}
                  checked={chosen.has(d.id)} onChange={(on) => toggle(d.id, on)} />
              )}
              <Money value={d.total} />
            </div>
          ))}
          {open.length > 1 && (
            <button type="button" class="quiet" onClick={() => setChosen(new Set(open.map((d) => d.id)))}>Elegir todos</button>
          )}
        </fieldset>
        <Field label="Motivo" name="reason" value={reason} onValue={setReason} maxLength={240} error={fields.reason} autoComplete="off" />
        <Field label="Código del administrador (8 dígitos)" name="admin_code" inputMode="numeric" autoComplete="one-time-code"
          value={code} onValue={(v) => setCode(v.replace(/\D/g, '').slice(0, 8))} error={fields.admin_code} />
        <p class="refund-amount">Se devuelven <strong data-testid="refund-amount">{formatMoney(amount, currency)}</strong>
          <span class="muted small"> (valor de las líneas con su descuento; el stock vuelve al inventario)</span></p>
        <div class="dialog-actions">
          <button type="button" class="secondary" onClick={onClose}>Cancelar <kbd>Esc</kbd></button>
          <button type="submit" class="danger" disabled={busy || chosen.size === 0}>Devolver {formatMoney(amount, currency)}</button>
        </div>
      </form>
    </Dialog>
  );
}
