// Customers: search, create and edit, take a payment against their debt,
// and read their history.
import { useRef, useState } from 'preact/hooks';
import { isAdmin } from '../../api/client';
import {
  createCustomer, customerHistory, listCustomers, payDebt, updateCustomer, type Customer, type CustomerHistory,
} from '../../api/customers';
import { Dialog, DialogActions } from '../../components/Dialog';
import { useLoad } from '../../components/useLoad';
import { Check, Field } from '../../components/Field';
import { Money } from '../../components/Money';
import { useFormErrors } from '../../components/useFormErrors';
import { useShortcuts } from '../../components/useShortcuts';
import { Notice } from '../../components/Notice';
import { amountText } from '../../lib/basket';
import { parseDecimal, plainText, ZERO } from '../../lib/decimal';
import { formatMoney, parseTypedAmount, paymentLabel, saleNumber, shortDate } from '../../lib/format';
import { useStore } from '../../state';

type Open = { kind: 'new' } | { kind: 'edit'; c: Customer } | { kind: 'pay'; c: Customer } | { kind: 'history'; c: Customer } | null;

export function CustomersScreen() {
  const { storeId, user, currency } = useStore();
  const [q, setQ] = useState('');
  const [list, setList] = useState<Customer[]>([]);
  const [loaded, setLoaded] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [open, setOpen] = useState<Open>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const search = useRef<HTMLInputElement>(null);
  useShortcuts({ F2: () => { search.current?.focus(); search.current?.select(); }, F3: () => setOpen({ kind: 'new' }) });

  const reload = useLoad(() => listCustomers(storeId, q.trim()), (l) => { setList(l); setLoaded(true); setError(null); },
    { deps: [q], delayMs: 200, onError: setError });
  const done = (text: string) => { setOpen(null); setNotice(text); void reload(); };

  return (
    <div>
      <div class="screen-head">
        <h1>Clientes</h1>
        <button type="button" onClick={() => setOpen({ kind: 'new' })} aria-keyshortcuts="F3">Nuevo cliente <kbd>F3</kbd></button>
      </div>
      <div class="field" style={{ maxWidth: '420px' }}>
        <label for="customers-q">Buscar por nombre, documento o teléfono <kbd>F2</kbd></label>
        <input id="customers-q" ref={search} value={q} autoComplete="off" onInput={(e) => setQ((e.currentTarget as HTMLInputElement).value)} />
      </div>
      <Notice kind="error">{error}</Notice>
      <Notice kind="ok">{notice}</Notice>
      <div class="table-scroll">
      <table class="data">
        <thead><tr><th>Cliente</th><th>Documento</th><th class="wide-only">Teléfono</th><th>Estado</th><th class="num">Deuda</th><th class="wide-only">Vence</th><th><span class="visually-hidden">Acciones</span></th></tr></thead>
        <tbody>
          {list.map((c) => (
            <tr key={c.id}>
              <td>{c.full_name}{c.has_discount && <span class="badge" title={c.discount_reason ?? ''}> {plainText(parseDecimal(c.discount_percentage) ?? ZERO)} %</span>}</td>
              <td>{c.document_number ?? '—'}</td><td class="wide-only">{c.phone ?? '—'}</td>
              <td><span class={`badge ${c.status === 'moroso' ? 'danger' : 'ok'}`}>{c.status === 'moroso' ? 'En mora' : 'Al día'}</span></td>
              <td class="num"><Money value={c.credit_balance} /></td><td class="wide-only">{shortDate(c.credit_due_date)}</td>
              <td class="actions">
                <button type="button" class="secondary" onClick={() => setOpen({ kind: 'pay', c })} aria-label={`Abonar a la deuda de ${c.full_name}`}
                  disabled={(parseDecimal(c.credit_balance) ?? ZERO) <= ZERO}>Abonar</button>
                <button type="button" class="secondary" onClick={() => setOpen({ kind: 'history', c })} aria-label={`Historial de ${c.full_name}`}>Historial</button>
                {isAdmin(user) && <button type="button" class="quiet" onClick={() => setOpen({ kind: 'edit', c })} aria-label={`Editar ${c.full_name}`}>Editar</button>}
              </td>
            </tr>
          ))}
          {list.length === 0 && !error && <tr><td colSpan={7} class="muted">{loaded ? 'No hay clientes que coincidan.' : 'Cargando clientes…'}</td></tr>}
        </tbody>
      </table>
      </div>
      {open?.kind === 'new' && <CustomerForm onClose={() => setOpen(null)} onSaved={(c) => done(`Cliente ${c.full_name} creado.`)} />}
      {open?.kind === 'edit' && <CustomerForm customer={open.c} onClose={() => setOpen(null)} onSaved={(c) => done(`Cliente ${c.full_name} actualizado.`)} />}
      {open?.kind === 'pay' && <PayDebt customer={open.c} onClose={() => setOpen(null)} onSaved={(c) => done(`Abono registrado. ${c.full_name} queda debiendo ${formatMoney(c.credit_balance, currency)}.`)} />}
      {open?.kind === 'history' && <History customer={open.c} onClose={() => setOpen(null)} />}
    </div>
  );
}

