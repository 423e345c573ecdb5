// The owner's figures: the dashboard of a period (sales, tickets, profit,
// cash and debts as large numbers; sales per day as bars; the products that
// sell most and the ones that do not move; alerts, the month's goal and the
// business's health), the downloads for the accountant, the customers'
// analysis and the audit view. For the store's administrator only.
import { useRef, useState } from 'preact/hooks';
import {
  ACCOUNTING_CSV_NAME, DASHBOARD_PERIODS, accountingCsv, getDashboard,
  type Dashboard, type DashboardFilters, type FigureMessage, type RotationItem,
} from '../../api/business';
import { SelectField } from '../../components/Field';
import { Money } from '../../components/Money';
import { Notice } from '../../components/Notice';
import { useLoad } from '../../components/useLoad';
import { formatMoney, formatQuantity, paymentLabel } from '../../lib/format';
import { useStore } from '../../state';
import { BarChart } from './BarChart';
import { barLabel } from './bars';
import { AuditTab, CustomersTab } from './FiguresTabs';
import { ReportDownload, saveFile } from './downloads';
import './dashboard.css';

const TABS = [['summary', 'Resumen'], ['customers', 'Clientes'], ['audit', 'Auditoría']] as const;
type Tab = (typeof TABS)[number][0];

const WEEKDAYS = ['domingo', 'lunes', 'martes', 'miércoles', 'jueves', 'viernes', 'sábado'];
const LEVEL_KIND: Record<string, 'error' | 'warn' | 'info'> = { critical: 'error', warning: 'warn', info: 'info' };
const HEALTH_KIND: Record<string, 'ok' | 'warn' | 'error'> = { Excelente: 'ok', Atencion: 'warn', Riesgo: 'error' };
const HEALTH_TEXT: Record<string, string> = { Excelente: 'Excelente', Atencion: 'Atención', Riesgo: 'Riesgo' };

function chartTitle(period: string): string {
  if (period === 'monthly') return 'Ventas del mes';
  if (period === 'annual') return 'Ventas del año';
  if (period === 'weekly') return 'Ventas de la semana';
  return 'Ventas por día';
}

export function DashboardScreen() {
  const [tab, setTab] = useState<Tab>('summary');
  return (
    <div class="dashboard">
      <div class="screen-head"><h1>Tablero</h1></div>
      <div class="tabs" role="tablist" aria-label="Secciones del tablero">
        {TABS.map(([id, label]) => (
          <button type="button" role="tab" key={id} aria-selected={tab === id} onClick={() => setTab(id)}>{label}</button>
        ))}
      </div>
      {tab === 'summary' && <SummaryTab />}
      {tab === 'customers' && <CustomersTab />}
      {tab === 'audit' && <AuditTab />}
    </div>
  );
}

