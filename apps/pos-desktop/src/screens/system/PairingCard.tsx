// The phone paired as the mobile register "Tikro Sendo": whether one is
// linked, and a new pairing QR for TIKRO Pulso. The QR stays valid until the
// phone uses it or a newer one replaces it; making one disconnects the
// phone linked before.
import { useState } from 'preact/hooks';
import type { ApiError } from '../../api/client';
import { createMobilePairing, getMobilePairing, type MobilePairingOffer, type MobilePairingState } from '../../api/system';
import { Notice } from '../../components/Notice';
import { useLoad } from '../../components/useLoad';
import { formatDateTime } from '../../lib/format';

export function PairingCard() {
  const [state, setState] = useState<MobilePairingState | null>(null);
  const [offer, setOffer] = useState<{ answer: MobilePairingOffer; at: string } | null>(null);
  const [confirming, setConfirming] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const reload = useLoad(() => getMobilePairing(), (s) => { setState(s); setError(null); }, { onError: setError });

  const generate = async () => {
    setBusy(true); setError(null); setConfirming(false);
    try {
      setOffer({ answer: await createMobilePairing(), at: new Date().toISOString() });
      void reload();
    } catch (e) { setError((e as ApiError).text); } finally { setBusy(false); }
  };
  const ask = () => (state?.linked && !offer ? setConfirming(true) : void generate());

  return (
    <section class="card" aria-label="Teléfono vinculado">
      <h2>Teléfono como caja (Tikro Sendo)</h2>
      <Notice kind="error">{error}</Notice>
      {!state && !error && <p class="muted" aria-busy="true">Consultando…</p>}
      {state && (
        <p data-testid="pairing-state">
          {offer ? <span class="badge warn">QR en espera de TIKRO Pulso</span>
            : state.linked ? <span class="badge ok">Hay un teléfono vinculado</span> : <span class="badge">Ningún teléfono vinculado</span>}
        </p>
      )}
      {offer ? (
        <div>
          <img class="pairing-qr" src={offer.answer.qr_code} alt="Código QR de vinculación para TIKRO Pulso" data-testid="pairing-qr" />
          <p>Abre TIKRO Pulso en el teléfono, escanea este código y escribe tu código de 8 dígitos.</p>
          <p class="muted small">Generado el {formatDateTime(offer.at)}. Sirve una sola vez: deja de valer cuando el teléfono lo usa o cuando generas otro. El teléfono debe estar en la misma red que este equipo ({offer.answer.payload.pos_url}).</p>
          <div class="actions-row">
            <button type="button" class="secondary" onClick={() => setOffer(null)}>Ocultar QR</button>
            <button type="button" class="secondary" disabled={busy} onClick={() => void generate()}>Generar otro QR</button>
          </div>
        </div>
      ) : confirming ? (
        <div role="group" aria-label="Confirmar nuevo QR">
          <Notice kind="warn">Al generar un QR nuevo, el teléfono vinculado ahora se desconecta y tendrá que vincularse otra vez.</Notice>
          <div class="actions-row">
            <button type="button" class="secondary" onClick={() => setConfirming(false)}>Cancelar</button>
            <button type="button" disabled={busy} onClick={() => void generate()}>Sí, generar QR nuevo</button>
          </div>
        </div>
      ) : (
        <>
          <p class="muted">Vincula un teléfono de la tienda como segunda caja. Solo puede haber un teléfono vinculado.</p>
          <button type="button" disabled={busy || !state} onClick={ask} aria-busy={busy}>
            {busy ? 'Generando…' : state?.linked ? 'Vincular otro teléfono' : 'Generar QR de vinculación'}
          </button>
        </>
      )}
    </section>
  );
}
