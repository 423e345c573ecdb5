// The open account of the chosen table: time and games, the products
// consumed, the rounds served, the tables left behind, and the quote. Pause
// and resume (F6), add products (F2), serve a round (F3), move to another
// table (F7), check out (F9; a running clock is paused first), cancel an
// empty account; an administrator cancels a round.
import { useState } from 'preact/hooks';
import { isAdmin } from '../../api/client';
import { cancelRound, serveRound, type AccountAction, type Round, type TableAccount, type VenueTable } from '../../api/venue';
import { Icon } from '../../components/Icon';
import { Money } from '../../components/Money';
import { Notice } from '../../components/Notice';
import { useShortcuts } from '../../components/useShortcuts';
import { parseDecimal, ZERO } from '../../lib/decimal';
import { formatMoney, formatQuantity, saleNumber } from '../../lib/format';
import { useStore } from '../../state';
import { AddProductDialog, TransferDialog } from './AccountDialogs';
import { CheckoutDialog } from './CheckoutDialog';
import { CancelRoundDialog, RoundDialog } from './RoundDialogs';
import { clockText, elapsedNow, serviceNow } from './clock';
import { BILLING_LABELS } from './labels';
import { tableState } from './TableTile';
import type { AccountOperation, ScreenNotice } from './VenueScreen';

const ROUND_STATES: Record<Round['status'], string> = {
  confirmed: 'servida', cancelled: 'anulada', refunded: 'devuelta', partially_refunded: 'devuelta en parte',
};

