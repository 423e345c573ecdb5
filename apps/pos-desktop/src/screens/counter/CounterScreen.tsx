// The counter: find products (a scanner types the code and Enter), build
// the basket, and take the payment. The basket is a preview; the sale's
// answer is the truth and every refusal is shown from the one code table.
// The basket itself (and the copy kept while the sale is in progress) is
// useBasket's.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { isAdmin, type ApiError } from '../../api/client';
import { cashStatus, type CashRegister } from '../../api/cash';
import { listStock } from '../../api/inventory';
import { listProducts, type Product } from '../../api/products';
import { printReceipt } from '../../api/sales';
import { getCounterSettings, getTaxSettings } from '../../api/system';
import { Icon } from '../../components/Icon';
import { useLoad } from '../../components/useLoad';
import { useProductImages } from '../../components/useProductImages';
import { Money } from '../../components/Money';
import { Notice } from '../../components/Notice';
import { parseQuantity, saleUnitsFor, stockQuantity } from '../../lib/basket';
import { parseDecimal, plainText, ZERO, type Micro } from '../../lib/decimal';
import { errorText } from '../../lib/errors';
import { foldText, formatMoney, formatQuantity, matchesSearch, parseTypedAmount, rateToPercent, saleNumber } from '../../lib/format';
import { setStore, useStore } from '../../state';
import { CustomerPicker } from './CustomerPicker';
import { DiscountDialog } from './DiscountDialog';
import { PaymentDialog, type PaidSale } from './PaymentDialog';
import { useBasket } from './useBasket';

/** A scanner's code: digits only (EAN, UPC and the like). */
const SCANNED = /^\d{6,}$/;

