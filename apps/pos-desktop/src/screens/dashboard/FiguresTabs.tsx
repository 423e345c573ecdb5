// The customers' analysis (who spends most, who owes and for how long) and
// the audit view (the store's latest 200 records) with filters of its own.
import { useState } from 'preact/hooks';
import { getAudit, getCustomersAnalysis, type AuditRecord, type CustomerFigures } from '../../api/business';
import { Field, SelectField } from '../../components/Field';
import { Money } from '../../components/Money';
import { Notice } from '../../components/Notice';
import { useLoad } from '../../components/useLoad';
import { parseDecimal } from '../../lib/decimal';
import { formatDateTime, matchesSearch } from '../../lib/format';
import { useStore } from '../../state';

const AGING: Record<CustomerFigures['aging'], string> = {
  al_dia: 'Al día', '30+': 'Más de 30 días', '60+': 'Más de 60 días', '90+': 'Más de 90 días',
};

function Loaded<T>({ list, error, reload, children }: { list: T[] | null; error: string | null; reload: () => Promise<void>; children: (list: T[]) => preact.ComponentChildren }) {
  if (error) {
    return <Notice kind="error">{error} <button type="button" class="secondary" onClick={() => void reload()}>Reintentar</button></Notice>;
  }
  if (!list) return <p class="muted" aria-busy="true">Cargando…</p>;
  return <>{children(list)}</>;
}

/** The audit's action codes as people read them; an unknown one as it came. */
const ACTIONS: Record<string, string> = {
  'cash.open': 'Apertura de caja', 'cash.close': 'Cierre de caja', 'cash.movement': 'Movimiento de caja',
  'cash.drawer_open': 'Cajón abierto', 'cash.reconciliation': 'Arqueo de caja', 'cash.summary': 'Resumen de caja',
  'expense.create': 'Gasto registrado', 'expense.pay': 'Gasto pagado', 'inventory.adjust': 'Ajuste de inventario',
  'inventory.normalize': 'Inventario normalizado', 'loss.create': 'Pérdida registrada', 'personal.crear_usuario': 'Usuario creado',
  'product.create': 'Producto creado', 'product.update': 'Producto modificado', 'product.image': 'Foto de producto',
  'sale.create': 'Venta', 'sale.refund': 'Devolución',
};
const actionText = (code: string) => ACTIONS[code] ?? code;

export function CustomersTab() {
  const { storeId } = useStore();
  const [list, setList] = useState<CustomerFigures[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [owing, setOwing] = useState(false);
  const reload = useLoad(() => getCustomersAnalysis(storeId), (l) => { setList(l); setError(null); }, { onError: setError });
  return (
    <section data-testid="customers-analysis">
      <label class="check"><input type="checkbox" checked={owing} onChange={(e) => setOwing(e.currentTarget.checked)} /> Solo los que deben</label>
      <Loaded list={list} error={error} reload={reload}>
        {(all) => {
          const shown = owing ? all.filter((c) => (parseDecimal(c.balance) ?? 0n) > 0n) : all;
          if (shown.length === 0) return <p class="muted">{owing ? 'Ningún cliente debe nada.' : 'Todavía no hay clientes.'}</p>;
          return (
            <div class="table-scroll">
              <table class="data">
                <thead><tr><th>Cliente</th><th class="num">Total comprado</th><th class="num">Saldo</th><th>Antigüedad de la deuda</th></tr></thead>
                <tbody>
                  {shown.map((c) => (
                    <tr key={c.id}>
                      <td>{c.name}</td>
                      <td class="num"><Money value={c.total_spent} /></td>
                      <td class="num"><Money value={c.balance} /></td>
                      <td><span class={`badge aging-${c.aging === 'al_dia' ? 'ok' : 'late'}`}>{AGING[c.aging] ?? c.aging}</span>
                        {c.overdue_days > 0 && <span class="small muted"> ({c.overdue_days} días vencida)</span>}</td>
                    </tr>
                  ))}
                </tbody>
              </table>
            </div>
          );
        }}
      </Loaded>
    </section>
  );
}

export function AuditTab() {
  const { storeId } = useStore();
  const [list, setList] = useState<AuditRecord[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [text, setText] = useState('');
  const [who, setWho] = useState('');
  const [action, setAction] = useState('');
  const reload = useLoad(() => getAudit(storeId), (l) => { setList(l); setError(null); }, { onError: setError });
  const people = [...new Set((list ?? []).map((r) => r.user_name ?? 'Sistema'))].sort();
  const actions = [...new Set((list ?? []).map((r) => r.action))].sort();
  return (
    <section data-testid="audit">
      <div class="row">
        <Field label="Buscar" name="audit-text" type="search" value={text} onValue={setText} placeholder="Registro, acción o persona" />
        <SelectField label="Persona" name="audit-who" value={who} onValue={setWho}>
          <option value="">Todas</option>
          {people.map((p) => <option key={p} value={p}>{p}</option>)}
        </SelectField>
        <SelectField label="Acción" name="audit-action" value={action} onValue={setAction}>
          <option value="">Todas</option>
          {actions.map((a) => <option key={a} value={a}>{actionText(a)}</option>)}
        </SelectField>
      </div>
      <Loaded list={list} error={error} reload={reload}>
        {(all) => {
          const shown = all.filter((r) => (!who || (r.user_name ?? 'Sistema') === who) && (!action || r.action === action)
            && matchesSearch(text, r.entity_label, actionText(r.action), r.user_name, r.entity_type));
          if (shown.length === 0) return <p class="muted">{all.length === 0 ? 'Todavía no hay registros.' : 'Ningún registro coincide con los filtros.'}</p>;
          return (
            <div class="table-scroll">
              <table class="data">
                <thead><tr><th>Fecha</th><th>Persona</th><th>Acción</th><th>Registro</th></tr></thead>
                <tbody>
                  {shown.map((r) => (
                    <tr key={r.id}>
                      <td class="nowrap">{formatDateTime(r.created_at)}</td>
                      <td>{r.user_name ?? 'Sistema'}</td>
                      <td>{actionText(r.action)}</td>
                      <td>{r.entity_label}</td>
                    </tr>
                  ))}
                </tbody>
              </table>
              {all.length >= 200 && <p class="small muted">Se muestran los 200 registros más recientes.</p>}
            </div>
          );
        }}
      </Loaded>
    </section>
  );
}
