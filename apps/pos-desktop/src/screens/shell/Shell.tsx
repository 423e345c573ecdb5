// The frame of the working screens: navigation by role, keyboard shortcuts
// between screens (Alt+1…), and sign-out. An entry marked `later` is shown
// greyed until its screen exists.
import { useEffect, useState } from 'preact/hooks';
import { connectionDown, isAdmin, onConnectionChange } from '../../api/client';
import { Icon } from '../../components/Icon';
import { useStore } from '../../state';
import { CounterScreen } from '../counter/CounterScreen';
import { lazyScreen, prefetchScreens } from './lazy';

// Only the counter is in the first paint; the others load when first opened.
const RegisterScreen = lazyScreen(() => import('../register/RegisterScreen').then((m) => m.RegisterScreen));
const CatalogueScreen = lazyScreen(() => import('../catalogue/CatalogueScreen').then((m) => m.CatalogueScreen));
const CustomersScreen = lazyScreen(() => import('../customers/CustomersScreen').then((m) => m.CustomersScreen));
const StaffScreen = lazyScreen(() => import('../staff/StaffScreen').then((m) => m.StaffScreen));
const SettingsScreen = lazyScreen(() => import('../settings/SettingsScreen').then((m) => m.SettingsScreen));
const VenueScreen = lazyScreen(() => import('../venue/VenueScreen').then((m) => m.VenueScreen));
const SalesScreen = lazyScreen(() => import('../refunds/SalesScreen').then((m) => m.SalesScreen));
const CashCountScreen = lazyScreen(() => import('../cashcount/CashCountScreen').then((m) => m.CashCountScreen));
const DashboardScreen = lazyScreen(() => import('../dashboard/DashboardScreen').then((m) => m.DashboardScreen));
const BusinessScreen = lazyScreen(() => import('../business/BusinessScreen').then((m) => m.BusinessScreen));
const SystemScreen = lazyScreen(() => import('../system/SystemScreen').then((m) => m.SystemScreen));

interface Route { path: string; label: string; icon: string; admin?: boolean; later?: boolean }
const ROUTES: Route[] = [
  { path: 'venta', label: 'Venta', icon: 'cart' },
  { path: 'caja', label: 'Caja', icon: 'cash' },
  { path: 'catalogo', label: 'Catálogo y stock', icon: 'box' },
  { path: 'clientes', label: 'Clientes', icon: 'people' },
  { path: 'personal', label: 'Personal', icon: 'staff', admin: true },
  { path: 'ajustes', label: 'Ajustes', icon: 'gear', admin: true },
  { path: 'mesas', label: 'Mesas', icon: 'table' },
  { path: 'ventas', label: 'Devoluciones', icon: 'receipt' },
  { path: 'arqueo', label: 'Arqueo', icon: 'coins' },
  { path: 'tablero', label: 'Tablero', icon: 'chart', admin: true },
  { path: 'negocio', label: 'Negocio', icon: 'briefcase' },
  { path: 'sistema', label: 'Sistema y soporte', icon: 'help' },
];

function currentPath(): string {
  return location.hash.replace(/^#\/?/, '') || 'venta';
}

export function Shell({ onSignOut }: { onSignOut: () => void }) {
  const { user } = useStore();
  const admin = isAdmin(user);
  const routes = ROUTES.filter((r) => !r.admin || admin);
  const [path, setPath] = useState(currentPath());
  const [down, setDown] = useState(connectionDown());
  useEffect(() => onConnectionChange(setDown), []);
  // The other screens arrive once the counter has painted and settled.
  useEffect(() => { const timer = setTimeout(() => void prefetchScreens(), 1500); return () => clearTimeout(timer); }, []);

  useEffect(() => {
    const onHash = () => setPath(currentPath());
    const onKey = (e: KeyboardEvent) => {
      // An open dialog owns its keys (the payment's Alt+1…5 choose the method).
      if (!e.altKey || e.ctrlKey || e.defaultPrevented || document.querySelector('[role="dialog"]')) return;
      const n = Number(e.key);
      const target = routes.filter((r) => !r.later)[n - 1];
      if (target) { e.preventDefault(); location.hash = `#/${target.path}`; }
    };
    window.addEventListener('hashchange', onHash);
    window.addEventListener('keydown', onKey);
    return () => { window.removeEventListener('hashchange', onHash); window.removeEventListener('keydown', onKey); };
  }, [admin]);

  const route = routes.find((r) => r.path === path && !r.later) ?? routes[0]!;
  let shortcut = 0;
  return (
    <div class="shell">
      <nav class="nav" aria-label="Secciones">
        <div class="brand"><Icon name="store" /> TIKRO Brio</div>
        {routes.map((r) => {
          if (r.later) {
            return <a key={r.path} class="later" aria-disabled="true" title="Próximamente"><Icon name={r.icon} /> {r.label}</a>;
          }
          shortcut += 1;
          // Alt+1…9 reach the first nine entries; the others are reached with Tab.
          const keys = shortcut <= 9 ? `Alt+${shortcut}` : undefined;
          return (
            <a key={r.path} href={`#/${r.path}`} aria-current={r.path === route.path ? 'page' : undefined}
              aria-keyshortcuts={keys} title={keys}>
              <Icon name={r.icon} /> {r.label}
            </a>
          );
        })}
        <div class="spacer" />
        <div class="who">
          <div><strong>{user?.full_name}</strong></div>
          <div>{admin ? 'Administrador' : 'Operador'}</div>
        </div>
        <button type="button" class="secondary signout" onClick={onSignOut} aria-label="Cerrar sesión" title="Cerrar sesión">
          <Icon name="logout" /> <span class="label">Cerrar sesión</span>
        </button>
      </nav>
      <main class="main" id="main">
        {down && (
          <div class="notice warn reconnecting" role="status" data-testid="reconnecting">
            Reconectando con el servicio de TIKRO Brio… Tu venta en curso se conserva.
          </div>
        )}
        {route.path === 'venta' && <CounterScreen />}
        {route.path === 'caja' && <RegisterScreen />}
        {route.path === 'catalogo' && <CatalogueScreen />}
        {route.path === 'clientes' && <CustomersScreen />}
        {route.path === 'personal' && <StaffScreen />}
        {route.path === 'ajustes' && <SettingsScreen />}
        {route.path === 'mesas' && <VenueScreen />}
        {route.path === 'ventas' && <SalesScreen />}
        {route.path === 'arqueo' && <CashCountScreen />}
        {route.path === 'tablero' && <DashboardScreen />}
        {route.path === 'negocio' && <BusinessScreen />}
        {route.path === 'sistema' && <SystemScreen />}
      </main>
    </div>
  );
}