export function CounterScreen() {
  const { user, storeId, currency, chargesTax, taxRate, sellWithoutRegister } = useStore();
  const [products, setProducts] = useState<Product[]>([]);
  const [stock, setStock] = useState<Map<number, Micro>>(new Map());
  const [loadError, setLoadError] = useState<string | null>(null);
  const [register, setRegister] = useState<CashRegister | null | undefined>(undefined);
  const [query, setQuery] = useState('');
  const [authorized, setAuthorized] = useState(false);
  const [dialog, setDialog] = useState<'pay' | 'discount' | 'customer' | null>(null);
  const [message, setMessage] = useState<{ kind: 'ok' | 'error' | 'info'; text: string } | null>(null);
  // The last sale's receipt, which F8 or its button prints on the store's printer.
  const [lastSale, setLastSale] = useState<number | null>(null);
  const [printed, setPrinted] = useState<{ kind: 'ok' | 'error'; text: string } | null>(null);
  const [printing, setPrinting] = useState(false);
  const search = useRef<HTMLInputElement>(null);
  const images = useProductImages(products);
  const admin = isAdmin(user);
  const mayDiscount = admin || authorized;
  const taxMicro = chargesTax ? parseDecimal(taxRate) ?? ZERO : ZERO;
  const basket = useBasket(user?.id, taxMicro, products);
  const { lines, general, customer, preview } = basket;

  // Without stock figures the tiles show none.
  const loadStock = useLoad(() => listStock(storeId),
    (rows) => setStock(new Map(rows.map((r) => [r.product_id, parseDecimal(r.quantity) ?? ZERO]))));
  useLoad(listProducts, setProducts, { onError: setLoadError });

  useEffect(() => {
    // The store's IVA and register rule, fresh each time the counter opens:
    // every register charges what the settings say now.
    Promise.all([getTaxSettings(), getCounterSettings()])
      .then(([tax, counter]) => setStore({ chargesTax: tax.charges_tax, taxRate: tax.rate, sellWithoutRegister: counter.sell_without_register }))
      .catch(() => { /* keep what sign-in read */ });
    if (user) cashStatus(storeId, user.id).then((s) => setRegister(s.register)).catch(() => setRegister(undefined));
    search.current?.focus();
  }, []);

  const matching = useMemo(
    () => (query.trim() ? products.filter((p) => matchesSearch(query, p.name, p.sku, p.barcode)) : products),
    [products, query],
  );
  const shown = matching.slice(0, 60);

  const ownDiscount = preview.customerDiscount;

  /** The first line that asks for more than the stock left, in Spanish. */
  const stockShortage = (levels: Map<number, Micro>): string | null => {
    const wanted = new Map<number, Micro>();
    for (const line of lines) {
      if (line.product_id === null) continue;
      wanted.set(line.product_id, (wanted.get(line.product_id) ?? ZERO) + stockQuantity(line.quantity, line.sale_unit));
    }
    for (const [id, quantity] of wanted) {
      const left = levels.get(id) ?? ZERO;
      if (quantity > left) {
        const line = lines.find((l) => l.product_id === id)!;
        return `No hay existencias suficientes de «${line.name}»: quedan ${formatQuantity(left, line.unit)}.`;
      }
    }
    return null;
  };

  const addProduct = (p: Product) => {
    const refused = basket.add(p);
    setMessage(refused ? { kind: 'error', text: refused } : null);
  };

  /** Enter in the search: an exact sku or barcode goes straight into the
   *  basket, so does the only match; several matches stay listed to choose
   *  from. A scanned code that finds nothing is cleared, so the next scan
   *  starts on an empty box. */
  const submitSearch = (e: Event) => {
    e.preventDefault();
    const code = query.trim();
    if (!code) return;
    const exact = products.find((p) => p.barcode === code || p.sku === code)
      ?? products.find((p) => foldText(p.barcode) === foldText(code) || foldText(p.sku) === foldText(code));
    const pick = exact ?? (matching.length === 1 ? matching[0] : undefined);
    if (pick) { addProduct(pick); setQuery(''); return; }
    if (matching.length > 1) {
      setMessage({ kind: 'info', text: `${matching.length} productos coinciden con «${code}»: elige uno.` });
      return;
    }
    setMessage({ kind: 'error', text: `No se encontró un producto con el código o nombre «${code}».` });
    if (SCANNED.test(code)) setQuery('');
  };

  const updateLine = basket.update;
  const removeLine = basket.remove;

  const clearSale = () => {
    basket.clear(); setAuthorized(false);
  };

  /** After the API refused for stock: which line, and what is left. */
  const explainShortage = async (): Promise<string | null> => {
    try {
      const rows = await listStock(storeId);
      const levels = new Map(rows.map((r) => [r.product_id, parseDecimal(r.quantity) ?? ZERO]));
      setStock(levels);
      return stockShortage(levels);
    } catch {
      return null;
    }
  };

  const onPaid = (sale: PaidSale) => {
    void loadStock();
    clearSale();
    setDialog(null);
    const change = sale.cash_change && parseDecimal(sale.cash_change)! > ZERO ? ` Cambio: ${formatMoney(sale.cash_change, currency)}.` : '';
    setMessage({ kind: 'ok', text: `Venta ${saleNumber(sale.id)} registrada por ${formatMoney(sale.total, currency)}.${change}` });
    setLastSale(sale.id);
    setPrinted(null);
    search.current?.focus();
  };

  const printLast = async () => {
    const id = live.current.lastSale;
    if (id === null || live.current.printing) return;
    setPrinting(true); setPrinted(null);
    try {
      await printReceipt(id);
      setPrinted({ kind: 'ok', text: `Comprobante ${saleNumber(id)} impreso.` });
    } catch (e) {
      setPrinted({ kind: 'error', text: (e as ApiError).text });
    } finally {
      setPrinting(false);
    }
  };
  // Keyboard: F2 search, F4 pay, F6 discount, F7 customer, F8 print the last
  // receipt, F9 new sale; typing anywhere outside a field goes to the search
  // (a scanner's code).
  // The handler reads the state of the last render through a ref: a key
  // typed right after F7 or F4 arrives before effects run again.
  const live = useRef({ dialog, lines: lines.length, lastSale, printing, printLast });
  live.current = { dialog, lines: lines.length, lastSale, printing, printLast };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const { dialog, lines, printLast } = live.current;
      if (dialog) return;
      const inField = e.target instanceof HTMLElement && /^(INPUT|SELECT|TEXTAREA)$/.test(e.target.tagName);
      if (e.key === 'F2') { e.preventDefault(); search.current?.focus(); search.current?.select(); }
      else if (e.key === 'F4') { e.preventDefault(); if (lines) setDialog('pay'); }
      else if (e.key === 'F6') { e.preventDefault(); setDialog('discount'); }
      else if (e.key === 'F7') { e.preventDefault(); setDialog('customer'); }
      else if (e.key === 'F9') { e.preventDefault(); clearSale(); }
      else if (e.key === 'F8') { e.preventDefault(); void printLast(); }
      else if (e.key === 'Escape' && !inField) { setQuery(''); search.current?.focus(); }
      else if (!inField && !e.ctrlKey && !e.altKey && !e.metaKey && e.key.length === 1) {
        search.current?.focus();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  return (
    <div class="counter">
      <section class="counter-left" aria-label="Productos">
        <h1 class="visually-hidden">Venta</h1>
        {register === null && (sellWithoutRegister
          ? <Notice kind="warn">No tienes una caja abierta: el efectivo de las ventas no sumará a ninguna caja. <a href="#/caja">Abrir caja</a></Notice>
          : <Notice kind="warn">No tienes una caja abierta: ábrela para cobrar en efectivo. <a href="#/caja">Abrir caja</a></Notice>
        )}
        <form class="search" onSubmit={submitSearch} role="search">
          <label class="visually-hidden" for="counter-search">Buscar producto por nombre, SKU o código de barras</label>
          <input id="counter-search" ref={search} value={query} placeholder="Buscar o escanear (F2)" autoComplete="off"
            onInput={(e) => { setQuery((e.currentTarget as HTMLInputElement).value); if (message?.kind === 'info') setMessage(null); }}
            onKeyDown={(e) => { if (e.key === 'Escape') { setQuery(''); } }} />
          <button type="submit" aria-label="Agregar"><Icon name="search" /></button>
        </form>
        <Notice kind={message?.kind ?? 'info'}>{message?.text}</Notice>
        {lastSale !== null && (
          <div class="row last-receipt">
            <button type="button" class="secondary" disabled={printing} onClick={() => void printLast()} aria-keyshortcuts="F8">
              {printing ? 'Imprimiendo…' : 'Imprimir'} <kbd>F8</kbd>
            </button>
            <span class="muted">Comprobante {saleNumber(lastSale)}</span>
          </div>
        )}
        <Notice kind={printed?.kind ?? 'ok'}>{printed?.text}</Notice>
        <Notice kind="error">{loadError}</Notice>
        <div class="tiles">
          {shown.map((p) => (
            <button type="button" class="tile" key={p.id} onClick={() => addProduct(p)} aria-label={`${p.name}, ${p.current_price ? formatMoney(p.current_price, currency) : 'sin precio'}${stock.size ? `, quedan ${formatQuantity(stock.get(p.id) ?? ZERO, p.unit)}` : ''}`}>
              {images[p.id] ? <img src={images[p.id]} alt="" /> : <span class="no-pic" aria-hidden="true"><Icon name="box" size={28} /></span>}
              <span>{p.name}</span>
              <span class="price">{p.current_price ? <Money value={p.current_price} /> : 'Sin precio'}{p.unit !== 'UND' && <span class="muted"> / {p.unit}</span>}</span>
              {stock.size > 0 && (
                <span class={`stock-left${(stock.get(p.id) ?? ZERO) <= ZERO ? ' empty' : ''}`} data-testid="stock-left">
                  {(stock.get(p.id) ?? ZERO) <= ZERO ? 'Agotado' : `Quedan ${formatQuantity(stock.get(p.id)!, p.unit)}`}
                </span>
              )}
            </button>
          ))}
          {!loadError && products.length > 0 && shown.length === 0 && <p class="muted">Ningún producto coincide con la búsqueda.</p>}
          {!loadError && products.length === 0 && <p class="muted">Todavía no hay productos. Créalos en Catálogo y stock.</p>}
        </div>
      </section>

      <section class="basket" aria-label="Canasta">
        <div class="basket-head">
          <h2 style={{ margin: 0 }}>Canasta</h2>
          <button type="button" class="quiet" onClick={() => setDialog('customer')} aria-keyshortcuts="F7">
            {customer ? customer.full_name : 'Cliente'} <kbd>F7</kbd>
          </button>
        </div>
        <div class="basket-lines">
          {lines.length === 0 && <p class="muted">Escanea un código o elige un producto.</p>}
          {lines.map((line, i) => {
            const view = preview.lines[i]!;
            return (
              <div class="line" key={line.key}>
                <div class="line-top"><span>{line.name}</span><Money value={view.total} /></div>
                <div class="line-controls">
                  <input aria-label={`Cantidad de ${line.name}`} inputMode="decimal" value={plainText(line.quantity)}
                    onChange={(e) => {
                      const q = parseQuantity((e.currentTarget as HTMLInputElement).value);
                      if (q !== null) updateLine(line.key, { quantity: q });
                    }} />
                  {saleUnitsFor(line.unit).length > 1 ? (
                    <select aria-label={`Unidad de venta de ${line.name}`} value={line.sale_unit}
                      onChange={(e) => updateLine(line.key, { sale_unit: (e.currentTarget as HTMLSelectElement).value })}>
                      {saleUnitsFor(line.unit).map((u) => <option key={u} value={u}>{u}</option>)}
                    </select>
                  ) : <span class="muted">{line.sale_unit}</span>}
                  <input aria-label={`Descuento de ${line.name}`} placeholder="Desc." disabled={!mayDiscount}
                    title={mayDiscount ? 'Descuento de la línea' : 'Requiere autorización del administrador (F6)'}
                    value={line.discount > ZERO ? plainText(line.discount) : ''} aria-invalid={view.discountTooLarge ? 'true' : undefined}
                    onChange={(e) => updateLine(line.key, { discount: parseTypedAmount((e.currentTarget as HTMLInputElement).value, currency) ?? ZERO })} />
                  <button type="button" class="quiet" aria-label={`Quitar ${line.name}`} onClick={() => removeLine(line.key)}><Icon name="trash" /></button>
                </div>
                <div class="muted" style={{ fontSize: 'var(--text-small)' }}>
                  <Money value={line.unit_price} /> / {line.unit}{line.discount > ZERO ? <> · desc. <Money value={line.discount} /></> : null}
                </div>
              </div>
            );
          })}
        </div>
        <div class="totals" aria-live="polite">
          <div><span>Subtotal</span><Money value={preview.subtotal} /></div>
          {preview.discountTotal > ZERO && <div><span>Descuentos</span><span>−<Money value={preview.discountTotal} /></span></div>}
          {ownDiscount > ZERO && (
            <div class="muted" data-testid="customer-discount"><span>Incluye cliente ({plainText(parseDecimal(customer!.discount_percentage) ?? ZERO)} %)</span><span>−<Money value={ownDiscount} /></span></div>
          )}
          {chargesTax && <div data-testid="basket-tax"><span>IVA {rateToPercent(taxRate)} %</span><Money value={preview.tax} /></div>}
          <div class="grand"><span>Total</span><span data-testid="basket-total"><Money value={preview.total} /></span></div>
          {preview.problems.filter((p) => p !== 'empty_sale').map((p) => <div key={p} class="field-error">{errorText(p)}</div>)}
        </div>
        <div class="basket-actions">
          <button type="button" class="big" disabled={lines.length === 0} onClick={() => setDialog('pay')} aria-keyshortcuts="F4">
            Cobrar <kbd>F4</kbd>
          </button>
          <div class="row">
            <button type="button" class="secondary" style={{ flex: 1 }} onClick={() => setDialog('discount')} aria-keyshortcuts="F6">Descuento <kbd>F6</kbd></button>
            <button type="button" class="secondary" style={{ flex: 1 }} onClick={clearSale} aria-keyshortcuts="F9">Nueva venta <kbd>F9</kbd></button>
          </div>
          <div class="shortcuts" aria-hidden="true"><span><kbd>F2</kbd> buscar</span><span><kbd>F4</kbd> cobrar</span><span><kbd>Esc</kbd> cancelar</span></div>
        </div>
      </section>

      {dialog === 'customer' && (
        <CustomerPicker onPick={(c) => { basket.setCustomer(c); setDialog(null); }} onClose={() => setDialog(null)} />
      )}
      {dialog === 'discount' && (
        <DiscountDialog admin={admin} authorized={authorized} value={general} currency={currency}
          onAuthorized={() => setAuthorized(true)}
          onSave={(v) => { basket.setGeneral(v); setDialog(null); }} onClose={() => setDialog(null)} />
      )}
      {dialog === 'pay' && user && (
        <PaymentDialog lines={lines} total={preview.total} typedDiscount={general.amount} customerDiscount={ownDiscount}
          discountReason={preview.reason}
          customer={customer} onPickCustomer={basket.setCustomer} register={register ?? null}
          explainShortage={explainShortage} onPaid={onPaid} onClose={() => setDialog(null)} />
      )}
    </div>
  );
}
