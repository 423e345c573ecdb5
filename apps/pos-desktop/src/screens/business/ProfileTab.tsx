// The business profile (address, hours, kind of business) and the automatic
// discount by sale total that the counter applies. Staff read them; the
// administrator saves them.
import { useState } from 'preact/hooks';
import { isAdmin } from '../../api/client';
import { getBusinessProfile, getDiscountRule, putBusinessProfile, putDiscountRule, type BusinessProfile, type DiscountRule } from '../../api/business';
import { Check, Field, SelectField } from '../../components/Field';
import { Notice } from '../../components/Notice';
import { useFormErrors } from '../../components/useFormErrors';
import { useLoad } from '../../components/useLoad';
import { parseDecimal, plainText, ZERO } from '../../lib/decimal';
import { parseTypedAmount } from '../../lib/format';
import { amountText } from '../../lib/basket';
import { useStore } from '../../state';
import { amountForTyping } from './forms';

export function ProfileTab() {
  const { storeId, user, currency } = useStore();
  const admin = isAdmin(user);
  const [profile, setProfile] = useState<BusinessProfile | null>(null);
  const [rule, setRule] = useState<{ minimum_total: string; discount_type: string; discount_value: string; reason: string; starts_at: string; ends_at: string; allow_multiple_discounts: boolean } | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const profileForm = useFormErrors();
  const ruleForm = useFormErrors();
  const [saved, setSaved] = useState<{ profile?: string; rule?: string }>({});
  const [busy, setBusy] = useState(false);

  const showRule = (r: DiscountRule) => setRule({
    minimum_total: amountForTyping(r.minimum_total, currency), discount_type: r.discount_type,
    // A percentage is typed as it is ("10" or "12.5"); an amount in money.
    discount_value: r.discount_type === 'value' ? amountForTyping(r.discount_value, currency) : plainText(parseDecimal(r.discount_value) ?? ZERO),
    reason: r.reason, starts_at: r.starts_at ?? '', ends_at: r.ends_at ?? '', allow_multiple_discounts: r.allow_multiple_discounts,
  });
  const reload = useLoad(() => Promise.all([getBusinessProfile(storeId), getDiscountRule(storeId)]),
    ([p, r]) => { setProfile(p); showRule(r); setLoadError(null); }, { onError: setLoadError });

  const saveProfile = async (e: Event) => {
    e.preventDefault(); if (!profile) return;
    profileForm.clear(); setSaved({}); setBusy(true);
    try {
      setProfile(await putBusinessProfile(storeId, { address: profile.address, hours: profile.hours, category: profile.category }));
      setSaved({ profile: 'Perfil del negocio guardado.' });
    } catch (err) { profileForm.fail(err); } finally { setBusy(false); }
  };
  const saveRule = async (e: Event) => {
    e.preventDefault(); if (!rule) return;
    ruleForm.clear(); setSaved({});
    const minimum = parseTypedAmount(rule.minimum_total || '0', currency);
    const value = rule.discount_type === 'value' ? parseTypedAmount(rule.discount_value || '0', currency)
      : parseDecimal((rule.discount_value || '0').trim().replace(',', '.'));
    if (minimum === null || value === null || value < ZERO) {
      ruleForm.setError('Revisa el tope y el descuento: escribe números, por ejemplo 50.000 y 10.');
      ruleForm.setFields({ ...(minimum === null ? { minimum_total: 'Valor no válido.' } : {}), ...(value === null ? { discount_value: 'Valor no válido.' } : {}) });
      return;
    }
    setBusy(true);
    try {
      showRule(await putDiscountRule(storeId, {
        minimum_total: amountText(minimum), discount_type: rule.discount_type, discount_value: amountText(value), reason: rule.reason.trim() || 'Promocion',
        starts_at: rule.starts_at || null, ends_at: rule.ends_at || null, allow_multiple_discounts: rule.allow_multiple_discounts,
      }));
      setSaved({ rule: 'Descuento automático guardado.' });
    } catch (err) { ruleForm.fail(err); } finally { setBusy(false); }
  };
  const setP = (k: 'address' | 'hours' | 'category') => (v: string) => profile && setProfile({ ...profile, [k]: v });
  const setR = (k: keyof NonNullable<typeof rule>) => (v: string | boolean) => rule && setRule({ ...rule, [k]: v });

  if (!profile || !rule) {
    return loadError
      ? <Notice kind="error">{loadError} <button type="button" class="secondary" onClick={() => void reload()}>Reintentar</button></Notice>
      : <p class="muted" aria-busy="true">Cargando…</p>;
  }
  return (
    <div class="grid-2">
      <form class="card" aria-label="Perfil del negocio" onSubmit={saveProfile}>
        <h2>Perfil del negocio</h2>
        <p><strong>{profile.store_name || 'Tienda'}</strong>{profile.store_code && <span class="muted"> · código {profile.store_code}</span>}</p>
        <Notice kind="error">{profileForm.error}</Notice>
        <Notice kind="ok">{saved.profile}</Notice>
        <fieldset disabled={!admin} style={{ border: 0, padding: 0, margin: 0 }}>
          <Field label="Dirección" name="address" value={profile.address} onValue={setP('address')} error={profileForm.fields.address} />
          <Field label="Horario" name="hours" value={profile.hours} onValue={setP('hours')} error={profileForm.fields.hours} placeholder="Lunes a sábado 8:00 a 20:00" />
          <Field label="Tipo de negocio" name="category" value={profile.category} onValue={setP('category')} error={profileForm.fields.category} placeholder="Tienda de barrio, billar…" />
        </fieldset>
        {admin && <button type="submit" disabled={busy}>Guardar perfil</button>}
      </form>
      <form class="card" aria-label="Descuento automático" onSubmit={saveRule}>
        <h2>Descuento automático</h2>
        <p class="muted small">Se aplica solo en ventas desde el tope; con tope o descuento en 0 no hay descuento.</p>
        <Notice kind="error">{ruleForm.error}</Notice>
        <Notice kind="ok">{saved.rule}</Notice>
        <fieldset disabled={!admin} style={{ border: 0, padding: 0, margin: 0 }}>
          <div class="row">
            <Field label={`Venta desde (${currency})`} name="minimum_total" inputMode="decimal" value={rule.minimum_total} onValue={setR('minimum_total')} error={ruleForm.fields.minimum_total} />
            <SelectField label="Tipo de descuento" name="discount_type" value={rule.discount_type} onValue={setR('discount_type')}>
              <option value="percentage">Porcentaje</option>
              <option value="value">Valor fijo</option>
            </SelectField>
          </div>
          <div class="row">
            <Field label={rule.discount_type === 'value' ? `Descuento (${currency})` : 'Descuento (%)'} name="discount_value" inputMode="decimal"
              value={rule.discount_value} onValue={setR('discount_value')} error={ruleForm.fields.discount_value} />
            <Field label="Motivo en la venta" name="reason" value={rule.reason} onValue={setR('reason')} />
          </div>
          <div class="row">
            <Field label="Desde (opcional)" name="starts_at" type="date" value={rule.starts_at} onValue={setR('starts_at')} />
            <Field label="Hasta (opcional)" name="ends_at" type="date" value={rule.ends_at} onValue={setR('ends_at')} />
          </div>
          <Check label="Sumar a otros descuentos del cliente" name="allow_multiple_discounts" checked={rule.allow_multiple_discounts} onChange={setR('allow_multiple_discounts')} />
        </fieldset>
        {admin && <button type="submit" disabled={busy}>Guardar descuento</button>}
      </form>
    </div>
  );
}
