import { describe, expect, it } from 'vitest';
import {
  basketText, type BasketLine, breakdownTotal, changeFor, customerDiscount, previewBasket, previewCounter, promotionDiscount, quantityText,
  readBasketText, stockQuantity,
} from '../../src/lib/basket';
import { parseDecimal, toFixedText } from '../../src/lib/decimal';

const d = (s: string) => parseDecimal(s)!;
const t = (v: bigint) => toFixedText(v, 2);
const line = (quantity: string, price: string, extra: Partial<BasketLine> = {}): BasketLine => ({
  key: Math.random().toString(), product_id: 1, name: 'x', unit: 'UND', sale_unit: 'UND',
  quantity: d(quantity), unit_price: d(price), discount: d('0'), ...extra,
});

describe('basket preview matches the sale engine', () => {
  it('3 × 1,000 at the default rate: subtotal 3000, tax 570, total 3570', () => {
    const p = previewBasket([line('3', '1000')], d('0'), d('0.19'));
    expect([t(p.subtotal), t(p.tax), t(p.total)]).toEqual(['3000.00', '570.00', '3570.00']);
  });

  it('1005 GR of a KG product at 10,000 is 1.005 in stock and 10,050', () => {
    const p = previewBasket([line('1005', '10000', { unit: 'KG', sale_unit: 'GR' })], d('0'), d('0'));
    expect(t(p.subtotal)).toBe('10050.00');
    expect(quantityText(stockQuantity(d('1005'), 'GR'))).toBe('1.005');
    expect(quantityText(stockQuantity(d('500'), 'gr'))).toBe('0.5');
    expect(quantityText(stockQuantity(d('0.5'), 'ml'))).toBe('0.001'); // 0.0005 rounds half away from zero
  });

  it('a line discount equal to its amount passes, one cent more is flagged', () => {
    expect(previewBasket([line('1', '5000', { discount: d('5000') })], d('0'), d('0')).problems).toEqual([]);
    expect(previewBasket([line('1', '5000', { discount: d('5000.01') })], d('0'), d('0')).problems).toEqual(['discount_exceeds_price']);
  });

  it('a general discount above subtotal minus line discounts is flagged', () => {
    const p = previewBasket([line('2', '1000', { discount: d('500') })], d('1501'), d('0'));
    expect(p.problems).toEqual(['discount_exceeds_total']);
  });

  it('tax is on the subtotal, discounts come off after', () => {
    const p = previewBasket([line('1', '10000', { discount: d('1000') })], d('500'), d('0.19'));
    expect([t(p.discountTotal), t(p.tax), t(p.total)]).toEqual(['1500.00', '1900.00', '10400.00']);
  });

  it('an empty basket is the engine\'s empty_sale', () => {
    expect(previewBasket([], d('0'), d('0.19')).problems).toEqual(['empty_sale']);
  });
});

describe('cash', () => {
  it('change for 20,000 on 12,500 is 7,500; too little is null', () => {
    expect(t(changeFor(d('20000'), d('12500'))!)).toBe('7500.00');
    expect(changeFor(d('12499'), d('12500'))).toBeNull();
  });
  it('a breakdown adds notes and coins', () => {
    expect(t(breakdownTotal([{ type: 'bill', value: 20000, quantity: 2 }, { type: 'coin', value: 500, quantity: 3 }]))).toBe('41500.00');
  });
});

describe('product promotions', () => {
  const promo = { discount_type: 'percentage' as const, discount_value: '10.00', discount_starts_at: '2026-01-01', discount_ends_at: '2026-01-31' };
  it('applies inside its dates only', () => {
    expect(t(promotionDiscount(promo, d('12345'), '2026-01-15'))).toBe('1234.50');
    expect(promotionDiscount(promo, d('12345'), '2026-02-01')).toBe(0n);
    expect(promotionDiscount(promo, d('12345'), '2025-12-31')).toBe(0n);
  });
  it('a fixed value never exceeds the line', () => {
    expect(t(promotionDiscount({ ...promo, discount_type: 'value', discount_value: '900' }, d('500'), '2026-01-10'))).toBe('500.00');
  });
});

describe('the customer\'s own discount', () => {
  const terms = { has_discount: true, discount_percentage: '10.00', discount_starts_at: '2026-03-01', discount_ends_at: '2026-03-31', discount_min_monthly_sales: 2, monthly_sales_count: 2 };
  it.each([
    ['applies within its dates once the monthly purchases are reached', {}, '2026-03-15', '12345.67', '1234.57'],
    ['counts the first and last day', {}, '2026-03-31', '1000', '100.00'],
    ['is off before its first day', {}, '2026-02-28', '1000', '0.00'],
    ['is off after its last day', {}, '2026-04-01', '1000', '0.00'],
    ['needs the month\'s purchases', { monthly_sales_count: 1 }, '2026-03-15', '1000', '0.00'],
    ['is off when not switched on', { has_discount: false }, '2026-03-15', '1000', '0.00'],
    ['has no dates when none are set', { discount_starts_at: null, discount_ends_at: null }, '2030-01-01', '1000', '100.00'],
    ['never exceeds the amount', { discount_percentage: '100' }, '2026-03-15', '999.99', '999.99'],
  ])('%s', (_name, patch, today, eligible, expected) => {
    expect(t(customerDiscount({ ...terms, ...patch }, d(eligible), today))).toBe(expected);
  });
});

describe('the counter\'s whole preview', () => {
  const regular = { has_discount: true, discount_percentage: '10', discount_reason: 'Vecino', discount_starts_at: null, discount_ends_at: null, discount_min_monthly_sales: 0, monthly_sales_count: 0 };
  const promo = () => 'Oferta';
  it.each([
    ['the customer\'s discount goes on what the typed one leaves, the typed reason first',
      [line('2', '5000')], '1000', 'redondeo', regular, ['900.00', '1900.00', '8100.00', 'redondeo']],
    ['the customer\'s own reason when nothing was typed',
      [line('2', '5000')], '0', '', regular, ['1000.00', '1000.00', '9000.00', 'Vecino']],
    ['a promotion\'s reason when only a line is discounted',
      [line('2', '5000', { discount: d('1000') })], '0', '', null, ['0.00', '1000.00', '9000.00', 'Oferta']],
    ['no customer discount while the basket has a problem',
      [line('1', '5000', { discount: d('6000') })], '0', '', regular, ['0.00', '6000.00', '-1000.00', 'Oferta']],
  ] as const)('%s', (_name, lines, general, reason, customer, expected) => {
    const p = previewCounter([...lines], { amount: d(general), reason }, customer, d('0'), '2026-03-15', promo);
    expect([t(p.customerDiscount), t(p.discountTotal), t(p.total), p.reason]).toEqual(expected);
  });
});

describe('the sale in progress survives a reload', () => {
  it('reads back exactly what was kept, amounts included', () => {
    const kept = {
      lines: [line('1.005', '10000', { sale_unit: 'KG', unit: 'KG', discount: d('0.5') }), line('3', '2500.25')],
      general: { amount: d('1000'), reason: 'Cliente frecuente' },
      customer: { id: 7, full_name: 'Luis Pérez' },
    };
    expect(readBasketText(basketText(kept))).toEqual(kept);
  });
  it('text that is not a kept basket reads as nothing', () => {
    for (const text of [null, '', '{', '{"lines":[{"quantity":"x"}],"general":{"amount":"0"}}']) {
      expect(readBasketText(text)).toBeNull();
    }
  });
});
