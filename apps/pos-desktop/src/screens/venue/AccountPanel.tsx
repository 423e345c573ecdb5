// The open account of the chosen table: time and games, the products
// consumed, the tables left behind, and the quote. Pause and resume (F6),
// add products (F2), move to another table (F7), cancel an empty account.
import { useState } from 'preact/hooks';
import type { AccountAction, TableAccount, VenueTable } from '../../api/venue';
import { Icon } from '../../components/Icon';
import { Money } from '../../components/Money';
import { Notice } from '../../components/Notice';
import { useShortcuts } from '../../components/useShortcuts';
import { parseDecimal, ZERO } from '../../lib/decimal';
import { formatMoney, formatQuantity } from '../../lib/format';
import { useStore } from '../../state';
import { AddProductDialog, TransferDialog } from './AccountDialogs';
import { clockText, elapsedNow, serviceNow } from './clock';
import { BILLING_LABELS } from './labels';
import { tableState } from './TableTile';

export function AccountPanel({ table, account, readAt, now, tables, notice, onChange, onClose }: {
  table: VenueTable; account: TableAccount; readAt: number; now: number; tables: VenueTable[];
  notice: { kind: 'warn' | 'error'; text: string } | null;
  onChange: (action: AccountAction) => Promise<void>; onClose: () => void;
}) {
  const { currency } = useStore();
  const [dialog, setDialog] = useState<'add' | 'transfer' | null>(null);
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

  useShortcuts({
    F2: () => setDialog('add'),
    F6: () => { if (timed) void pause(); },
    F7: () => setDialog('transfer'),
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
        <div class="quote-row"><span>Productos</span><span data-testid="quote-products"><Money value={account.products_total} /></span></div>
        {discount > ZERO && <div class="quote-row"><span>Descuento</span><span>-<Money value={account.discount_total} /></span></div>}
        <div class="quote-row grand"><span>Total</span><span data-testid="quote-total">{formatMoney(products + service - discount, currency)}</span></div>
      </div>

      <div class="later-box">
        <strong>Cobrar, rondas y dividir la cuenta</strong>
        <p class="muted small">Llegan en la próxima versión de esta pantalla. Mientras tanto, la cuenta sigue abierta y su cotización al día.</p>
      </div>

      {dialog === 'add' && <AddProductDialog account={account} onAdd={(product_id, quantity) => onChange({ action: 'add', product_id, quantity })}
        onClose={() => setDialog(null)} />}
      {dialog === 'transfer' && <TransferDialog account={account} tables={tables}
        onMove={async (destination_id) => { await onChange({ action: 'transfer', destination_id }); setDialog(null); }}
        onClose={() => setDialog(null)} />}
    </section>
  );
}
