// Suppliers and their scheduled visits. Everyone sees them; the
// administrator adds suppliers (F3) and schedules visits.
import { useState } from 'preact/hooks';
import { isAdmin } from '../../api/client';
import { createSupplier, listSuppliers, listVisits, scheduleVisit, type Supplier, type SupplierVisit } from '../../api/business';
import { Dialog, DialogActions } from '../../components/Dialog';
import { Field } from '../../components/Field';
import { Notice } from '../../components/Notice';
import { useFormErrors } from '../../components/useFormErrors';
import { useLoad } from '../../components/useLoad';
import { useShortcuts } from '../../components/useShortcuts';
import { formatLocalMoment } from '../../lib/format';
import { useStore } from '../../state';
import { ListState, Notes, orNull } from './forms';

type Open = { kind: 'supplier' } | { kind: 'visit'; supplier: Supplier } | null;

export function SuppliersTab() {
  const { storeId, user } = useStore();
  const admin = isAdmin(user);
  const [suppliers, setSuppliers] = useState<Supplier[]>([]);
  const [visits, setVisits] = useState<SupplierVisit[]>([]);
  const [loaded, setLoaded] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [open, setOpen] = useState<Open>(null);
  useShortcuts({ F3: () => { if (admin) setOpen({ kind: 'supplier' }); } });
  const reload = useLoad(() => Promise.all([listSuppliers(storeId), listVisits(storeId)]),
    ([s, v]) => { setSuppliers(s); setVisits(v); setLoaded(true); setError(null); }, { onError: setError });
  const done = (text: string) => { setOpen(null); setNotice(text); void reload(); };
  const upcoming = visits.filter((v) => v.status === 'programada');

  return (
    <div>
      <Notice kind="error">{error}</Notice>
      <Notice kind="ok">{notice}</Notice>
      <div class="section-head">
        <h2>Proveedores</h2>
        {admin && <button type="button" onClick={() => setOpen({ kind: 'supplier' })} aria-keyshortcuts="F3">Nuevo proveedor <kbd>F3</kbd></button>}
      </div>
      <div class="table-scroll">
        <table class="data" aria-label="Proveedores">
          <thead><tr><th>Proveedor</th><th>Contacto</th><th>Teléfono</th><th class="wide-only">Correo</th>{admin && <th><span class="visually-hidden">Acciones</span></th>}</tr></thead>
          <tbody>
            {suppliers.map((s) => (
              <tr key={s.id}>
                <td>{s.name}{s.notes && <div class="muted small">{s.notes}</div>}</td>
                <td>{s.contact_name ?? '—'}</td><td class="nowrap">{s.phone ?? '—'}</td><td class="wide-only">{s.email ?? '—'}</td>
                {admin && <td class="actions"><button type="button" class="secondary" aria-label={`Programar visita de ${s.name}`}
                  onClick={() => setOpen({ kind: 'visit', supplier: s })}>Programar visita</button></td>}
              </tr>
            ))}
            <ListState columns={admin ? 5 : 4} loaded={loaded} count={suppliers.length} failed={!!error} onRetry={() => void reload()}
              empty={admin ? 'Aún no hay proveedores. Agrega el primero con «Nuevo proveedor».' : 'Aún no hay proveedores.'} />
          </tbody>
        </table>
      </div>
      <div class="section-head"><h2>Visitas programadas</h2></div>
      <div class="table-scroll">
        <table class="data" aria-label="Visitas programadas">
          <thead><tr><th>Fecha y hora</th><th>Proveedor</th><th>Notas</th></tr></thead>
          <tbody>
            {upcoming.map((v) => (
              <tr key={v.id}><td class="nowrap">{formatLocalMoment(v.visit_at)}</td><td>{v.supplier_name ?? '—'}</td><td>{v.notes ?? '—'}</td></tr>
            ))}
            <ListState columns={3} loaded={loaded} count={upcoming.length} empty="No hay visitas programadas." failed={!!error} onRetry={() => void reload()} />
          </tbody>
        </table>
      </div>
      {open?.kind === 'supplier' && <SupplierForm onClose={() => setOpen(null)} onSaved={(s) => done(`Proveedor ${s.name} creado.`)} />}
      {open?.kind === 'visit' && <VisitForm supplier={open.supplier} onClose={() => setOpen(null)}
        onSaved={(v) => done(`Visita de ${open.supplier.name} programada para el ${formatLocalMoment(v.visit_at)}.`)} />}
    </div>
  );
}

function SupplierForm({ onClose, onSaved }: { onClose: () => void; onSaved: (s: Supplier) => void }) {
  const { storeId } = useStore();
  const [f, setF] = useState({ name: '', contact_name: '', phone: '', email: '', notes: '' });
  const [busy, setBusy] = useState(false);
  const { error, fields, fail, clear } = useFormErrors();
  const set = (k: keyof typeof f) => (v: string) => setF({ ...f, [k]: v });
  const submit = async (e: Event) => {
    e.preventDefault(); clear(); setBusy(true);
    try {
      onSaved(await createSupplier(storeId, { name: f.name.trim(), contact_name: orNull(f.contact_name), phone: orNull(f.phone), email: orNull(f.email), notes: orNull(f.notes) }));
    } catch (err) { fail(err); } finally { setBusy(false); }
  };
  return (
    <Dialog title="Nuevo proveedor" onClose={onClose}>
      <form onSubmit={submit}>
        <Notice kind="error">{error}</Notice>
        <Field label="Nombre del proveedor" name="name" value={f.name} onValue={set('name')} error={fields.name} />
        <div class="row">
          <Field label="Persona de contacto" name="contact_name" value={f.contact_name} onValue={set('contact_name')} error={fields.contact_name} />
          <Field label="Teléfono" name="phone" type="tel" value={f.phone} onValue={set('phone')} error={fields.phone} />
        </div>
        <Field label="Correo" name="email" type="email" value={f.email} onValue={set('email')} error={fields.email} />
        <Notes name="supplier_notes" value={f.notes} onValue={set('notes')} />
        <DialogActions onCancel={onClose} submit={busy ? 'Guardando…' : 'Guardar proveedor'} busy={busy} />
      </form>
    </Dialog>
  );
}

function VisitForm({ supplier, onClose, onSaved }: { supplier: Supplier; onClose: () => void; onSaved: (v: SupplierVisit) => void }) {
  const { storeId } = useStore();
  const [when, setWhen] = useState('');
  const [notes, setNotes] = useState('');
  const [busy, setBusy] = useState(false);
  const { error, fields, fail, clear, setError } = useFormErrors();
  const submit = async (e: Event) => {
    e.preventDefault(); clear();
    if (!when) { setError('Escribe la fecha y la hora de la visita.'); return; }
    setBusy(true);
    // The shop's wall-clock time, without zone: the API stores it as it is.
    try { onSaved(await scheduleVisit(storeId, { supplier_id: supplier.id, visit_at: when.length === 16 ? `${when}:00` : when, notes: orNull(notes) })); }
    catch (err) { fail(err); } finally { setBusy(false); }
  };
  return (
    <Dialog title={`Programar visita de ${supplier.name}`} onClose={onClose}>
      <form onSubmit={submit}>
        <Notice kind="error">{error}</Notice>
        <Field label="Fecha y hora" name="visit_at" type="datetime-local" value={when} onValue={setWhen} error={fields.visit_at} />
        <Notes name="visit_notes" label="Notas (qué trae, qué pedir)" value={notes} onValue={setNotes} />
        <DialogActions onCancel={onClose} submit={busy ? 'Guardando…' : 'Programar visita'} busy={busy} />
      </form>
    </Dialog>
  );
}
