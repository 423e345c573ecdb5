import { formatMoney } from '../lib/format';
import { useStore } from '../state';

/** An amount in the store's currency, printed as the API prints it. */
export function Money({ value }: { value: string | number | bigint | null | undefined }) {
  const { currency } = useStore();
  return <span class="money">{formatMoney(value, currency)}</span>;
}
