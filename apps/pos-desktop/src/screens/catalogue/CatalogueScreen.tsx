// Catalogue and stock: products, categories, stock per store with lots,
// expiry alerts, and the CSV files.
import { useState } from 'preact/hooks';
import { isAdmin } from '../../api/client';
import { useStore } from '../../state';
import { ProductsTab } from './ProductsTab';
import { CategoriesTab } from './CategoriesTab';
import { StockTab } from './StockTab';
import { AlertsTab } from './AlertsTab';
import { FilesTab } from './FilesTab';

const TABS = [
  { id: 'products', label: 'Productos' },
  { id: 'categories', label: 'Categorías', admin: true },
  { id: 'stock', label: 'Existencias y lotes' },
  { id: 'alerts', label: 'Vencimientos' },
  { id: 'files', label: 'Importar y exportar' },
] as const;

export function CatalogueScreen() {
  const { user } = useStore();
  const tabs = TABS.filter((t) => !('admin' in t) || isAdmin(user));
  const [tab, setTab] = useState<string>('products');
  return (
    <div>
      <div class="screen-head"><h1>Catálogo y stock</h1></div>
      <div class="tabs" role="tablist" aria-label="Secciones del catálogo">
        {tabs.map((t) => (
          <button type="button" role="tab" key={t.id} aria-selected={tab === t.id} onClick={() => setTab(t.id)}>{t.label}</button>
        ))}
      </div>
      {tab === 'products' && <ProductsTab />}
      {tab === 'categories' && <CategoriesTab />}
      {tab === 'stock' && <StockTab />}
      {tab === 'alerts' && <AlertsTab />}
      {tab === 'files' && <FilesTab />}
    </div>
  );
}
