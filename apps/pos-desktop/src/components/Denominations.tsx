// Quantities of each peso note and coin, for a count of the drawer or a
// customer's cash.
import { Field } from './Field';
import { COP_BILLS, COP_COINS } from '../lib/basket';
import { formatMoney } from '../lib/format';

export const DENOMINATIONS = [
  ...COP_BILLS.map((value) => ({ type: 'bill' as const, value, key: `bill-${value}`, label: `Billete ${formatMoney(value, 'COP').slice(4)}` })),
  ...COP_COINS.map((value) => ({ type: 'coin' as const, value, key: `coin-${value}`, label: `Moneda ${formatMoney(value, 'COP').slice(4)}` })),
];

export function Denominations({ counts, onChange }: { counts: Record<string, string>; onChange: (c: Record<string, string>) => void }) {
  return (
    <div class="denoms">
      {DENOMINATIONS.map((d) => (
        <Field key={d.key} label={d.label} name={d.key} inputMode="numeric" value={counts[d.key] ?? ''}
          onValue={(x) => onChange({ ...counts, [d.key]: x.replace(/\D/g, '') })} />
      ))}
    </div>
  );
}
