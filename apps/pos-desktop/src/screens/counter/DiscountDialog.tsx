// The general discount. An operator needs an administrator's current code
// first (action "sales.discount"); the engine itself only checks amounts.
import { useState } from 'preact/hooks';
import { authorizeAdminAction } from '../../api/auth';
import { Dialog, DialogActions } from '../../components/Dialog';
import { Field } from '../../components/Field';
import { useFormErrors } from '../../components/useFormErrors';
import { Notice } from '../../components/Notice';
import { plainText, ZERO, type Micro } from '../../lib/decimal';
import { parseTypedAmount } from '../../lib/format';

interface Props {
  admin: boolean; authorized: boolean; currency: string;
  value: { amount: Micro; reason: string };
  onAuthorized: () => void; onSave: (v: { amount: Micro; reason: string }) => void; onClose: () => void;
}

export function DiscountDialog({ admin, authorized, currency, value, onAuthorized, onSave, onClose }: Props) {
  const [code, setCode] = useState('');
  const [amount, setAmount] = useState(value.amount > ZERO ? plainText(value.amount) : '');
  const [reason, setReason] = useState(value.reason);
  const { error, fields, setError, setFields, fail } = useFormErrors();
  const [busy, setBusy] = useState(false);

  if (!admin && !authorized) {
    const authorize = async (e: Event) => {
      e.preventDefault();
      if (!/^\d{8}$/.test(code.trim())) { setFields({ code: 'Escribe los 8 dígitos del código.' }); return; }
      setBusy(true); setError(null); setFields({});
      try { await authorizeAdminAction('sales.discount', code.trim()); onAuthorized(); }
      catch (err) { fail(err); }
      finally { setBusy(false); }
    };
    return (
      <Dialog title="Autorizar descuento" onClose={onClose}>
        <form onSubmit={authorize}>
          <p>Un administrador debe escribir su código de TIKRO Pulso para permitir descuentos en esta venta.</p>
          <Notice kind="error">{error}</Notice>
          <Field label="Código del administrador (8 dígitos)" name="admin_code" inputMode="numeric" value={code} onValue={setCode} error={fields.code} autoFocus />
          <DialogActions onCancel={onClose} submit="Autorizar" busy={busy} />
        </form>
      </Dialog>
    );
  }

  const save = (e: Event) => {
    e.preventDefault();
    const parsed = amount.trim() === '' ? ZERO : parseTypedAmount(amount, currency);
    if (parsed === null) { setFields({ amount: 'Escribe un valor válido.' }); return; }
    if (parsed > ZERO && !reason.trim()) { setFields({ reason: 'Indica el motivo del descuento.' }); return; }
    onSave({ amount: parsed, reason: reason.trim() });
  };
  return (
    <Dialog title="Descuento general" onClose={onClose}>
      <form onSubmit={save}>
        <p class="muted">Los descuentos por línea se escriben en la canasta. El motivo vale para toda la venta.</p>
        <Field label="Valor del descuento" name="general_discount" inputMode="decimal" value={amount} onValue={setAmount} error={fields.amount} autoFocus />
        <Field label="Motivo" name="discount_reason" value={reason} onValue={setReason} error={fields.reason} maxLength={80} />
        <DialogActions onCancel={onClose} submit="Aplicar" />
      </form>
    </Dialog>
  );
}
