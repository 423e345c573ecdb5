import { useRef, useState } from 'preact/hooks';
import { type ApiError, isAdmin } from '../../api/client';
import {
  adjustStock, allocateLot, correctLot, listLots, listStock, type Lot, type MovementType, type StockRow,
} from '../../api/inventory';
import { listProducts, type Product } from '../../api/products';
import { Dialog, DialogActions } from '../../components/Dialog';
import { useLoad } from '../../components/useLoad';
import { Field, SelectField } from '../../components/Field';
import { useFormErrors } from '../../components/useFormErrors';
import { useShortcuts } from '../../components/useShortcuts';
import { Notice } from '../../components/Notice';
import { parseQuantity, quantityText } from '../../lib/basket';
import { parseDecimal, plainText } from '../../lib/decimal';
import { matchesSearch, shortDate } from '../../lib/format';
import { useStore } from '../../state';

const MOVEMENTS: { id: MovementType; label: string }[] = [
  { id: 'entry', label: 'Entrada' }, { id: 'purchase', label: 'Compra' }, { id: 'return', label: 'Devolución' },
  { id: 'adjustment', label: 'Ajuste (suma)' }, { id: 'exit', label: 'Salida' }, { id: 'waste', label: 'Merma' }, { id: 'sale', label: 'Venta manual' },
];

export function StockTab() {
  const { storeId, user } = useStore();
  const admin = isAdmin(user);
  const [products, setProducts] = useState<Product[]>([]);
  const [stock, setStock] = useState<StockRow[]>([]);
  const [loaded, setLoaded] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [adjusting, setAdjusting] = useState<Product | null>(null);
  const [lotsOf, setLotsOf] = useState<Product | null>(null);
  const [q, setQ] = useState('');
  const search = useRef<HTMLInputElement>(null);
  useShortcuts({ F2: () => { search.current?.focus(); search.current?.select(); } });

  const reload = useLoad(() => Promise.all([listProducts(), listStock(storeId)]),
    ([p, s]) => { setProducts(p); setStock(s); setLoaded(true); setError(null); }, { onError: setError });
  const qty = (id: number) => stock.find((s) => s.product_id === id)?.quantity ?? '0';
  const shown = products.filter((p) => matchesSearch(q, p.name, p.sku, p.barcode));

  return (
    <div class="stack">
      <div class="field" style={{ maxWidth: '420px' }}>
        <label for="stock-q">Buscar por nombre, SKU o código de barras <kbd>F2</kbd></label>
        <input id="stock-q" ref={search} value={q} autoComplete="off" onInput={(e) => setQ((e.currentTarget as HTMLInputElement).value)} />
      </div>
      <Notice kind="error">{error}</Notice>
      <Notice kind="ok">{notice}</Notice>
      <div class="table-scroll">
      <table class="data">
        <thead><tr><th>Producto</th><th>SKU</th><th class="num">Existencias</th><th>Unidad</th><th><span class="visually-hidden">Acciones</span></th></tr></thead>
        <tbody>
          {shown.map((p) => (
            <tr key={p.id}>
              <td>{p.name}</td><td class="code">{p.sku}</td><td class="num">{plainText(parseDecimal(qty(p.id)) ?? 0n)}</td><td>{p.unit}</td>
              <td class="right">
                {admin && <button type="button" class="secondary" onClick={() => setAdjusting(p)} aria-label={`Ajustar existencias de ${p.name}`}>Ajustar</button>}{' '}
                {p.controls_expiration && <button type="button" class="quiet" onClick={() => setLotsOf(p)} aria-label={`Lotes de ${p.name}`}>Lotes</button>}
              </td>
            </tr>
          ))}
          {shown.length === 0 && !error && <tr><td colSpan={5} class="muted">{loaded ? 'No hay productos.' : 'Cargando existencias…'}</td></tr>}
        </tbody>
      </table>
      </div>
      {adjusting && <AdjustDialog product={adjusting} onClose={() => setAdjusting(null)}
        onSaved={(row) => { setAdjusting(null); setNotice(`Existencias de ${adjusting.name}: ${plainText(parseDecimal(row.quantity) ?? 0n)} ${adjusting.unit}.`); void reload(); }} />}
      {lotsOf && <LotsDialog product={lotsOf} admin={admin} onClose={() => { setLotsOf(null); void reload(); }} />}
    </div>
  );
}