function SummaryTab() {
  const { storeId, currency } = useStore();
  const [filters, setFilters] = useState<DashboardFilters>({ period: 'daily', ranking_limit: 5, cash_register_id: null, operator_id: null });
  const [data, setData] = useState<Dashboard | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(true);
  const [downloadError, setDownloadError] = useState<string | null>(null);
  // Filters changed quickly: only the answer of the last request is shown.
  const asked = useRef(0);
  const reload = useLoad(
    () => {
      const n = ++asked.current;
      setLoading(true);
      return getDashboard(storeId, filters).then((d) => ({ n, d })).finally(() => { if (n === asked.current) setLoading(false); });
    },
    ({ n, d }) => { if (n === asked.current) { setData(d); setError(null); } },
    { deps: [storeId, filters.period, filters.ranking_limit, filters.cash_register_id, filters.operator_id], onError: setError },
  );
  const change = (patch: Partial<DashboardFilters>) => setFilters((f) => ({ ...f, ...patch }));
  const idOf = (value: string) => (value ? Number(value) : null);

  const downloadCsv = async () => {
    setDownloadError(null);
    try { saveFile(await accountingCsv(storeId), ACCOUNTING_CSV_NAME); } catch (e) { setDownloadError((e as Error).message); }
  };

  const s = data?.summary;
  return (
    <section aria-busy={loading}>
      <div class="row dash-filters">
        <SelectField label="Periodo" name="dash-period" value={filters.period} onValue={(v) => change({ period: v as DashboardFilters['period'] })}>
          {DASHBOARD_PERIODS.map(([id, label]) => <option key={id} value={id}>{label}</option>)}
        </SelectField>
        <SelectField label="Caja" name="dash-register" value={String(filters.cash_register_id ?? '')} onValue={(v) => change({ cash_register_id: idOf(v) })}>
          <option value="">Todas las cajas</option>
          {data?.filters.cash_registers.map((r) => <option key={r.id} value={r.id}>{r.name}</option>)}
        </SelectField>
        <SelectField label="Vendedor" name="dash-operator" value={String(filters.operator_id ?? '')} onValue={(v) => change({ operator_id: idOf(v) })}>
          <option value="">Todos los vendedores</option>
          {data?.filters.operators.map((o) => <option key={o.id} value={o.id}>{o.name}</option>)}
        </SelectField>
        <SelectField label="Productos por lista" name="dash-limit" value={String(filters.ranking_limit)} onValue={(v) => change({ ranking_limit: Number(v) })}>
          {[5, 10, 20, 50].map((n) => <option key={n} value={n}>{n}</option>)}
        </SelectField>
      </div>
      <div class="row dash-downloads">
        <button type="button" class="secondary" onClick={() => void downloadCsv()}>Descargar CSV contable</button>
        <ReportDownload storeId={storeId} onError={setDownloadError} />
      </div>
      <Notice kind="error">{downloadError}</Notice>
      <Notice kind="error">
        {error && <>{error} <button type="button" class="secondary" onClick={() => void reload()}>Reintentar</button></>}
      </Notice>
      {!data && !error && <p class="muted">Cargando las cifras…</p>}
      {data && s && (
        <div class="stack">
          <div class="figures" data-testid="figures">
            <Figure label="Ventas del periodo" testId="figure-income"><Money value={s.income} /></Figure>
            <Figure label="Tickets">{s.transactions}</Figure>
            <Figure label="Ticket promedio"><Money value={s.ticket_average} /></Figure>
            <Figure label="Productos vendidos">{formatQuantity(String(s.products_sold))}</Figure>
            <Figure label="Gastos"><Money value={s.expenses} /></Figure>
            <Figure label="Utilidad" negative={String(s.profit).startsWith('-')}><Money value={s.profit} /></Figure>
            <Figure label="Efectivo en caja"><Money value={s.current_cash} /></Figure>
            <Figure label="Por cobrar (fiado)"><Money value={s.receivables} /></Figure>
            <Figure label="Por pagar a proveedores"><Money value={s.payables} /></Figure>
            <Figure label="Ventas del mes"><Money value={s.sales_month} /></Figure>
          </div>

          <div class="dash-grid">
            <div class="card">
              <BarChart
                title={chartTitle(filters.period)} testId="sales-chart"
                bars={[...data.sales_reports].reverse().map((r) => ({
                  label: barLabel(r.label), value: r.total,
                  shown: `${formatMoney(r.total, currency)} en ${r.tickets} ${r.tickets === 1 ? 'ticket' : 'tickets'}`,
                }))}
              />
              <p class="small muted" data-testid="best-moment">
                {data.best_hour === null ? 'Aún no hay ventas en este periodo.'
                  : `Mejor hora: ${data.best_hour}:00 · Mejor día: ${WEEKDAYS[Number(data.best_day)] ?? '—'}`}
              </p>
              {data.payments.length > 0 && (
                <table class="data compact">
                  <caption>Por forma de pago</caption>
                  <tbody>
                    {data.payments.map((p) => (
                      <tr key={p.method}><td>{paymentLabel(p.method)}</td><td class="num">{p.tickets}</td><td class="num"><Money value={p.total} /></td></tr>
                    ))}
                  </tbody>
                </table>
              )}
            </div>
            <div class="card stack">
              <GoalCard data={data} />
              <div>
                <h2>Salud del negocio</h2>
                <Notice kind={HEALTH_KIND[data.health.level] ?? 'info'}>
                  <strong>{HEALTH_TEXT[data.health.level] ?? data.health.level}.</strong> {data.health.message}
                </Notice>
              </div>
            </div>
          </div>

          <div class="dash-grid">
            <ProductList title="Lo más vendido" items={data.most_rotation} testId="top-products"
              empty="Todavía no hay productos vendidos en este periodo." />
            <ProductList title="Sin movimiento (más de 30 días)" items={data.stagnant_products} testId="stagnant-products" stagnant
              empty="Ningún producto con existencias lleva más de 30 días sin venderse." />
          </div>

          <div class="card" data-testid="alerts">
            <h2>Alertas y avisos</h2>
            <Messages list={[...data.alerts, ...data.insights]} />
          </div>
        </div>
      )}
    </section>
  );
}

function Figure({ label, children, testId, negative }: { label: string; children: preact.ComponentChildren; testId?: string; negative?: boolean }) {
  return (
    <div class={`figure card${negative ? ' negative' : ''}`} data-testid={testId}>
      <div class="figure-label">{label}</div>
      <div class="figure-value">{children}</div>
    </div>
  );
}

function GoalCard({ data }: { data: Dashboard }) {
  const goal = data.goal;
  return (
    <div>
      <h2>Meta del mes</h2>
      {!goal ? <p class="muted">No hay meta para este mes.</p> : (
        <>
          <p><Money value={goal.current} /> de <Money value={goal.target_amount} /> ({String(goal.progress)} %)</p>
          <div class="progress" role="progressbar" aria-label="Avance de la meta" aria-valuemin={0} aria-valuemax={100}
            aria-valuenow={Number(goal.progress)}>
            <div style={{ width: `${String(goal.progress)}%` }} />
          </div>
        </>
      )}
    </div>
  );
}

function ProductList({ title, items, empty, testId, stagnant }: { title: string; items: RotationItem[]; empty: string; testId: string; stagnant?: boolean }) {
  return (
    <div class="card" data-testid={testId}>
      <h2>{title}</h2>
      {items.length === 0 ? <p class="muted">{empty}</p> : (
        <div class="table-scroll">
          <table class="data compact">
            <thead>
              <tr><th>Producto</th>{stagnant ? <><th class="num">Existencias</th><th class="num">Días sin venta</th></>
                : <><th class="num">Vendidos</th><th class="num">Total</th></>}</tr>
            </thead>
            <tbody>
              {items.map((p) => (
                <tr key={p.product_id}>
                  <td>{p.name}</td>
                  {stagnant ? (
                    <><td class="num">{formatQuantity(String(p.stock))}</td><td class="num">{p.days_without_sale ?? 'Nunca se ha vendido'}</td></>
                  ) : (
                    <><td class="num">{formatQuantity(String(p.quantity))}</td><td class="num"><Money value={p.total} /></td></>
                  )}
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
    </div>
  );
}

function Messages({ list }: { list: FigureMessage[] }) {
  if (list.length === 0) return <p class="muted">Nada que atender por ahora.</p>;
  return (
    <ul class="messages">
      {list.map((m, i) => (
        <li key={i} class={`message ${m.level ? LEVEL_KIND[m.level] ?? 'info' : 'warn'}`}><strong>{m.title}</strong> {m.message}</li>
      ))}
    </ul>
  );
}