function CustomerForm({ customer, onClose, onSaved }: { customer?: Customer; onClose: () => void; onSaved: (c: Customer) => void }) {
  const { storeId } = useStore();
  const [f, setF] = useState({
    full_name: customer?.full_name ?? '', document_number: customer?.document_number ?? '', phone: customer?.phone ?? '',
    email: customer?.email ?? '', address: customer?.address ?? '', notes: customer?.notes ?? '',
    has_discount: customer?.has_discount ?? false, discount_percentage: customer?.discount_percentage ?? '0',
    discount_reason: customer?.discount_reason ?? '', discount_starts_at: customer?.discount_starts_at ?? '',
    discount_ends_at: customer?.discount_ends_at ?? '', discount_min_monthly_sales: String(customer?.discount_min_monthly_sales ?? 0),
  });
  const { error, fields, fail } = useFormErrors();
  const set = (k: keyof typeof f) => (v: string | boolean) => setF({ ...f, [k]: v });
  const orNull = (s: string) => s.trim() || null;
  const submit = async (e: Event) => {
    e.preventDefault();
    try {
      onSaved(customer
        ? await updateCustomer(customer.id, {
          full_name: f.full_name, document_number: orNull(f.document_number), phone: orNull(f.phone), notes: orNull(f.notes),
          has_discount: f.has_discount, discount_percentage: (f.discount_percentage || '0').replace(',', '.'), discount_reason: orNull(f.discount_reason),
          discount_starts_at: f.discount_starts_at || null, discount_ends_at: f.discount_ends_at || null,
          discount_min_monthly_sales: Number(f.discount_min_monthly_sales || 0),
        })
        : await createCustomer({
          store_id: storeId, full_name: f.full_name, document_number: orNull(f.document_number), phone: orNull(f.phone),
          email: orNull(f.email), address: orNull(f.address), notes: orNull(f.notes),
        }));
    } catch (err) { fail(err); }
  };
  return (
    <Dialog title={customer ? 'Editar cliente' : 'Nuevo cliente'} onClose={onClose}>
      <form onSubmit={submit}>
        <Notice kind="error">{error}</Notice>
        <Field label="Nombre completo" name="full_name" value={f.full_name} onValue={set('full_name')} error={fields.full_name} />
        <div class="row">
          <Field label="Documento" name="document_number" value={f.document_number} onValue={set('document_number')} error={fields.document_number} />
          <Field label="Teléfono" name="phone" value={f.phone} onValue={set('phone')} error={fields.phone} />
        </div>
        {!customer && (
          <div class="row">
            <Field label="Correo" name="email" value={f.email} onValue={set('email')} error={fields.email} />
            <Field label="Dirección" name="address" value={f.address} onValue={set('address')} error={fields.address} />
          </div>
        )}
        <Field label="Notas" name="notes" value={f.notes} onValue={set('notes')} />
        {customer && (
          <>
            <Check label="Tiene descuento personal" name="has_discount" checked={f.has_discount} onChange={set('has_discount')} />
            {f.has_discount && (
              <div class="row">
                <Field label="Porcentaje" name="discount_percentage" inputMode="decimal" value={f.discount_percentage} onValue={set('discount_percentage')} error={fields.discount_percentage} />
                <Field label="Motivo" name="discount_reason" value={f.discount_reason} onValue={set('discount_reason')} maxLength={80} />
              </div>
            )}
            {f.has_discount && (
              <div class="row">
                <Field label="Desde" name="discount_starts_at" type="date" value={f.discount_starts_at} onValue={set('discount_starts_at')} error={fields.discount_starts_at} />
                <Field label="Hasta" name="discount_ends_at" type="date" value={f.discount_ends_at} onValue={set('discount_ends_at')} error={fields.discount_ends_at} />
                <Field label="Compras mínimas en el mes" name="discount_min_monthly_sales" inputMode="numeric" value={f.discount_min_monthly_sales}
                  onValue={(v) => set('discount_min_monthly_sales')(v.replace(/\D/g, ''))} error={fields.discount_min_monthly_sales} />
              </div>
            )}
          </>
        )}
        <DialogActions onCancel={onClose} submit="Guardar" />
      </form>
    </Dialog>
  );
}

