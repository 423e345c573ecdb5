// The venue's floor: every table with its state, the time on it and the
// usage so far, read with one overview request every few seconds while the
// clock ticks here; the open account of the chosen table beside it. Every
// change sends the account's revision: when the account changed elsewhere,
// the fresh account is shown and the person is told, nothing is overwritten.
import { useEffect, useRef, useState } from 'preact/hooks';
import { isAdmin, type ApiError } from '../../api/client';
import {
  ACCOUNT_CLOSED, CHARGES_CHANGED, REVISION_CHANGED, SHARE_CHANGED, TOTAL_CHANGED, changeAccount, openAccount, venueOverview,
  type AccountAction, type TableAccount, type VenueOverview, type VenueTable,
} from '../../api/venue';
import { Notice } from '../../components/Notice';
import { useShortcuts } from '../../components/useShortcuts';
import { useStore } from '../../state';
import { AccountPanel } from './AccountPanel';
import { AddTablesDialog, OpenTableDialog } from './TableDialogs';
import { TableTile } from './TableTile';
import './venue.css';

/** How often the floor is read again; the clocks tick every second between reads. */
export const FLOOR_REFRESH_MS = 10_000;

const CONFLICT = 'La cuenta cambió en otra ventana. Esta es la cuenta actual: revísala y repite lo que ibas a hacer.';
const CLOSED = 'Esa cuenta ya se cerró en otra ventana. La mesa se muestra como está ahora.';
/** Refusals that mean the account on the screen is stale, and what is said then. */
const STALE: Record<string, string> = {
  [REVISION_CHANGED]: CONFLICT, [ACCOUNT_CLOSED]: CLOSED,
  [TOTAL_CHANGED]: 'El total de la cuenta cambió. Esta es la cuenta actual: revisa el total y cobra de nuevo.',
  [CHARGES_CHANGED]: 'Los consumos de la cuenta cambiaron. Esta es la cuenta actual: revisa la división.',
  [SHARE_CHANGED]: 'El reparto cambió. Esta es la cuenta actual: revisa los importes y confirma de nuevo.',
};

/** What the screen tells above the floor or the account. */
export type ScreenNotice = { kind: 'warn' | 'error' | 'ok'; text: string };
/** One request on the chosen account that answers its fresh record. */
export type AccountOperation = (account: TableAccount) => Promise<TableAccount>;
export interface FloorState { overview: VenueOverview; readAt: Record<number, number> }

