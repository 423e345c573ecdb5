// Store settings for the administrator: currency, business mode, the
// credit limit and the receipt's texts.
import { useEffect, useState } from 'preact/hooks';
import type { ApiError } from '../../api/client';
import {
  getBusinessMode, getCreditSettings, getCurrency, getReceiptParameters, putBusinessMode, putCreditSettings,
  putCurrency, putReceiptParameters, type BusinessMode, type ReceiptParameters,
} from '../../api/system';
import { Check, Field, SelectField } from '../../components/Field';
import { Notice } from '../../components/Notice';
import { STORE_CURRENCIES } from '../../lib/money';
import { setStore } from '../../state';

export function SettingsScreen() {
  const [currency, setCurrency] = useState('COP');
  const [mode, setMode] = useState<BusinessMode>('retail');
  const [maxDebt, setMaxDebt] = useState('0');
  const [receipt, setReceipt] = useState<ReceiptParameters | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [saved, setSaved] = useState<string | null>(null);
  const [fields, setFields] = useState<Record<string, string>>({});

  useEffect(() => {
    Promise.all([getCurrency(), getBusinessMode(), getCreditSettings(), getReceiptParameters()])
      .then(([c, m, cr, r]) => { setCurrency(c.currency); setMode(m.mode); setMaxDebt(String(cr.max_debt)); setReceipt(r); })
      .catch((e: ApiError) => setError(e.text));
  }, []);

  const save = (what: string, action: () => Promise<unknown>) => async (e: Event) => {
    e.preventDefault();
    setError(null); setSaved(null); setFields({});
    try { await action(); setSaved(`${what}: guardado.`); }
    catch (err) { setError((err as ApiError).text); setFields((err as ApiError).fields); }
  };
  const setR = (k: keyof ReceiptParameters) => (v: string | boolean) => receipt && setReceipt({ ...receipt, [k]: v });

  return (
    <div>
      <div class="screen-head"><h1>Ajustes</h1></div>
      <Notice kind="error">{error}</Notice>
      <Notice kind="ok">{saved}</Notice>
      <div class="grid-2">
        <form class="card" aria-label="Moneda" onSubmit={save('Moneda', async () => { const r = await putCurrency(currency); setStore({ currency: r.currency }); })}>
          <h2>Moneda de la tienda</h2>
          <SelectField label="Moneda" name="currency" value={currency} onValue={setCurrency}>
            {STORE_CURRENCIES.map((c) => <option key={c} value={c}>{c}</option>)}
          </SelectField>
          <button type="submit">Guardar moneda</button>
        </form>
        <form class="card" aria-label="Modalidad" onSubmit={save('Modalidad', () => putBusinessMode(mode))}>
          <h2>Modalidad del negocio</h2>
          <SelectField label="Modalidad" name="mode" value={mode} onValue={(v) => setMode(v as BusinessMode)}>
            <option value="retail">Tienda (ventas de mostrador)</option>
            <option value="billiards">Billares (mostrador y mesas)</option>
          </SelectField>
          <button type="submit">Guardar modalidad</button>
        </form>
        <form class="card" aria-label="Crédito" onSubmit={save('Tope de crédito', () => putCreditSettings(Number(maxDebt)))}>
          <h2>Crédito a clientes</h2>
          <Field label="Deuda máxima por cliente (0 = sin tope)" name="max_debt" inputMode="numeric" value={maxDebt}
            onValue={(v) => setMaxDebt(v.replace(/\D/g, ''))} error={fields.max_debt} />
          <button type="submit">Guardar tope</button>
        </form>
        {receipt && (
          <form class="card" aria-label="Comprobante" onSubmit={save('Comprobante', async () => { const r = await putReceiptParameters(receipt); setStore({ autoPrint: r.auto_print }); })}>
            <h2>Comprobante</h2>
            <Field label="Nombre comercial" name="commercial_name" value={receipt.commercial_name} onValue={setR('commercial_name')} />
            <Field label="Lema" name="logo" value={receipt.logo} onValue={setR('logo')} />
            <div class="row">
              <Field label="Teléfono" name="phone" value={receipt.phone} onValue={setR('phone')} />
              <Field label="Dirección" name="address" value={receipt.address} onValue={setR('address')} />
            </div>
            <Field label="Mensaje final" name="footer_message" value={receipt.footer_message} onValue={setR('footer_message')} />
            <Field label="Caja por defecto" name="default_cash_register" value={receipt.default_cash_register} onValue={setR('default_cash_register')} />
            <Check label="Imprimir el comprobante automáticamente" name="auto_print" checked={receipt.auto_print} onChange={setR('auto_print')} />
            <button type="submit">Guardar comprobante</button>
          </form>
        )}
      </div>
    </div>
  );
}