function PayDebt({ customer, onClose, onSaved }: { customer: Customer; onClose: () => void; onSaved: (c: Customer) => void }) {
  const { currency } = useStore();
  const [amount, setAmount] = useState('');
  const { error, fields, setFields, fail } = useFormErrors();
  const submit = async (e: Event) => {
    e.preventDefault();
    const value = parseTypedAmount(amount, currency);
    if (value === null || value <= ZERO) { setFields({ amount: 'Escribe un valor mayor que cero.' }); return; }
    try { onSaved(await payDebt(customer.id, amountText(value))); }
    catch (err) { fail(err); }
  };
  return (
    <Dialog title={`Abono de ${customer.full_name}`} onClose={onClose}>
      <form onSubmit={submit}>
        <p>Deuda actual: <strong><Money value={customer.credit_balance} /></strong>{customer.credit_due_date ? ` · vence ${shortDate(customer.credit_due_date)}` : ''}</p>
        <Notice kind="error">{error}</Notice>
        <Field label="Valor del abono" name="amount" inputMode="decimal" value={amount} onValue={setAmount} error={fields.amount} autoFocus />
        <DialogActions onCancel={onClose} submit="Registrar abono" />
      </form>
    </Dialog>
  );
}

function History({ customer, onClose }: { customer: Customer; onClose: () => void }) {
  const [h, setH] = useState<CustomerHistory | null>(null);
  const [error, setError] = useState<string | null>(null);
  useLoad(() => customerHistory(customer.id), setH, { onError: setError });
  return (
    <Dialog title={`Historial de ${customer.full_name}`} onClose={onClose} wide>
      <Notice kind="error">{error}</Notice>
      {h && (
        <>
          <p>Total comprado: <strong><Money value={h.total_spent} /></strong> · deuda <Money value={h.pending_balance} /> · última visita {shortDate(h.last_visit)}</p>
          <table class="data">
            <thead><tr><th>Venta</th><th>Fecha</th><th>Pago</th><th class="num">Total</th></tr></thead>
            <tbody>{h.sales.map((s) => (
              <tr key={s.id}><td>{saleNumber(s.id)}</td><td>{shortDate(s.created_at)}</td><td>{paymentLabel(s.payment_method)}</td><td class="num"><Money value={s.total} /></td></tr>
            ))}</tbody>
          </table>
        </>
      )}
      <div class="dialog-actions"><button type="button" class="secondary" onClick={onClose}>Cerrar <kbd>Esc</kbd></button></div>
    </Dialog>
  );
}
