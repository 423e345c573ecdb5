// Rounds of an account: a round is put together from bundles and products
// (a click or Enter adds one; − and + change the count) and served at once
// with F9; the stock leaves the shelf when it is served. An administrator
// cancels a served round with a reason. A refused request keeps the dialog
// and what was put together; the same round sent again keeps its request id,
// so the server never serves it twice.
import { useEffect, useRef, useState } from 'preact/hooks';
import type { ApiError } from '../../api/client';
import { newIdempotencyKey } from '../../api/client';
import {
  venueBundles, venueProducts, type Bundle, type Round, type RoundItemInput, type TableAccount, type VenueProduct,
} from '../../api/venue';
import { Dialog } from '../../components/Dialog';
import { Field } from '../../components/Field';
import { Money } from '../../components/Money';
import { Notice } from '../../components/Notice';
import { useLoad } from '../../components/useLoad';
import { formatQuantity } from '../../lib/format';
import { ProductPicks } from './AccountDialogs';

interface DraftItem extends RoundItemInput { name: string }

/** How a bundle's price reads before it is served (a sum is priced by the server). */
function bundlePrice(b: Bundle) {
  if (b.pricing === 'fixed') return <Money value={b.price} />;
  if (b.pricing === 'percentage') return <span class="muted small">suma de productos −{formatQuantity(b.discount ?? '0')} %</span>;
  return <span class="muted small">suma de productos</span>;
}

function unitsText(b: Bundle): string {
  const units = b.components.reduce((n, c) => n + c.quantity, 0);
  return `${units} ${units === 1 ? 'producto' : 'productos'}`;
}

