// The business registers: today's tasks, suppliers and their visits,
// expenses, payables, the monthly goal and the losses, reminders, and the
// business profile with the automatic discount. Operators see the tasks,
// suppliers, reminders and the profile; the rest is the administrator's.
import { useState } from 'preact/hooks';
import { isAdmin } from '../../api/client';
import { useStore } from '../../state';
import { ExpensesTab } from './ExpensesTab';
import { GoalsTab } from './GoalsTab';
import { PayablesTab } from './PayablesTab';
import { ProfileTab } from './ProfileTab';
import { RemindersTab } from './RemindersTab';
import { SuppliersTab } from './SuppliersTab';
import { TasksTab } from './TasksTab';
import './business.css';

const TABS = [
  { id: 'tasks', label: 'Tareas' },
  { id: 'suppliers', label: 'Proveedores y visitas' },
  { id: 'expenses', label: 'Gastos', admin: true },
  { id: 'payables', label: 'Cuentas por pagar', admin: true },
  { id: 'goals', label: 'Meta y pérdidas', admin: true },
  { id: 'reminders', label: 'Recordatorios' },
  { id: 'profile', label: 'Perfil y descuento' },
] as const;

export function BusinessScreen() {
  const { user } = useStore();
  const admin = isAdmin(user);
  const tabs = TABS.filter((t) => !('admin' in t) || admin);
  const [tab, setTab] = useState<string>('tasks');
  // Left and right move between the tabs, as in any tab list.
  const onTabKey = (e: KeyboardEvent) => {
    if (e.key !== 'ArrowRight' && e.key !== 'ArrowLeft') return;
    const at = tabs.findIndex((t) => t.id === tab);
    const next = tabs[(at + (e.key === 'ArrowRight' ? 1 : tabs.length - 1)) % tabs.length]!;
    e.preventDefault();
    setTab(next.id);
    (e.currentTarget as HTMLElement).querySelector<HTMLElement>(`[data-tab="${next.id}"]`)?.focus();
  };
  return (
    <div class="business">
      <div class="screen-head"><h1>Negocio</h1></div>
      <div class="tabs" role="tablist" aria-label="Secciones del negocio" onKeyDown={onTabKey}>
        {tabs.map((t) => (
          <button type="button" role="tab" key={t.id} data-tab={t.id} aria-selected={tab === t.id}
            tabIndex={tab === t.id ? 0 : -1} onClick={() => setTab(t.id)}>{t.label}</button>
        ))}
      </div>
      {tab === 'tasks' && <TasksTab />}
      {tab === 'suppliers' && <SuppliersTab />}
      {tab === 'expenses' && <ExpensesTab />}
      {tab === 'payables' && <PayablesTab />}
      {tab === 'goals' && <GoalsTab />}
      {tab === 'reminders' && <RemindersTab />}
      {tab === 'profile' && <ProfileTab />}
    </div>
  );
}
