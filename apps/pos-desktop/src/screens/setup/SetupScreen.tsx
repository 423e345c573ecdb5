// First run: the cloud connection check, the store administrator's
// registration, the security code to keep in the authenticator app, then
// the wait for the POS server before sign-in.
import { useEffect, useState } from 'preact/hooks';
import { ApiError } from '../../api/client';
import {
  API_CONTRACT, checkCloudConnection, health, registerStoreAdmin,
  type ConnectionCheck, type RegistrationResponse, type StoreAdminStatus,
} from '../../api/setup';
import { Check, Field } from '../../components/Field';
import { useFormErrors } from '../../components/useFormErrors';
import { Notice } from '../../components/Notice';
import { apiText, errorText, hasText } from '../../lib/errors';
import { percentToRate } from '../../lib/format';
import { TaxChoice } from '../settings/TaxChoice';

export function SetupScreen({ status, onReady }: { status: StoreAdminStatus; onReady: () => void }) {
  const [done, setDone] = useState<RegistrationResponse | null>(null);
  return (
    <main class="center-page">
      <div class="card wide">
        <div class="brand">TIKRO Brio · Configuración inicial</div>
        {status.local_recovery_required && (
          <Notice kind="warn">
            {status.local_recovery_message ?? 'TIKRO detectó datos locales anteriores que requieren recuperación.'}
          </Notice>
        )}
        {done ? <Registered answer={done} onReady={onReady} /> : <Register status={status} onDone={setDone} />}
      </div>
    </main>
  );
}

function CloudCheck() {
  const [check, setCheck] = useState<ConnectionCheck | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const run = async () => {
    setBusy(true); setError(null);
    try { setCheck(await checkCloudConnection()); } catch (e) { setError((e as ApiError).text); } finally { setBusy(false); }
  };
  useEffect(() => { void run(); }, []);
  return (
    <section aria-label="Conexión con la nube" class="stack">
      {busy && <Notice kind="info">Comprobando la conexión con la nube…</Notice>}
      {!busy && check && (
        <Notice kind={check.connected ? 'ok' : 'warn'}>
          {check.connected ? `Conexión con la nube: ${check.message}` : `Sin conexión con la nube: ${hasText(check.message) ? errorText(check.message) : check.message}. Puedes continuar sin conexión.`}
          {check.update_available && (
            <div>
              {check.update_mandatory ? 'Hay una actualización obligatoria' : 'Hay una actualización disponible'}
              {check.latest_version ? ` (versión ${check.latest_version})` : ''}.
            </div>
          )}
        </Notice>
      )}
      {!busy && error && <Notice kind="warn">{error}</Notice>}
      {!busy && <button type="button" class="secondary" onClick={run}>Comprobar de nuevo</button>}
    </section>
  );
}

