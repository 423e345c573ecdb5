// Store settings for the administrator: currency, business mode, how the
// counter charges IVA, selling without an open register, the credit limit
// the receipt's texts, the receipt printer, the backup and the updates.
import { useState } from 'preact/hooks';
import type { ApiError } from '../../api/client';
import {
  getBusinessMode, getCounterSettings, getCreditSettings, getCurrency, getReceiptParameters, getTaxSettings, putBusinessMode,
  putCounterSettings, putCreditSettings, putCurrency, putReceiptParameters, putTaxSettings, type BusinessMode, type ReceiptParameters,
} from '../../api/system';
import { Check, Field, SelectField } from '../../components/Field';
import { useLoad } from '../../components/useLoad';
import { Notice } from '../../components/Notice';
import { ONE } from '../../lib/decimal';
import { formatMoney, parseTypedAmount, percentToRate, rateToPercent } from '../../lib/format';
import { STORE_CURRENCIES } from '../../lib/money';
import { setStore } from '../../state';
import { PrinterCard } from './PrinterCard';
import { BackupCard, UpdateCard } from './SystemCards';
import { TaxChoice } from './TaxChoice';

export function SettingsScreen() {
  const [currency, setCurrency] = useState('COP');
  const [mode, setMode] = useState<BusinessMode>('retail');
  const [maxDebt, setMaxDebt] = useState('0');
  const [chargesTax, setChargesTax] = useState(false);
  const [taxPercent, setTaxPercent] = useState('19');
  const [withoutRegister, setWithoutRegister] = useState(false);
  // Forms of values read from the API show once read, so that a late answer
  // never overwrites what the administrator has started to change.
  const [loaded, setLoaded] = useState(false);
  const [receipt, setReceipt] = useState<ReceiptParameters | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [saved, setSaved] = useState<string | null>(null);
  const [fields, setFields] = useState<Record<string, string>>({});

  useLoad(
    () => Promise.all([getCurrency(), getBusinessMode(), getCreditSettings(), getReceiptParameters(), getTaxSettings(), getCounterSettings()]),
    ([c, m, cr, r, t, counter]) => {
      setCurrency(c.currency); setMode(m.mode); setMaxDebt(formatMoney(cr.max_debt, c.currency).replace(/^\S+ /, '')); setReceipt(r);
      setChargesTax(t.charges_tax); setTaxPercent(rateToPercent(t.rate)); setWithoutRegister(counter.sell_without_register);
      setLoaded(true);
    },
    { onError: setError },
  );

  const save = (what: string, action: () => Promise<unknown>) => async (e: Event) => {
    e.preventDefault();
    setError(null); setSaved(null); setFields({});
    try { await action(); setSaved(`${what}: guardado.`); }
    catch (err) { setError((err as ApiError).text); setFields((err as ApiError).fields ?? {}); }
  };
  const saveTax = async () => {
    const rate = percentToRate(taxPercent);
    if (rate === null) throw Object.assign(new Error('tarifa'), { text: 'Escribe la tarifa de IVA como un porcentaje entre 0 y 100.', fields: { rate: 'Porcentaje no válido.' } });
    const saved = await putTaxSettings({ charges_tax: chargesTax, rate });
    setStore({ chargesTax: saved.charges_tax, taxRate: saved.rate });
  };
  const saveMaxDebt = async () => {
    // The shared reader of typed amounts: "20.000" is twenty thousand pesos.
    const amount = parseTypedAmount(maxDebt || '0', currency);
    if (amount === null || amount % ONE !== 0n) {
      throw Object.assign(new Error('tope'), { text: 'Escribe el tope en pesos enteros, por ejemplo 200.000.', fields: { max_debt: 'Valor no válido.' } });
    }
    await putCreditSettings(Number(amount / ONE));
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
        {loaded && <form class="card" aria-label="IVA" onSubmit={save('IVA', saveTax)}>
          <h2>IVA en el mostrador</h2>
          <TaxChoice charges={chargesTax} percent={taxPercent} onCharges={setChargesTax} onPercent={setTaxPercent} error={fields.rate} />
          <button type="submit">Guardar IVA</button>
        </form>}
        {loaded && <form class="card" aria-label="Caja" onSubmit={save('Ventas sin caja', async () => {
          const saved = await putCounterSettings({ sell_without_register: withoutRegister });
          setStore({ sellWithoutRegister: saved.sell_without_register });
        })}>
          <h2>Ventas sin caja abierta</h2>
          <p class="muted">Sin este permiso, el mostrador solo cobra en efectivo con una caja abierta, para que todo el efectivo quede en una caja.</p>
          <Check label="Permitir ventas en efectivo sin caja abierta" name="sell_without_register" checked={withoutRegister} onChange={setWithoutRegister} />
          <button type="submit">Guardar</button>
        </form>}
        {loaded && <form class="card" aria-label="Crédito" onSubmit={save('Tope de crédito', saveMaxDebt)}>
          <h2>Crédito a clientes</h2>
          <Field label="Deuda máxima por cliente (0 = sin tope)" name="max_debt" inputMode="decimal" value={maxDebt}
            onValue={setMaxDebt} error={fields.max_debt} />
          <button type="submit">Guardar tope</button>
        </form>}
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
        {loaded && <PrinterCard />}
        {loaded && <BackupCard />}
        {loaded && <UpdateCard />}
      </div>
    </div>
  );
}
