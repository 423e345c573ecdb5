// Choose the sale's customer (needed for credit).
import { useState } from 'preact/hooks';
import { listCustomers, type Customer } from '../../api/customers';
import { Dialog } from '../../components/Dialog';
import { useLoad } from '../../components/useLoad';
import { Money } from '../../components/Money';
import { Notice } from '../../components/Notice';
import { useStore } from '../../state';

export function CustomerPicker({ onPick, onClose }: { onPick: (c: Customer | null) => void; onClose: () => void }) {
  const { storeId } = useStore();
  const [q, setQ] = useState('');
  const [list, setList] = useState<Customer[]>([]);
  const [error, setError] = useState<string | null>(null);

  useLoad(() => listCustomers(storeId, q.trim()), (l) => { setList(l); setError(null); }, { deps: [q], delayMs: 200, onError: setError });

  return (
    <Dialog title="Cliente de la venta" onClose={onClose} wide>
      <div class="field">
        <label for="customer-search">Buscar por nombre, documento o teléfono</label>
        <input id="customer-search" value={q} autoFocus onInput={(e) => setQ((e.currentTarget as HTMLInputElement).value)}
          onKeyDown={(e) => { if (e.key === 'Enter' && list[0]) onPick(list[0]); }} />
      </div>
      <Notice kind="error">{error}</Notice>
      <table class="data">
        <thead><tr><th>Cliente</th><th>Documento</th><th>Estado</th><th class="num">Deuda</th><th /></tr></thead>
        <tbody>
          {list.slice(0, 30).map((c) => (
            <tr key={c.id}>
              <td>{c.full_name}</td><td>{c.document_number ?? '—'}</td>
              <td><span class={`badge ${c.status === 'moroso' ? 'danger' : 'ok'}`}>{c.status === 'moroso' ? 'En mora' : 'Al día'}</span></td>
              <td class="num"><Money value={c.credit_balance} /></td>
              <td><button type="button" onClick={() => onPick(c)}>Elegir</button></td>
            </tr>
          ))}
        </tbody>
      </table>
      <div class="dialog-actions">
        <button type="button" class="secondary" onClick={() => onPick(null)}>Sin cliente</button>
        <button type="button" class="secondary" onClick={onClose}>Cerrar <kbd>Esc</kbd></button>
      </div>
    </Dialog>
  );
}
