// The counter's preview of a sale, computed the way the sale engine does so
// the screen rarely disagrees with it; the sale's answer is still the truth:
// the engine decides the products' promotions and the customer's discount
// from the store's records, and the store's automatic discount rule is
// applied only there.
import { CENT, MILLI, ONE, type Micro, mul, parseDecimal, plainText, roundHalfAway, toFixedText, ZERO } from './decimal';

export type Unit = 'UND' | 'KG' | 'GR' | 'LT' | 'ML';
export const UNITS: Unit[] = ['UND', 'KG', 'GR', 'LT', 'ML'];

/** Units a product of a given stock unit may be sold in. */
export function saleUnitsFor(unit: string): Unit[] {
  switch (unit.toUpperCase()) {
    case 'KG': case 'GR': return ['KG', 'GR'];
    case 'LT': case 'ML': return ['LT', 'ML'];
    default: return ['UND'];
  }
}

export interface BasketLine {
  key: string;
  product_id: number | null;
  name: string;
  unit: string;           // the product's stock unit
  sale_unit: string;      // the unit the quantity is typed in
  quantity: Micro;        // in the sale unit
  unit_price: Micro;      // per stock unit
  discount: Micro;        // line discount
}

/** Sold quantity → stock quantity: grams and millilitres are thousandths. */
export function stockQuantity(quantity: Micro, saleUnit: string): Micro {
  const u = saleUnit.trim().toLowerCase();
  // Thousandths rounded to 3 decimals, halves away from zero: rounding the
  // sold quantity to whole units first is the same as rounding q/1000 to milli.
  if (u === 'g' || u === 'gr' || u === 'ml') return roundHalfAway(quantity, ONE) / 1000n;
  return roundHalfAway(quantity, MILLI);
}

export interface BasketPreview {
  lines: { key: string; amount: Micro; total: Micro; discountTooLarge: boolean }[];
  subtotal: Micro;
  lineDiscounts: Micro;
  generalDiscount: Micro;
  discountTotal: Micro;
  tax: Micro;
  total: Micro;
  problems: string[]; // error codes the engine would answer
}

export function previewBasket(lines: BasketLine[], generalDiscount: Micro, taxRate: Micro): BasketPreview {
  const money = (v: Micro) => roundHalfAway(v, CENT);
  const problems: string[] = [];
  let rawSubtotal = ZERO;
  let lineDiscounts = ZERO;
  const out: BasketPreview['lines'] = [];
  for (const line of lines) {
    const price = money(line.unit_price);
    const discount = money(line.discount);
    const amount = mul(stockQuantity(line.quantity, line.sale_unit), price);
    rawSubtotal += amount;
    lineDiscounts += discount;
    const tooLarge = discount > amount;
    if (tooLarge && !problems.includes('discount_exceeds_price')) problems.push('discount_exceeds_price');
    out.push({ key: line.key, amount, total: money(amount - discount), discountTooLarge: tooLarge });
  }
  if (lines.length === 0) problems.push('empty_sale');
  const subtotal = money(rawSubtotal);
  lineDiscounts = money(lineDiscounts);
  const general = money(generalDiscount);
  // The engine stops at its first refusal: a line's discount is checked first.
  if (problems.length === 0 && general > subtotal - lineDiscounts) problems.push('discount_exceeds_total');
  const discountTotal = money(lineDiscounts + general);
  const tax = money(mul(subtotal, taxRate));
  const total = money(subtotal + tax - discountTotal);
  return { lines: out, subtotal, lineDiscounts, generalDiscount: general, discountTotal, tax, total, problems };
}

/** Peso notes and coins the sale engine accepts in a cash breakdown. */
export const COP_BILLS = [100000, 50000, 20000, 10000, 5000, 2000] as const;
export const COP_COINS = [1000, 500, 200, 100, 50] as const;

export interface Denomination { type: 'bill' | 'coin'; value: number; quantity: number }

export function breakdownTotal(entries: Denomination[]): Micro {
  return entries.reduce((sum, e) => sum + BigInt(e.value) * BigInt(e.quantity) * 1_000_000n, ZERO);
}

/** Change for a cash part; null when the tendered amount does not reach it. */
export function changeFor(tendered: Micro, cashPart: Micro): Micro | null {
  const t = roundHalfAway(tendered, CENT);
  return t < cashPart ? null : t - cashPart;
}

/** Text of an amount for a request body (2 decimals, as the API reads decimals). */
export function amountText(value: Micro): string {
  return toFixedText(value, 2);
}

/** Text of a quantity for a request body (3 decimals at most, trailing zeros dropped). */
export function quantityText(value: Micro): string {
  return toFixedText(value, 3).replace(/\.?0+$/, '') || '0';
}

export function readAmount(text: string | null | undefined): Micro {
  return parseDecimal(text ?? null) ?? ZERO;
}

export interface Promotion {
  discount_type: 'percentage' | 'value' | null;
  discount_value: string;
  discount_starts_at: string | null;
  discount_ends_at: string | null;
}

/** A product's own promotion for a line amount on a given local date
 *  (YYYY-MM-DD): a percentage of the amount, or a fixed value per line,
 *  never more than the amount; zero outside its dates. */
