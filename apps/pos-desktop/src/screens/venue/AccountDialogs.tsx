// Dialogs of an open account: add products (search, quantity, Enter adds
// the first match) and move the account to a free table. A refused request
// keeps the dialog and what was typed.
import { useRef, useState } from 'preact/hooks';
import type { ApiError } from '../../api/client';
import { venueProducts, type TableAccount, type VenueProduct, type VenueTable } from '../../api/venue';
import { Dialog } from '../../components/Dialog';
import { Field } from '../../components/Field';
import { Money } from '../../components/Money';
import { Notice } from '../../components/Notice';
import { useLoad } from '../../components/useLoad';
import { formatQuantity } from '../../lib/format';
import { BILLING_LABELS, KIND_LABELS } from './labels';

export function AddProductDialog({ account, onAdd, onClose }: {
  account: TableAccount; onAdd: (productId: number, quantity: number) => Promise<void>; onClose: () => void;
}) {
  const [q, setQ] = useState('');
  const [quantity, setQuantity] = useState('1');
  const [found, setFound] = useState<VenueProduct[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [added, setAdded] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const search = useRef<HTMLInputElement>(null);
  useLoad(() => venueProducts(q.trim()), setFound, { deps: [q], delayMs: 200, onError: setError });

  const add = async (p: VenueProduct) => {
    const n = Number(quantity);
    if (!Number.isInteger(n) || n < 1 || n > 100000) { setError('Escribe una cantidad entera entre 1 y 100.000.'); return; }
    setBusy(true); setError(null); setAdded(null);
    try {
      await onAdd(p.id, n);
      setAdded(`${formatQuantity(String(n))} × ${p.name} agregado a ${account.table_name}.`);
      setQ(''); setQuantity('1');
      search.current?.focus();
    } catch (e) {
      setError((e as ApiError).text);
    } finally { setBusy(false); }
  };

  return (
    <Dialog title={`Agregar producto a ${account.table_name}`} onClose={onClose} wide>
      <form onSubmit={(e) => { e.preventDefault(); if (q.trim() && found?.[0] && !busy) void add(found[0]); }}>
        <Notice kind="error">{error}</Notice>
        <Notice kind="ok">{added}</Notice>
        <div class="row">
          <Field label="Buscar por nombre, SKU o código" name="venue_search" value={q} onValue={setQ} inputRef={search} autoFocus
            hint="Escribe y Enter agrega el primero de la lista" autoComplete="off" />
          <Field label="Cantidad" name="venue_quantity" inputMode="numeric" value={quantity} style={{ maxWidth: '110px' }}
            onValue={(v) => setQuantity(v.replace(/\D/g, ''))} />
        </div>
        {found === null && !error && <p class="muted" aria-busy="true">Buscando…</p>}
        {found && found.length === 0 && <p class="muted">Ningún producto por unidad con precio coincide.</p>}
        {found && found.length > 0 && (
          <ProductPicks products={found} disabled={busy} onPick={(p) => void add(p)} />
        )}
        <div class="dialog-actions">
          <button type="button" class="secondary" onClick={onClose}>Listo <kbd>Esc</kbd></button>
          <button type="submit" disabled={busy || !q.trim() || !found?.[0]}>Agregar {q.trim() && found?.[0] ? found[0].name : 'el primero'} <kbd>Enter</kbd></button>
        </div>
      </form>
    </Dialog>
  );
}

/** Products found by a search, each a button that picks it. */
export function ProductPicks({ products, disabled, onPick }: {
  products: VenueProduct[]; disabled?: boolean; onPick: (p: VenueProduct) => void;
}) {
  return (
    <div class="pick-list" role="list" aria-label="Productos">
      {products.map((p) => (
        <div role="listitem" key={p.id}>
          <button type="button" class="secondary pick" disabled={disabled} onClick={() => onPick(p)}>
            <span>{p.name}</span>
            <span class="muted small">{formatQuantity(String(p.stock), p.unit)} en stock</span>
            <Money value={p.price} />
          </button>
        </div>
      ))}
    </div>
  );
}

export function TransferDialog({ account, tables, onMove, onClose }: {
  account: TableAccount; tables: VenueTable[]; onMove: (destinationId: number) => Promise<void>; onClose: () => void;
}) {
  const free = tables.filter((t) => t.is_active && !t.account && t.id !== account.table_id);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const move = async (t: VenueTable) => {
    setBusy(true); setError(null);
    try { await onMove(t.id); } catch (e) { setError((e as ApiError).text); } finally { setBusy(false); }
  };
  return (
    <Dialog title={`Trasladar la cuenta de ${account.table_name}`} onClose={onClose}>
      <Notice kind="error">{error}</Notice>
      <p class="muted">El uso de {account.table_name} queda cobrado con su tarifa; en la nueva mesa el tiempo empieza de cero.</p>
      {free.length === 0 ? <Notice kind="info">No hay otra mesa libre.</Notice> : (
        <div class="pick-list" role="list" aria-label="Mesas libres">
          {free.map((t) => (
            <div role="listitem" key={t.id}>
              <button type="button" class="secondary pick" disabled={busy} onClick={() => void move(t)}>
                <span>{t.name}</span>
                <span class="muted small">{KIND_LABELS[t.kind]} · {BILLING_LABELS[t.billing]}</span>
                {t.billing !== 'consumption' ? <Money value={t.rate} /> : <span />}
              </button>
            </div>
          ))}
        </div>
      )}
      <div class="dialog-actions">
        <button type="button" class="secondary" onClick={onClose}>Cancelar <kbd>Esc</kbd></button>
      </div>
    </Dialog>
  );
}
