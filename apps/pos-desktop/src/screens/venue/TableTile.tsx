// One table of the floor: its state at a glance, the time and usage so far.
import type { VenueTable } from '../../api/venue';
import { formatMoney } from '../../lib/format';
import { useStore } from '../../state';
import { clockText, elapsedNow, serviceNow } from './clock';
import { BILLING_LABELS, KIND_LABELS } from './labels';

export function tableState(t: VenueTable): { key: string; text: string } {
  if (!t.is_active) return { key: 'maintenance', text: 'Mantenimiento' };
  if (!t.account) return { key: 'free', text: 'Libre' };
  if (t.account.billing === 'time' && !t.account.running) return { key: 'paused', text: 'En pausa' };
  return { key: 'busy', text: 'En uso' };
}

export function TableTile({ table, readAt, now, selected, onPick }: {
  table: VenueTable; readAt: number; now: number; selected: boolean; onPick: () => void;
}) {
  const { currency } = useStore();
  const state = tableState(table);
  const a = table.account;
  const seconds = a ? elapsedNow(a, readAt, now) : 0;
  return (
    <div role="listitem">
      <button type="button" class={`table-tile ${state.key}`} aria-pressed={selected} disabled={state.key === 'maintenance'}
        onClick={onPick} aria-label={`${table.name}: ${state.text}`} data-table={table.name}>
        <span class="tile-head"><strong>{table.name}</strong><span class="state">{state.text}</span></span>
        <span class="muted small">{KIND_LABELS[table.kind]} · {BILLING_LABELS[table.billing]}</span>
        {a ? (
          <>
            {a.label && <span class="label">{a.label}</span>}
            {a.billing === 'time' && <span class="clock" data-testid="tile-clock">{clockText(seconds)}</span>}
            {a.billing === 'game' && <span class="clock">{a.games} {a.games === 1 ? 'partida' : 'partidas'}</span>}
            <span class="fee">Uso {formatMoney(serviceNow(a, seconds, currency), currency)}</span>
          </>
        ) : state.key === 'free' ? <span class="muted small">Abrir cuenta</span> : null}
      </button>
    </div>
  );
}