export function RoundDialog({ account, onServe, onClose }: {
  account: TableAccount; onServe: (items: RoundItemInput[], requestId: string) => Promise<void>; onClose: () => void;
}) {
  const [bundles, setBundles] = useState<Bundle[] | null>(null);
  const [q, setQ] = useState('');
  // The answer of a search with the words it answers: a list of earlier
  // words is never what Enter picks from.
  const [answer, setAnswer] = useState<{ q: string; list: VenueProduct[] } | null>(null);
  const [draft, setDraft] = useState<DraftItem[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const search = useRef<HTMLInputElement>(null);
  const attempt = useRef<{ text: string; id: string } | null>(null);
  useLoad(venueBundles, (all) => setBundles(all.filter((b) => b.available)), { onError: setError });
  useLoad(() => { const term = q.trim(); return venueProducts(term).then((list) => ({ q: term, list })); }, setAnswer,
    { deps: [q], delayMs: 200, onError: setError });
  const found = q.trim() && answer?.q === q.trim() ? answer.list : null;

  const put = (kind: DraftItem['kind'], source_id: number, name: string, delta: number) => {
    setDraft((d) => {
      const at = d.findIndex((x) => x.kind === kind && x.source_id === source_id);
      if (at < 0) return delta > 0 ? [...d, { kind, source_id, name, quantity: delta }] : d;
      const quantity = Math.min(d[at].quantity + delta, 10000);
      return quantity <= 0 ? d.filter((_, i) => i !== at) : d.map((x, i) => (i === at ? { ...x, quantity } : x));
    });
  };

  const serve = async () => {
    if (busy || draft.length === 0) return;
    const items = draft.map(({ kind, source_id, quantity }) => ({ kind, source_id, quantity }));
    const text = JSON.stringify(items);
    if (attempt.current?.text !== text) attempt.current = { text, id: newIdempotencyKey() };
    setBusy(true); setError(null);
    try {
      await onServe(items, attempt.current.id);
      attempt.current = null;
      onClose();
    } catch (e) {
      setError((e as ApiError).text);
    } finally { setBusy(false); }
  };

  const latestServe = useRef(serve);
  latestServe.current = serve;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'F9') return;
      e.preventDefault(); e.stopImmediatePropagation();
      void latestServe.current();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, []);

  return (
    <Dialog title={`Ronda para ${account.table_name}`} onClose={onClose} wide>
      <form class="round-form" onSubmit={(e) => {
        e.preventDefault();
        if (found?.[0]) { put('product', found[0].id, found[0].name, 1); setQ(''); search.current?.focus(); }
      }}>
        <Notice kind="error">{error}</Notice>
        {bundles && bundles.length > 0 && (
          <div class="pick-list" role="list" aria-label="Canastas">
            {bundles.map((b) => (
              <div role="listitem" key={b.id}>
                <button type="button" class="secondary pick" onClick={() => put('bundle', b.id, b.name, 1)}>
                  <span>{b.name}</span>
                  <span class="muted small">Canasta · {unitsText(b)}</span>
                  {bundlePrice(b)}
                </button>
              </div>
            ))}
          </div>
        )}
        <Field label="Buscar producto por nombre, SKU o código" name="round_search" value={q} onValue={setQ} inputRef={search}
          autoFocus autoComplete="off" hint="Enter suma el primero de la lista a la ronda" />
        {found && found.length > 0 && (
          <ProductPicks products={found.slice(0, 8)} onPick={(p) => put('product', p.id, p.name, 1)} />
        )}
        {q.trim() && !found && !error && <p class="muted" aria-busy="true">Buscando…</p>}
        {found && found.length === 0 && <p class="muted">Ningún producto por unidad con precio coincide.</p>}

        <h3>En esta ronda</h3>
        {draft.length === 0 ? <p class="muted">Elige canastas o productos.</p> : (
          <table class="data" aria-label="Ronda por servir">
            <tbody>
              {draft.map((d) => (
                <tr key={`${d.kind}${d.source_id}`}>
                  <td>{d.name}{d.kind === 'bundle' && <span class="muted small"> · canasta</span>}</td>
                  <td class="num">
                    <span class="row stepper">
                      <button type="button" class="secondary" onClick={() => put(d.kind, d.source_id, d.name, -1)} aria-label={`Una menos de ${d.name}`}>−</button>
                      <span data-testid="round-quantity">{d.quantity}</span>
                      <button type="button" class="secondary" onClick={() => put(d.kind, d.source_id, d.name, 1)} aria-label={`Una más de ${d.name}`}>+</button>
                    </span>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
        <div class="dialog-actions">
          <button type="button" class="secondary" onClick={onClose}>Cancelar <kbd>Esc</kbd></button>
          <button type="button" disabled={busy || draft.length === 0} onClick={() => void serve()}>
            {busy ? 'Sirviendo…' : 'Servir ronda'} <kbd>F9</kbd>
          </button>
        </div>
      </form>
    </Dialog>
  );
}

export function CancelRoundDialog({ round, onCancel, onClose }: {
  round: Round; onCancel: (reason: string) => Promise<void>; onClose: () => void;
}) {
  const [reason, setReason] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const submit = async (e: Event) => {
    e.preventDefault();
    if (busy) return;
    if (reason.trim().length < 3) { setError('Escribe el motivo (al menos 3 letras).'); return; }
    setBusy(true); setError(null);
    try { await onCancel(reason.trim()); onClose(); } catch (err) { setError((err as ApiError).text); } finally { setBusy(false); }
  };
  return (
    <Dialog title={`Anular la ronda ${round.number}`} onClose={onClose}>
      <form onSubmit={submit}>
        <Notice kind="error">{error}</Notice>
        <p>Lo servido vuelve al inventario y la ronda deja de cobrarse (<Money value={round.total} />).</p>
        <Field label="Motivo" name="round_reason" value={reason} onValue={setReason} maxLength={300} autoFocus />
        <div class="dialog-actions">
          <button type="button" class="secondary" onClick={onClose}>Volver <kbd>Esc</kbd></button>
          <button type="submit" class="danger" disabled={busy}>{busy ? 'Anulando…' : 'Anular ronda'} <kbd>Enter</kbd></button>
        </div>
      </form>
    </Dialog>
  );
}
