// Opening an account on a free table, and the administrator's "add tables".
import { useState } from 'preact/hooks';
import { createTables, type Billing, type TableKind, type VenueTable } from '../../api/venue';
import { Dialog, DialogActions } from '../../components/Dialog';
import { Field, SelectField } from '../../components/Field';
import { Notice } from '../../components/Notice';
import { useFormErrors } from '../../components/useFormErrors';
import { toFixedText } from '../../lib/decimal';
import { formatMoney, parseTypedAmount } from '../../lib/format';
import { useStore } from '../../state';
import { BILLING_LABELS, KIND_LABELS } from './labels';

export function OpenTableDialog({ table, onOpen, onClose }: { table: VenueTable; onOpen: (label: string) => Promise<void>; onClose: () => void }) {
  const { currency } = useStore();
  const [label, setLabel] = useState('');
  const [busy, setBusy] = useState(false);
  const { error, fields, fail } = useFormErrors();
  const submit = async (e: Event) => {
    e.preventDefault();
    setBusy(true);
    try { await onOpen(label.trim()); } catch (err) { fail(err); } finally { setBusy(false); }
  };
  return (
    <Dialog title={`Abrir ${table.name}`} onClose={onClose}>
      <form onSubmit={submit}>
        <Notice kind="error">{error}</Notice>
        <p class="muted">{KIND_LABELS[table.kind]} · {BILLING_LABELS[table.billing]}
          {table.billing !== 'consumption' && ` · ${formatMoney(table.rate, currency)}`}
          {table.billing === 'time' && '. El tiempo empieza a contar al abrir.'}</p>
        <Field label="Nombre del cliente o grupo (opcional)" name="label" value={label} onValue={setLabel} maxLength={100}
          error={fields.label} autoFocus autoComplete="off" />
        <DialogActions onCancel={onClose} submit="Abrir mesa" busy={busy} />
      </form>
    </Dialog>
  );
}

const BATCH_KINDS: Exclude<TableKind, 'billiards'>[] = ['pool', 'three_cushion', 'free', 'bolirana', 'tejo'];

export function AddTablesDialog({ onAdded, onClose }: { onAdded: () => void; onClose: () => void }) {
  const { currency } = useStore();
  const [kind, setKind] = useState<Exclude<TableKind, 'billiards'>>('pool');
  const [billing, setBilling] = useState<Billing>('time');
  const [rate, setRate] = useState('');
  const [count, setCount] = useState('1');
  const [busy, setBusy] = useState(false);
  const { error, fields, setFields, fail } = useFormErrors();
  const submit = async (e: Event) => {
    e.preventDefault();
    const amount = billing === 'consumption' ? 0n : parseTypedAmount(rate, currency);
    const n = Number(count);
    if (amount === null || (billing !== 'consumption' && amount <= 0n)) { setFields({ rate: 'Escribe una tarifa mayor que cero.' }); return; }
    if (!Number.isInteger(n) || n < 1 || n > 50) { setFields({ count: 'Entre 1 y 50 mesas a la vez.' }); return; }
    setBusy(true);
    try { await createTables({ kind, billing, rate: toFixedText(amount, 2), count: n }); onAdded(); }
    catch (err) { fail(err); } finally { setBusy(false); }
  };
  return (
    <Dialog title="Agregar mesas" onClose={onClose}>
      <form onSubmit={submit}>
        <Notice kind="error">{error}</Notice>
        <p class="muted">Se numeran como «Mesa N» después de la última.</p>
        <div class="row">
          <SelectField label="Tipo" name="kind" value={kind} onValue={(v) => setKind(v as typeof kind)}>
            {BATCH_KINDS.map((k) => <option key={k} value={k}>{KIND_LABELS[k]}</option>)}
          </SelectField>
          <SelectField label="Cobro" name="billing" value={billing} onValue={(v) => setBilling(v as Billing)}>
            <option value="time">Por hora</option>
            <option value="game">Por partida</option>
            <option value="consumption">Solo consumo</option>
          </SelectField>
        </div>
        <div class="row">
          {billing !== 'consumption' && (
            <Field label={billing === 'time' ? 'Tarifa por hora' : 'Tarifa por partida'} name="rate" inputMode="decimal"
              value={rate} onValue={setRate} error={fields.rate} autoFocus />
          )}
          <Field label="Cuántas" name="count" inputMode="numeric" value={count} onValue={(v) => setCount(v.replace(/\D/g, ''))} error={fields.count} />
        </div>
        <DialogActions onCancel={onClose} submit="Agregar" busy={busy} />
      </form>
    </Dialog>
  );
}