export function VenueScreen() {
  const { user } = useStore();
  const [floor, setFloor] = useState<FloorState | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [notice, setNotice] = useState<ScreenNotice | null>(null);
  const [selected, setSelected] = useState<number | null>(null);
  const [opening, setOpening] = useState<VenueTable | null>(null);
  const [adding, setAdding] = useState(false);
  const [now, setNow] = useState(Date.now());
  // A read started before the last change answered may carry older accounts:
  // such an answer is dropped (the next read brings the floor up to date).
  const changes = useRef(0);

  const load = async (): Promise<void> => {
    const startedAfter = changes.current;
    try {
      const overview = await venueOverview();
      if (startedAfter !== changes.current) return;
      const readAt: Record<number, number> = {};
      const at = Date.now();
      for (const t of overview.tables) if (t.account) readAt[t.account.id] = at;
      setFloor({ overview, readAt });
      setLoadError(null);
    } catch (e) {
      setLoadError((e as ApiError).text);
    }
  };

  useEffect(() => {
    void load();
    const poll = setInterval(() => { if (!document.hidden) void load(); }, FLOOR_REFRESH_MS);
    const tick = setInterval(() => setNow(Date.now()), 1000);
    return () => { clearInterval(poll); clearInterval(tick); };
  }, []);

  /** Puts an account's fresh record on the floor (on its new table after a transfer). */
  const showAccount = (account: TableAccount) => {
    changes.current += 1;
    setFloor((f) => {
      if (!f) return f;
      const open = account.status === 'open';
      const tables = f.overview.tables.map((t) => {
        if (t.account?.id === account.id && t.id !== account.table_id) return { ...t, account: null };
        if (t.id === account.table_id) return { ...t, account: open ? account : null };
        return t;
      });
      return { overview: { ...f.overview, tables }, readAt: { ...f.readAt, [account.id]: Date.now() } };
    });
    setSelected(account.table_id);
  };

  /** One request on the chosen account. A refusal is thrown to the caller
   *  (a dialog keeps what was typed); a stale account also reloads the floor
   *  and says so. */
  const run = async (account: TableAccount, operation: AccountOperation): Promise<TableAccount> => {
    setNotice(null);
    try {
      const fresh = await operation(account);
      showAccount(fresh);
      return fresh;
    } catch (e) {
      const err = e as ApiError;
      const stale = err.detail ? STALE[err.detail] : undefined;
      if (stale) {
        changes.current += 1;
        await load();
        setNotice({ kind: 'warn', text: stale });
      } else {
        setNotice({ kind: 'error', text: err.text });
      }
      throw e;
    }
  };
  const change = async (account: TableAccount, action: AccountAction): Promise<void> => {
    await run(account, (a) => changeAccount(a.id, a.revision, action));
  };

  const open = async (table: VenueTable, label: string) => {
    const account = await openAccount(table.id, label);
    showAccount(account);
    setOpening(null);
  };

  const tables = floor?.overview.tables ?? [];
  const chosen = tables.find((t) => t.id === selected) ?? null;

  useShortcuts({
    F5: () => { void load(); },
    Escape: () => setSelected(null),
  });

  const pick = (t: VenueTable) => {
    setNotice(null);
    if (t.account) setSelected(t.id);
    else if (t.is_active) setOpening(t);
  };

  const busy = tables.filter((t) => t.account).length;
  return (
    <div class="venue">
      <div class="screen-head">
        <h1>Mesas</h1>
        <div class="row">
          {floor && <span class="muted" data-testid="floor-summary">{busy} de {tables.length} en uso</span>}
          <button type="button" class="secondary" onClick={() => void load()} title="F5">Actualizar <kbd>F5</kbd></button>
          {isAdmin(user) && floor && <button type="button" class="secondary" onClick={() => setAdding(true)}>Agregar mesas</button>}
        </div>
      </div>
      <Notice kind="error">{loadError && (floor ? `${loadError} Se muestra la última lectura.` : loadError)}</Notice>
      {notice && !chosen?.account && <Notice kind={notice.kind}>{notice.text}</Notice>}
      {!floor && !loadError && <p class="muted" aria-busy="true">Cargando mesas…</p>}
      {floor && tables.length === 0 && (
        <Notice kind="info">{isAdmin(user) ? 'Todavía no hay mesas: agrégalas con «Agregar mesas».' : 'Todavía no hay mesas. El administrador las agrega.'}</Notice>
      )}
      {floor && (
        <div class={`venue-layout${chosen?.account ? ' with-account' : ''}`}>
          <div class="floor" role="list" aria-label="Mesas del negocio">
            {tables.map((t) => (
              <TableTile key={t.id} table={t} readAt={t.account ? floor.readAt[t.account.id] ?? now : now} now={now}
                selected={t.id === selected} onPick={() => pick(t)} />
            ))}
          </div>
          {chosen?.account && (
            <AccountPanel key={chosen.account.id} table={chosen} account={chosen.account}
              readAt={floor.readAt[chosen.account.id] ?? now} now={now} tables={tables}
              registers={floor.overview.registers} notice={notice}
              onChange={(action) => change(chosen.account!, action)} onRun={(operation) => run(chosen.account!, operation)}
              onPaid={(paid) => setNotice({ kind: 'ok', text: paid })} onClose={() => setSelected(null)} />
          )}
        </div>
      )}
      {opening && <OpenTableDialog table={opening} onOpen={(label) => open(opening, label)} onClose={() => setOpening(null)} />}
      {adding && <AddTablesDialog onAdded={() => { setAdding(false); void load(); }} onClose={() => setAdding(false)} />}
    </div>
  );
}
