// A support request to the maker's desk. The server adds the store, the
// person and this computer's technical details; the screen adds what it
// shows of the local status. The draft is kept for the browser tab, so a
// failed send or leaving the screen loses nothing.
import { useState } from 'preact/hooks';
import type { ApiError } from '../../api/client';
import { sendSupportRequest, SUPPORT_TYPES } from '../../api/system';
import { Check, SelectField } from '../../components/Field';
import { Notice } from '../../components/Notice';
import { useFormErrors } from '../../components/useFormErrors';

interface Draft { support_type: string; description: string; data_consent: boolean }
const DRAFT_KEY = 'tikro.supportDraft';
const EMPTY: Draft = { support_type: 'Soporte general', description: '', data_consent: false };

function readDraft(): Draft {
  try { return { ...EMPTY, ...(JSON.parse(sessionStorage.getItem(DRAFT_KEY) ?? 'null') as Partial<Draft> | null) }; } catch { return EMPTY; }
}

export function SupportCard() {
  const [draft, setDraftState] = useState<Draft>(readDraft);
  const [busy, setBusy] = useState(false);
  const [sent, setSent] = useState<string | null>(null);
  const { error, fields, fail, clear, setError, setFields } = useFormErrors();
  const setDraft = (next: Draft) => { setDraftState(next); sessionStorage.setItem(DRAFT_KEY, JSON.stringify(next)); };
  const length = draft.description.trim().length;

  const submit = async (e: Event) => {
    e.preventDefault(); clear(); setSent(null);
    if (length < 12) { setError('Cuéntanos qué pasa con al menos 12 caracteres.'); setFields({ description: 'Describe el problema.' }); return; }
    if (!draft.data_consent) { setError('Acepta el tratamiento de datos para enviar la solicitud.'); return; }
    setBusy(true);
    try {
      await sendSupportRequest({
        support_type: draft.support_type, description: draft.description.trim(), data_consent: true,
        diagnostic: { Pantalla: 'Sistema y soporte', Navegador: navigator.userAgent.slice(0, 160), 'Tamaño de pantalla': `${window.innerWidth}x${window.innerHeight}` },
      });
      sessionStorage.removeItem(DRAFT_KEY);
      setDraftState(EMPTY);
      setSent('Solicitud enviada a soporte. Te contactarán al correo o teléfono de tu usuario.');
    } catch (err) { fail(err as ApiError); } finally { setBusy(false); }
  };

  return (
    <form class="card" aria-label="Solicitud de soporte" onSubmit={submit}>
      <h2>Pedir ayuda a soporte</h2>
      <Notice kind="error">{error}</Notice>
      <Notice kind="ok">{sent}</Notice>
      <SelectField label="Tema" name="support_type" value={draft.support_type} onValue={(v) => setDraft({ ...draft, support_type: v })} error={fields.support_type}>
        {SUPPORT_TYPES.map(([value, label]) => <option key={value} value={value}>{label}</option>)}
      </SelectField>
      <div class="field">
        <label for="field-support-description">Qué pasa</label>
        <textarea id="field-support-description" name="description" rows={4} maxLength={3000} value={draft.description}
          aria-invalid={fields.description ? 'true' : undefined}
          onInput={(e) => setDraft({ ...draft, description: (e.currentTarget as HTMLTextAreaElement).value })} />
        <span class={fields.description ? 'field-error' : 'field-hint'}>{fields.description ?? `${length} de 3000 caracteres (mínimo 12).`}</span>
      </div>
      <p class="muted small">Se envían también el nombre de la tienda, tu usuario y los datos técnicos de este equipo (versión, IP, base de datos).</p>
      <Check label="Acepto el tratamiento de mis datos para atender la solicitud" name="data_consent" checked={draft.data_consent}
        onChange={(v) => setDraft({ ...draft, data_consent: v })} />
      <button type="submit" disabled={busy} aria-busy={busy}>{busy ? 'Enviando…' : 'Enviar solicitud'}</button>
    </form>
  );
}
