// Staff for the administrator: operators with their PIN, blocking and
// expelling, and the month's shifts.
import { useState } from 'preact/hooks';
import type { ApiError } from '../../api/client';
import {
  blockStaff, createSchedule, createStaff, deleteSchedule, expelStaff, personnel, schedules,
  type PersonnelPayload, type ScheduleMonth,
} from '../../api/personnel';
import { Dialog, DialogActions } from '../../components/Dialog';
import { useLoad } from '../../components/useLoad';
import { Field, SelectField } from '../../components/Field';
import { useFormErrors } from '../../components/useFormErrors';
import { Notice } from '../../components/Notice';
import { formatDateTime } from '../../lib/format';

function thisMonth(): string {
  const d = new Date();
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}`;
}

export function StaffScreen() {
  const [data, setData] = useState<PersonnelPayload | null>(null);
  const [month, setMonth] = useState(thisMonth());
  const [shifts, setShifts] = useState<ScheduleMonth | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [creating, setCreating] = useState(false);
  const [newShift, setNewShift] = useState({ employee_id: '', shift_date: '', start_time: '08:00', end_time: '16:00' });

  const reload = useLoad(personnel, (d) => { setData(d); setError(null); }, { onError: setError });
  const reloadShifts = useLoad(() => schedules(month), setShifts, { deps: [month], onError: setError });

  const act = (text: string, action: () => Promise<unknown>) => async () => {
    setError(null); setNotice(null);
    try { await action(); setNotice(text); await reload(); } catch (e) { setError((e as ApiError).text); }
  };

  return (
    <div class="stack">
      <div class="screen-head"><h1>Personal</h1><button type="button" onClick={() => setCreating(true)}>Nuevo operador</button></div>
      <Notice kind="error">{error}</Notice>
      <Notice kind="ok">{notice}</Notice>
      {data && (
        <>
          <p>Activos: {data.summary.active_users} · conectados: {data.summary.connected_now} · turnos abiertos: {data.summary.open_shifts} · bloqueados: {data.summary.blocked_users}</p>
          <table class="data">
            <thead><tr><th>Nombre</th><th>Usuario</th><th>Rol</th><th>PIN</th><th>Último acceso</th><th>Estado</th><th /></tr></thead>
            <tbody>{data.users.map((u) => (
              <tr key={u.id}>
                <td>{u.full_name}</td><td>{u.username}</td><td>{u.role}</td><td>{u.has_pin ? 'Sí' : 'No'}</td>
                <td>{formatDateTime(u.last_access)}</td>
                <td><span class={`badge ${u.is_active ? 'ok' : 'danger'}`}>{u.is_active ? 'Activo' : 'Bloqueado'}</span></td>
                <td class="right">
                  <button type="button" class="secondary" onClick={act(u.is_active ? `${u.full_name} bloqueado.` : `${u.full_name} desbloqueado.`, () => blockStaff(u.id, u.is_active))}>
                    {u.is_active ? 'Bloquear' : 'Desbloquear'}
                  </button>{' '}
                  {u.is_active && <button type="button" class="quiet" onClick={act(`${u.full_name} expulsado y bloqueado.`, () => expelStaff(u.id))}>Expulsar</button>}
                </td>
              </tr>
            ))}</tbody>
          </table>
        </>
      )}
      <section class="card">
        <div class="row" style={{ alignItems: 'center', justifyContent: 'space-between' }}>
          <h2 style={{ margin: 0 }}>Turnos del mes</h2>
          <div class="field" style={{ margin: 0 }}>
            <label for="shift-month">Mes</label>
            <input id="shift-month" type="month" value={month} onChange={(e) => setMonth((e.currentTarget as HTMLInputElement).value)} />
          </div>
        </div>
        {shifts && (
          <>
            <p class="muted">{shifts.summary.shifts_count} turnos · {shifts.summary.scheduled_hours} horas · {shifts.summary.days_without_operator} días sin operador</p>
            {shifts.summary.warnings.map((w) => <Notice key={w} kind="warn">{w}</Notice>)}
            <table class="data">
              <thead><tr><th>Fecha</th><th>Empleado</th><th>Horario</th><th>Estado</th><th /></tr></thead>
              <tbody>{shifts.schedules.map((s) => (
                <tr key={s.id}><td>{s.shift_date}</td><td>{s.employee_name}</td><td>{s.start_time.slice(0, 5)}–{s.end_time.slice(0, 5)}</td><td>{s.status}</td>
                  <td class="right"><button type="button" class="quiet" onClick={async () => { try { await deleteSchedule(s.id); await reloadShifts(); } catch (e) { setError((e as ApiError).text); } }}>Quitar</button></td></tr>
              ))}</tbody>
            </table>
          </>
        )}
        {data && (
          <form class="row" style={{ marginTop: 'var(--space-3)' }} onSubmit={async (e) => {
            e.preventDefault(); setError(null);
            try {
              await createSchedule({ employee_id: Number(newShift.employee_id), shift_date: newShift.shift_date, start_time: newShift.start_time, end_time: newShift.end_time, break_minutes: 0, notes: null });
              await reloadShifts();
            } catch (err) { setError((err as ApiError).text); }
          }}>
            <SelectField label="Empleado" name="employee_id" value={newShift.employee_id} onValue={(v) => setNewShift({ ...newShift, employee_id: v })}>
              <option value="">Elige…</option>
              {data.users.map((u) => <option key={u.id} value={String(u.id)}>{u.full_name}</option>)}
            </SelectField>
            <Field label="Fecha" name="shift_date" type="date" value={newShift.shift_date} onValue={(v) => setNewShift({ ...newShift, shift_date: v })} />
            <Field label="Desde" name="start_time" type="time" value={newShift.start_time} onValue={(v) => setNewShift({ ...newShift, start_time: v })} />
            <Field label="Hasta" name="end_time" type="time" value={newShift.end_time} onValue={(v) => setNewShift({ ...newShift, end_time: v })} />
            <button type="submit" disabled={!newShift.employee_id || !newShift.shift_date}>Agregar turno</button>
          </form>
        )}
      </section>
      {creating && <NewOperator onClose={() => setCreating(false)} onSaved={(name) => { setCreating(false); setNotice(`Operador ${name} creado.`); void reload(); }} />}
    </div>
  );
}

function NewOperator({ onClose, onSaved }: { onClose: () => void; onSaved: (name: string) => void }) {
  const [f, setF] = useState({ full_name: '', username: '', password: '', pin: '', phone: '' });
  const { error, fields, fail } = useFormErrors();
  const set = (k: keyof typeof f) => (v: string) => setF({ ...f, [k]: v });
  const submit = async (e: Event) => {
    e.preventDefault();
    try {
      const u = await createStaff({ full_name: f.full_name, username: f.username, email: null, phone: f.phone.trim() || null, password: f.password, role: 'operator', pin: f.pin || null });
      onSaved(u.full_name);
    } catch (err) { fail(err); }
  };
  return (
    <Dialog title="Nuevo operador" onClose={onClose}>
      <form onSubmit={submit}>
        <Notice kind="error">{error}</Notice>
        <Field label="Nombre completo" name="full_name" value={f.full_name} onValue={set('full_name')} error={fields.full_name} autoFocus />
        <div class="row">
          <Field label="Usuario" name="username" value={f.username} onValue={set('username')} error={fields.username} />
          <Field label="Teléfono" name="phone" value={f.phone} onValue={set('phone')} error={fields.phone} />
        </div>
        <div class="row">
          <Field label="Contraseña de recuperación" name="password" type="password" value={f.password} onValue={set('password')} error={fields.password} hint="Al menos 6 caracteres." />
          <Field label="PIN (4 dígitos)" name="pin" inputMode="numeric" maxLength={4} value={f.pin} onValue={(v) => set('pin')(v.replace(/\D/g, ''))} error={fields.pin} />
        </div>
        <DialogActions onCancel={onClose} submit="Crear operador" />
      </form>
    </Dialog>
  );
}