export function AccountPanel({ table, account, readAt, now, tables, registers, notice, onChange, onRun, onPaid, onClose }: {
  table: VenueTable; account: TableAccount; readAt: number; now: number; tables: VenueTable[];
  registers: { id: number; name: string }[]; notice: ScreenNotice | null;
  onChange: (action: AccountAction) => Promise<void>; onRun: (operation: AccountOperation) => Promise<TableAccount>;
  onPaid: (text: string) => void; onClose: () => void;
}) {
  const { currency, user } = useStore();
  const [dialog, setDialog] = useState<'add' | 'transfer' | 'round' | 'checkout' | null>(null);
  const [cancelling, setCancelling] = useState<Round | null>(null);
  const [busy, setBusy] = useState(false);
  const seconds = elapsedNow(account, readAt, now);
  const service = serviceNow(account, seconds, currency);
  const products = parseDecimal(account.products_total) ?? ZERO;
  const discount = parseDecimal(account.discount_total) ?? ZERO;
  const timed = account.billing === 'time';

  // Buttons report their refusal through the screen's notice; dialogs keep theirs.
  const act = (action: AccountAction) => async () => {
    if (busy) return;
    setBusy(true);
    try { await onChange(action); } catch { /* shown above the account */ } finally { setBusy(false); }
  };
  const pause = act({ action: account.running ? 'pause' : 'resume' });
  // The checkout charges a stopped clock: a running one is paused first.
  const checkout = async () => {
    if (busy) return;
    if (timed && account.running) {
      setBusy(true);
      try { await onChange({ action: 'pause' }); } catch { return; } finally { setBusy(false); }
    }
    setDialog('checkout');
  };

  useShortcuts({
    F2: () => setDialog('add'),
    F3: () => setDialog('round'),
    F6: () => { if (timed) void pause(); },
    F7: () => setDialog('transfer'),
    F9: () => { void checkout(); },
  });

  // The API cancels only an account with nothing to charge.
  const cancellable = account.lines.length === 0 && account.rounds.length === 0 && service === ZERO;
  return (
    <section class="account card" aria-label={`Cuenta de ${table.name}`}>
      <div class="account-head">
        <div>
          <h2>{table.name} <span class="badge">{tableState(table).text}</span></h2>
          <p class="muted small">{account.label ? `${account.label} · ` : ''}{BILLING_LABELS[account.billing]}
            {account.billing !== 'consumption' && <> · tarifa <Money value={account.rate} /></>}</p>
        </div>
        <button type="button" class="quiet" onClick={onClose} aria-label="Cerrar la cuenta en pantalla" title="Esc">✕</button>
      </div>
      {notice && <Notice kind={notice.kind}>{notice.text}</Notice>}

      {timed && (
        <div class="account-clock">
          <span class="big-figure" data-testid="account-clock">{clockText(seconds)}</span>
          <span class="muted">{account.running ? 'corriendo' : 'en pausa'}</span>
        </div>
      )}
      {account.billing === 'game' && (
        <div class="account-clock" role="group" aria-label="Partidas">
          <button type="button" class="secondary" disabled={busy || account.games === 0}
            onClick={act({ action: 'games', games: account.games - 1 })} aria-label="Una partida menos">−</button>
          <span class="big-figure" data-testid="account-games">{account.games}</span>
          <button type="button" class="secondary" disabled={busy}
            onClick={act({ action: 'games', games: account.games + 1 })} aria-label="Una partida más">+</button>
          <span class="muted">partidas</span>
        </div>
      )}

      <div class="account-actions">
        {timed && (
          <button type="button" class="secondary" disabled={busy} onClick={() => void pause()}>
            {account.running ? 'Pausar' : 'Reanudar'} <kbd>F6</kbd>
          </button>
        )}
        <button type="button" onClick={() => setDialog('add')}>Agregar producto <kbd>F2</kbd></button>
        <button type="button" class="secondary" onClick={() => setDialog('round')}>Ronda <kbd>F3</kbd></button>
        <button type="button" class="secondary" onClick={() => setDialog('transfer')}>Trasladar <kbd>F7</kbd></button>
        {cancellable && (
          <button type="button" class="secondary" disabled={busy} onClick={act({ action: 'cancel' })}>Cancelar cuenta</button>
        )}
      </div>

      {account.lines.length > 0 && (
        <table class="data lines" aria-label="Consumos">
          <thead><tr><th>Producto</th><th class="num">Cant.</th><th class="num">Total</th><th /></tr></thead>
          <tbody>
            {account.lines.map((l) => (
              <tr key={l.id}>
                <td>{l.name}<div class="muted small"><Money value={l.unit_price} /> c/u</div></td>
                <td class="num">{formatQuantity(String(l.quantity))}</td>
                <td class="num"><Money value={l.total} /></td>
                <td class="actions">
                  <button type="button" class="quiet" disabled={busy} onClick={act({ action: 'remove', line_id: l.id })}
                    aria-label={`Quitar ${l.name}`} title="Quitar"><Icon name="trash" size={18} /></button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}

      {account.rounds.length > 0 && (
        <div class="rounds" role="list" aria-label="Rondas">
          <h3>Rondas</h3>
          {account.rounds.map((r) => (
            <div role="listitem" key={r.id} class={`round ${r.status}`} data-round={r.number}>
              <div class="quote-row">
                <strong>Ronda {r.number} <span class="muted small">· {ROUND_STATES[r.status]} · {r.user}</span></strong>
                <Money value={r.total} />
              </div>
              <div class="round-items muted small">{r.items.map((i) => `${i.quantity} × ${i.name}`).join(' · ')}</div>
              {isAdmin(user) && r.status === 'confirmed' && (
                <button type="button" class="quiet small" disabled={busy} onClick={() => setCancelling(r)}>Anular ronda {r.number}</button>
              )}
            </div>
          ))}
        </div>
      )}

      {account.segments.length > 0 && (
        <div class="segments">
          <h3>Mesas anteriores</h3>
          {account.segments.map((s) => (
            <div key={s.id} class="quote-row">
              <span>{s.table_name} · {s.billing === 'game' ? `${s.games} partidas` : clockText(s.elapsed_seconds)}</span>
              <Money value={s.amount} />
            </div>
          ))}
        </div>
      )}

      <div class="quote" aria-label="Cotización">
        <div class="quote-row"><span>Uso de mesa</span><span data-testid="quote-service">{formatMoney(service, currency)}</span></div>
        <div class="quote-row"><span>{account.rounds.length > 0 ? 'Productos y rondas' : 'Productos'}</span><span data-testid="quote-products"><Money value={account.products_total} /></span></div>
        {discount > ZERO && <div class="quote-row"><span>Descuento</span><span>-<Money value={account.discount_total} /></span></div>}
        <div class="quote-row grand"><span>Total</span><span data-testid="quote-total">{formatMoney(products + service - discount, currency)}</span></div>
      </div>

      <button type="button" class="big checkout-button" disabled={busy} onClick={() => void checkout()}>Cobrar <kbd>F9</kbd></button>

      {dialog === 'add' && <AddProductDialog account={account} onAdd={(product_id, quantity) => onChange({ action: 'add', product_id, quantity })}
        onClose={() => setDialog(null)} />}
      {dialog === 'transfer' && <TransferDialog account={account} tables={tables}
        onMove={async (destination_id) => { await onChange({ action: 'transfer', destination_id }); setDialog(null); }}
        onClose={() => setDialog(null)} />}
      {dialog === 'round' && <RoundDialog account={account} onClose={() => setDialog(null)}
        onServe={async (items, requestId) => { await onRun((a) => serveRound(a.id, a.revision, items, requestId)); }} />}
      {cancelling && <CancelRoundDialog round={cancelling} onClose={() => setCancelling(null)}
        onCancel={async (reason) => { await onRun((a) => cancelRound(a.id, cancelling.id, a.revision, reason)); }} />}
      {dialog === 'checkout' && <CheckoutDialog account={account} registers={registers} onClose={() => setDialog(null)}
        onPay={async (pay) => {
          const closed = await onRun(pay);
          onPaid(`${table.name} cobrada: venta ${closed.sale_id ? saleNumber(closed.sale_id) : ''} por ${formatMoney(closed.total, currency)}.`);
          return closed;
        }} />}
    </section>
  );
}