function AdjustDialog({ product, onClose, onSaved }: { product: Product; onClose: () => void; onSaved: (r: StockRow) => void }) {
  const { storeId } = useStore();
  const [f, setF] = useState({ movement_type: 'entry', quantity: '', reason: '', expiration_date: '', batch_number: '' });
  const { error, fields, setFields, fail } = useFormErrors();
  const set = (k: keyof typeof f) => (v: string) => setF({ ...f, [k]: v });
  const submit = async (e: Event) => {
    e.preventDefault();
    const q = parseQuantity(f.quantity);
    if (q === null) { setFields({ quantity: 'Escribe una cantidad mayor que cero.' }); return; }
    try {
      onSaved(await adjustStock({
        product_id: product.id, store_id: storeId, quantity: quantityText(q), movement_type: f.movement_type as MovementType,
        reason: f.reason.trim() || null, expiration_date: f.expiration_date || null, batch_number: f.batch_number.trim() || null,
      }));
    } catch (err) { fail(err); }
  };
  return (
    <Dialog title={`Ajustar existencias de ${product.name}`} onClose={onClose}>
      <form onSubmit={submit}>
        <Notice kind="error">{error}</Notice>
        <div class="row">
          <SelectField label="Movimiento" name="movement_type" value={f.movement_type} onValue={set('movement_type')}>
            {MOVEMENTS.map((m) => <option key={m.id} value={m.id}>{m.label}</option>)}
          </SelectField>
          <Field label={`Cantidad (${product.unit})`} name="quantity" inputMode="decimal" value={f.quantity} onValue={set('quantity')} error={fields.quantity} autoFocus />
        </div>
        <Field label="Motivo" name="reason" value={f.reason} onValue={set('reason')} />
        {product.controls_expiration && (
          <div class="row">
            <Field label="Vencimiento del lote" name="expiration_date" type="date" value={f.expiration_date} onValue={set('expiration_date')} error={fields.expiration_date} />
            <Field label="Número de lote" name="batch_number" value={f.batch_number} onValue={set('batch_number')} />
          </div>
        )}
        <DialogActions onCancel={onClose} submit="Guardar" />
      </form>
    </Dialog>
  );
}

function LotsDialog({ product, admin, onClose }: { product: Product; admin: boolean; onClose: () => void }) {
  const { storeId } = useStore();
  const [lots, setLots] = useState<Lot[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [edit, setEdit] = useState<{ id: number; date: string; batch: string } | null>(null);
  const [alloc, setAlloc] = useState({ date: '', batch: '', quantity: '' });
  const reload = useLoad(() => listLots(storeId, product.id), setLots, { onError: setError });
  const run = (action: () => Promise<unknown>) => async (e: Event) => {
    e.preventDefault(); setError(null);
    try { await action(); setEdit(null); await reload(); } catch (err) { setError((err as ApiError).text); }
  };
  return (
    <Dialog title={`Lotes de ${product.name}`} onClose={onClose} wide>
      <Notice kind="error">{error}</Notice>
      <table class="data">
        <thead><tr><th>Vence</th><th>Lote</th><th class="num">Cantidad</th>{admin && <th />}</tr></thead>
        <tbody>{lots.map((l) => (
          <tr key={l.id}>
            {edit?.id === l.id ? (
              <td colSpan={admin ? 4 : 3}>
                <form class="row" onSubmit={run(() => correctLot(l.id, storeId, edit.date, edit.batch.trim() || null))}>
                  <Field label="Vence" name="lot_date" type="date" value={edit.date} onValue={(v) => setEdit({ ...edit, date: v })} />
                  <Field label="Lote" name="lot_batch" value={edit.batch} onValue={(v) => setEdit({ ...edit, batch: v })} />
                  <button type="submit">Guardar</button>
                </form>
              </td>
            ) : (
              <>
                <td>{shortDate(l.expiration_date)}</td><td>{l.batch_number || '—'}</td><td class="num">{plainText(parseDecimal(l.quantity) ?? 0n)}</td>
                {admin && <td class="right"><button type="button" class="quiet" onClick={() => setEdit({ id: l.id, date: l.expiration_date, batch: l.batch_number })}>Corregir</button></td>}
              </>
            )}
          </tr>
        ))}</tbody>
      </table>
      {admin && (
        <form onSubmit={run(async () => {
          const q = parseQuantity(alloc.quantity);
          if (q === null || !alloc.date) throw Object.assign(new Error(), { text: 'Indica la fecha y una cantidad mayor que cero.' });
          await allocateLot({ product_id: product.id, store_id: storeId, expiration_date: alloc.date, batch_number: alloc.batch.trim() || null, quantity: quantityText(q) });
          setAlloc({ date: '', batch: '', quantity: '' });
        })}>
          <h2 style={{ marginTop: 'var(--space-4)' }}>Asignar existencias sin lote</h2>
          <div class="row">
            <Field label="Vence" name="alloc_date" type="date" value={alloc.date} onValue={(v) => setAlloc({ ...alloc, date: v })} />
            <Field label="Lote" name="alloc_batch" value={alloc.batch} onValue={(v) => setAlloc({ ...alloc, batch: v })} />
            <Field label="Cantidad" name="alloc_quantity" inputMode="decimal" value={alloc.quantity} onValue={(v) => setAlloc({ ...alloc, quantity: v })} />
            <button type="submit">Asignar</button>
          </div>
        </form>
      )}
      <div class="dialog-actions"><button type="button" class="secondary" onClick={onClose}>Cerrar <kbd>Esc</kbd></button></div>
    </Dialog>
  );
}
