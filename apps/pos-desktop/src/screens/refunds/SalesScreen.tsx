// The store's latest sales, newest first, with what was refunded of each;
// "Devolver" opens the refund of chosen lines.
import { useRef, useState } from 'preact/hooks';
import { salesHistory, type HistorySale } from '../../api/refunds';
import { Field } from '../../components/Field';
import { Money } from '../../components/Money';
import { Notice } from '../../components/Notice';
import { useLoad } from '../../components/useLoad';
import { useShortcuts } from '../../components/useShortcuts';
import { formatDateTime, matchesSearch, paymentLabel, saleNumber } from '../../lib/format';
import { useStore } from '../../state';
import { RefundDialog } from './RefundDialog';

export function refundState(sale: HistorySale): { text: string; kind: 'ok' | 'warn' | 'danger' } | null {
  if (sale.status === 'refunded') return { text: 'Devuelta', kind: 'danger' };
  if (sale.status === 'partially_refunded') return { text: 'Devolución parcial', kind: 'warn' };
  return null;
}

export function SalesScreen() {
  const { storeId } = useStore();
  const [sales, setSales] = useState<HistorySale[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [done, setDone] = useState<string | null>(null);
  const [q, setQ] = useState('');
  const [refunding, setRefunding] = useState<HistorySale | null>(null);
  const search = useRef<HTMLInputElement>(null);
  const reload = useLoad(() => salesHistory(storeId), (s) => { setSales(s); setError(null); }, { onError: setError, deps: [storeId] });
  useShortcuts({ F2: () => search.current?.focus() });

  const shown = (sales ?? []).filter((s) => matchesSearch(q, saleNumber(s.id), String(s.id), s.user_name, ...s.details.map((d) => d.product_name)));
  return (
    <div>
      <div class="screen-head"><h1>Ventas y devoluciones</h1></div>
      <Notice kind="error">{error}</Notice>
      <Notice kind="ok">{done}</Notice>
      <div class="row">
        <Field label="Buscar venta, producto o cajero" name="sales_search" value={q} onValue={setQ} inputRef={search}
          hint="F2 para buscar" autoComplete="off" />
      </div>
      {sales === null && !error && <p class="muted" aria-busy="true">Cargando ventas…</p>}
      {sales && shown.length === 0 && <p class="muted">{sales.length === 0 ? 'Todavía no hay ventas.' : 'Ninguna venta coincide.'}</p>}
      {shown.length > 0 && (
        <div class="table-scroll">
          <table class="data" aria-label="Ventas">
            <thead><tr><th>Venta</th><th class="wide-only">Cajero</th><th>Productos</th><th class="num">Total</th><th /></tr></thead>
            <tbody>
              {shown.map((s) => {
                const state = refundState(s);
                const left = s.status === 'refunded' ? 0 : s.details.filter((d) => !d.refunded).length;
                return (
                  <tr key={s.id}>
                    <td class="code">{saleNumber(s.id)}<div class="muted small">{formatDateTime(s.created_at)} · {paymentLabel(s.payment_method)}</div></td>
                    <td class="wide-only">{s.user_name}</td>
                    <td>{s.details.map((d) => d.product_name).join(', ')}{state && <span class={`badge ${state.kind}`}>{state.text}</span>}</td>
                    <td class="num"><Money value={s.total} /></td>
                    <td class="actions">
                      <button type="button" class="secondary" disabled={left === 0} onClick={() => { setDone(null); setRefunding(s); }}
                        aria-label={`Devolver ${saleNumber(s.id)}`}>Devolver</button>
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        </div>
      )}
      {refunding && (
        <RefundDialog sale={refunding} onClose={() => setRefunding(null)}
          onDone={(text) => { setRefunding(null); setDone(text); void reload(); }} />
      )}
    </div>
  );
}
