// The counter's basket in one place: its lines, the discount typed on the
// whole sale, the customer, the preview of what the sale comes to, and the
// copy kept in the tab's session storage until the sale is made or
// cancelled (so leaving "Venta" or reloading loses nothing).
import { useEffect, useMemo, useState } from 'preact/hooks';
import type { Customer } from '../../api/customers';
import type { Product } from '../../api/products';
import {
  basketText, type BasketLine, type CounterPreview, type KeptBasket, localToday, previewCounter, promotionDiscount,
  readBasketText, stockQuantity,
} from '../../lib/basket';
import { CENT, mul, parseDecimal, roundHalfAway, ZERO, type Micro } from '../../lib/decimal';

let lineSeq = 0;
// Keys of lines kept from an earlier page load never meet the new ones.
const SESSION_STAMP = Date.now().toString(36);

const basketKey = (userId: number | undefined) => `tikro.basket.${userId ?? 0}`;

export interface Basket {
  lines: BasketLine[];
  general: { amount: Micro; reason: string };
  customer: Customer | null;
  preview: CounterPreview;
  /** Adds one unit of a product (a unit product already there gets one
   *  more); the Spanish reason when it cannot be sold, else null. */
  add: (product: Product) => string | null;
  update: (key: string, patch: Partial<BasketLine>) => void;
  remove: (key: string) => void;
  setGeneral: (general: { amount: Micro; reason: string }) => void;
  setCustomer: (customer: Customer | null) => void;
  clear: () => void;
}

/** `products`: the catalogue the lines come from (for their promotions). */
export function useBasket(userId: number | undefined, taxRate: Micro, products: Product[]): Basket {
  const kept = useMemo(() => readBasketText<Customer>(sessionStorage.getItem(basketKey(userId))), []);
  const [lines, setLines] = useState<BasketLine[]>(kept?.lines ?? []);
  const [general, setGeneral] = useState<{ amount: Micro; reason: string }>(kept?.general ?? { amount: ZERO, reason: '' });
  const [customer, setCustomer] = useState<Customer | null>(kept?.customer ?? null);

  useEffect(() => {
    const basket: KeptBasket<Customer> = { lines, general, customer };
    if (lines.length === 0 && general.amount === ZERO && !customer) sessionStorage.removeItem(basketKey(userId));
    else sessionStorage.setItem(basketKey(userId), basketText(basket));
  }, [lines, general, customer]);

  const add = (p: Product): string | null => {
    const price = parseDecimal(p.current_price);
    if (price === null) return `«${p.name}» no tiene precio. Asígnale uno en el catálogo.`;
    setLines((current) => {
      const same = current.find((l) => l.product_id === p.id && l.sale_unit === p.unit);
      const today = localToday();
      if (same && p.unit === 'UND') {
        return current.map((l) => (l === same ? withPromotion({ ...l, quantity: l.quantity + 1_000_000n }, p, today) : l));
      }
      const line: BasketLine = {
        key: `l${SESSION_STAMP}-${++lineSeq}`, product_id: p.id, name: p.name, unit: p.unit, sale_unit: p.unit,
        quantity: 1_000_000n, unit_price: price, discount: ZERO,
      };
      return [...current, withPromotion(line, p, today)];
    });
    return null;
  };

  const promotionReason = (line: BasketLine): string => {
    const p = products.find((x) => x.id === line.product_id);
    return p?.discount_type ? (p.discount_reason?.trim() || 'Promoción') : '';
  };

  return {
    lines, general, customer,
    preview: previewCounter(lines, general, customer, taxRate, localToday(), promotionReason),
    add,
    update: (key, patch) => setLines((ls) => ls.map((l) => (l.key === key ? { ...l, ...patch } : l))),
    remove: (key) => setLines((ls) => ls.filter((l) => l.key !== key)),
    setGeneral, setCustomer,
    clear: () => { setLines([]); setGeneral({ amount: ZERO, reason: '' }); setCustomer(null); },
  };
}

/** The product's promotion on the line, as the engine will give it. */
function withPromotion(line: BasketLine, p: Product, today: string): BasketLine {
  const amount = mul(stockQuantity(line.quantity, line.sale_unit), roundHalfAway(line.unit_price, CENT));
  const promo = promotionDiscount(p, amount, today);
  return promo > ZERO ? { ...line, discount: promo } : line;
}