export function promotionDiscount(p: Promotion, amount: Micro, today: string): Micro {
  const value = parseDecimal(p.discount_value) ?? ZERO;
  if (!p.discount_type || value <= ZERO || amount <= ZERO) return ZERO;
  if (p.discount_starts_at && today < p.discount_starts_at.slice(0, 10)) return ZERO;
  if (p.discount_ends_at && today > p.discount_ends_at.slice(0, 10)) return ZERO;
  const raw = p.discount_type === 'percentage' ? (amount * value) / 100_000_000n : value;
  const discount = roundHalfAway(raw, CENT);
  return discount > amount ? amount : discount;
}

export interface CustomerDiscountTerms {
  has_discount: boolean;
  discount_percentage: string;
  discount_starts_at: string | null;
  discount_ends_at: string | null;
  discount_min_monthly_sales: number;
  monthly_sales_count: number;
}

/** A customer's own discount on the amount left after the other discounts,
 *  on a local date (YYYY-MM-DD): their percentage when it is switched on,
 *  within its dates and they bought often enough this month; else zero. */
export function customerDiscount(c: CustomerDiscountTerms, eligible: Micro, today: string): Micro {
  const percentage = parseDecimal(c.discount_percentage) ?? ZERO;
  if (!c.has_discount || percentage <= ZERO || eligible <= ZERO) return ZERO;
  if (c.monthly_sales_count < c.discount_min_monthly_sales) return ZERO;
  if (c.discount_starts_at && today < c.discount_starts_at.slice(0, 10)) return ZERO;
  if (c.discount_ends_at && today > c.discount_ends_at.slice(0, 10)) return ZERO;
  const discount = roundHalfAway((eligible * percentage) / 100_000_000n, CENT);
  return discount > eligible ? eligible : discount;
}

export interface CounterCustomer extends CustomerDiscountTerms { discount_reason?: string | null }

export interface CounterPreview extends BasketPreview {
  /** The customer's own discount, inside generalDiscount and discountTotal. */
  customerDiscount: Micro;
  /** The reason the sale records: the typed one, else the customer's, else a line's promotion. */
  reason: string;
}

/** The counter's whole preview: the lines and the typed discount, then the
 *  customer's own discount on what they leave (as the engine gives it).
 *  `promotionReason` names a discounted line's promotion, '' for none. */
export function previewCounter(
  lines: BasketLine[], general: { amount: Micro; reason: string }, customer: CounterCustomer | null,
  taxRate: Micro, today: string, promotionReason: (line: BasketLine) => string,
): CounterPreview {
  const before = previewBasket(lines, general.amount, taxRate);
  const own = customer && before.problems.length === 0
    ? customerDiscount(customer, before.subtotal - before.lineDiscounts - before.generalDiscount, today)
    : ZERO;
  const preview = own > ZERO ? previewBasket(lines, general.amount + own, taxRate) : before;
  const reason = general.reason.trim()
    || (own > ZERO ? customer?.discount_reason?.trim() || 'Descuento de cliente' : '')
    || lines.map((l) => (l.discount > ZERO ? promotionReason(l) : '')).find(Boolean) || '';
  return { ...preview, customerDiscount: own, reason };
}

/** Parses a quantity typed at the counter ("1,5" or "1.5"); null when invalid or not above zero. */
export function parseQuantity(text: string): Micro | null {
  const value = parseDecimal(text.replace(',', '.'));
  return value !== null && value > ZERO ? roundHalfAway(value, MILLI) : null;
}

export function localToday(now = new Date()): string {
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
}

/** What the counter keeps of a sale in progress while the cashier leaves
 *  "Venta" or reloads the page: the lines, the general discount and the
 *  customer (any JSON value). Amounts travel as decimal texts. */
export interface KeptBasket<C> {
  lines: BasketLine[];
  general: { amount: Micro; reason: string };
  customer: C | null;
}

interface StoredLine extends Omit<BasketLine, 'quantity' | 'unit_price' | 'discount'> {
  quantity: string; unit_price: string; discount: string;
}

export function basketText<C>(basket: KeptBasket<C>): string {
  return JSON.stringify({
    lines: basket.lines.map((l): StoredLine => ({
      ...l, quantity: plainText(l.quantity), unit_price: plainText(l.unit_price), discount: plainText(l.discount),
    })),
    general: { amount: plainText(basket.general.amount), reason: basket.general.reason },
    customer: basket.customer,
  });
}

/** Reads basketText back; null for text that is not a kept basket. */
export function readBasketText<C>(text: string | null): KeptBasket<C> | null {
  if (!text) return null;
  try {
    const raw = JSON.parse(text) as { lines: StoredLine[]; general: { amount: string; reason: string }; customer: C | null };
    const num = (v: string) => { const d = parseDecimal(v); if (d === null) throw new Error('bad amount'); return d; };
    return {
      lines: raw.lines.map((l) => ({ ...l, quantity: num(l.quantity), unit_price: num(l.unit_price), discount: num(l.discount) })),
      general: { amount: num(raw.general.amount), reason: String(raw.general.reason ?? '') },
      customer: raw.customer ?? null,
    };
  } catch {
    return null;
  }
}