function Register({ status, onDone }: { status: StoreAdminStatus; onDone: (r: RegistrationResponse) => void }) {
  const [form, setForm] = useState({ full_name: '', username: 'tienda.admin', email: '', password: '', confirm: '', two_factor_enabled: true, charges_tax: false, tax_percent: '19' });
  const { error, fields, setError, setFields, fail } = useFormErrors();
  const [busy, setBusy] = useState(false);
  const set = (k: keyof typeof form) => (v: string | boolean) => setForm({ ...form, [k]: v });

  const submit = async (e: Event) => {
    e.preventDefault();
    setError(null);
    if (form.password !== form.confirm) { setFields({ confirm: 'Las contraseñas no coinciden.' }); return; }
    const taxRate = percentToRate(form.tax_percent);
    if (form.charges_tax && taxRate === null) { setFields({ rate: 'Escribe un porcentaje entre 0 y 100.' }); return; }
    setFields({}); setBusy(true);
    try {
      onDone(await registerStoreAdmin({
        full_name: form.full_name, username: form.username, email: form.email.trim() || null,
        password: form.password, two_factor_enabled: form.two_factor_enabled,
        charges_tax: form.charges_tax, tax_rate: taxRate ?? '0.19',
      }));
    } catch (err) {
      fail(err);
    } finally { setBusy(false); }
  };

  return (
    <div class="stack">
      <p>
        Bienvenido. Para empezar a vender, registra al administrador de la tienda
        {status.nombre_tienda ? <> <strong>{status.nombre_tienda}</strong></> : null}
        {status.nit ? <> (NIT {status.nit})</> : null}.
      </p>
      <CloudCheck />
      <form onSubmit={submit} noValidate aria-label="Registro del administrador">
        <h2>Administrador de la tienda</h2>
        <Notice kind="error">{error}</Notice>
        <Field label="Nombre completo" name="full_name" value={form.full_name} onValue={set('full_name')} error={fields.full_name} autoComplete="name" required />
        <div class="row">
          <Field label="Usuario" name="username" value={form.username} onValue={set('username')} error={fields.username} autoComplete="username" />
          <Field label="Correo (opcional)" name="email" type="email" value={form.email} onValue={set('email')} error={fields.email} autoComplete="email" />
        </div>
        <div class="row">
          <Field label="Contraseña" name="password" type="password" value={form.password} onValue={set('password')} error={fields.password} hint="Al menos 8 caracteres." autoComplete="new-password" />
          <Field label="Repite la contraseña" name="confirm" type="password" value={form.confirm} onValue={set('confirm')} error={fields.confirm} autoComplete="new-password" />
        </div>
        <Check label="Pedir el código de TIKRO Pulso al iniciar sesión (recomendado)" name="two_factor_enabled" checked={form.two_factor_enabled} onChange={set('two_factor_enabled')} />
        <h2>IVA en el mostrador</h2>
        <TaxChoice charges={form.charges_tax} percent={form.tax_percent} error={fields.rate}
          onCharges={(v) => setForm({ ...form, charges_tax: v })} onPercent={(v) => setForm({ ...form, tax_percent: v })} />
        <p class="muted">Puedes cambiarlo después en Ajustes.</p>
        <button type="submit" class="big" disabled={busy}>{busy ? 'Registrando…' : 'Registrar administrador'}</button>
      </form>
    </div>
  );
}

function Registered({ answer, onReady }: { answer: RegistrationResponse; onReady: () => void }) {
  const [waiting, setWaiting] = useState(false);
  const [slow, setSlow] = useState(false);

  useEffect(() => {
    if (!waiting) return undefined;
    let stop = false;
    const started = Date.now();
    const poll = async () => {
      while (!stop) {
        try {
          const h = await health('pos');
          if (h.contract === API_CONTRACT) { onReady(); return; }
        } catch { /* not up yet */ }
        if (Date.now() - started > 20000) setSlow(true);
        await new Promise((r) => setTimeout(r, 700));
      }
    };
    void poll();
    return () => { stop = true; };
  }, [waiting]);

  return (
    <div class="stack">
      <Notice kind="ok">{apiText(answer.message)}</Notice>
      <h2>Código de seguridad de {answer.username}</h2>
      <div class="grid-2">
        <img class="qr" src={answer.qr_code} alt="Código QR para TIKRO Pulso" />
        <div>
          <ol>
            <li>Abre la aplicación TIKRO Pulso (o tu aplicación de autenticación) en el teléfono.</li>
            <li>Agrega una cuenta y escanea este código QR, o escribe el código de seguridad.</li>
            <li>La aplicación mostrará un código de 8 dígitos que cambia cada 30 segundos: lo pedirá TIKRO Brio al iniciar sesión y para autorizar créditos y descuentos.</li>
          </ol>
          <div class="field-label">Código de seguridad</div>
          <p class="code-text" data-testid="security-code">{answer.security_code}</p>
          <p class="muted">Se muestra una sola vez. Guárdalo en un lugar seguro.</p>
        </div>
      </div>
      {waiting
        ? <Notice kind="info">{slow ? 'El servicio POS está tardando en iniciar. Si no aparece, cierra y abre TIKRO Brio.' : 'Iniciando el servicio POS…'}</Notice>
        : <button type="button" class="big" onClick={() => setWaiting(true)}>Ya lo guardé, continuar</button>}
    </div>
  );
}
