import { useState } from 'preact/hooks';
import { expirationAlerts, type ExpirationAlert } from '../../api/inventory';
import { listProducts, type Product } from '../../api/products';
import { Notice } from '../../components/Notice';
import { useLoad } from '../../components/useLoad';
import { parseDecimal, plainText } from '../../lib/decimal';
import { shortDate } from '../../lib/format';
import { useStore } from '../../state';

export function AlertsTab() {
  const { storeId } = useStore();
  const [days, setDays] = useState(30);
  const [alerts, setAlerts] = useState<ExpirationAlert[]>([]);
  const [products, setProducts] = useState<Product[]>([]);
  const [error, setError] = useState<string | null>(null);
  useLoad(() => listProducts(true), setProducts);
  useLoad(() => expirationAlerts(storeId, days), (a) => { setAlerts(a); setError(null); }, { deps: [days], onError: setError });
  const name = (id: number) => products.find((p) => p.id === id)?.name ?? `Producto ${id}`;
  return (
    <div class="stack">
      <div class="field" style={{ maxWidth: '240px' }}>
        <label for="alert-days">Días hacia adelante</label>
        <input id="alert-days" type="number" min={0} max={365} value={days} onChange={(e) => setDays(Math.min(365, Math.max(0, Number((e.currentTarget as HTMLInputElement).value) || 0)))} />
      </div>
      <Notice kind="error">{error}</Notice>
      <table class="data">
        <thead><tr><th>Producto</th><th>Lote</th><th>Vence</th><th class="num">Cantidad</th><th>Estado</th></tr></thead>
        <tbody>
          {alerts.map((a) => (
            <tr key={`${a.product_id}-${a.expiration_date}-${a.batch_number}`}>
              <td>{name(a.product_id)}</td><td>{a.batch_number || '—'}</td><td>{shortDate(a.expiration_date)}</td><td class="num">{plainText(parseDecimal(a.quantity) ?? 0n)}</td>
              <td><span class={`badge ${a.status === 'expired' ? 'danger' : 'warn'}`}>{a.status === 'expired' ? 'Vencido' : 'Por vencer'}</span></td>
            </tr>
          ))}
          {alerts.length === 0 && !error && <tr><td colSpan={5} class="muted">Sin lotes vencidos ni por vencer.</td></tr>}
        </tbody>
      </table>
    </div>
  );
}
