import { useRef, useState } from 'preact/hooks';
import { type ApiError, isAdmin } from '../../api/client';
import {
  createProductWithPrice, listCategories, listProducts, setPrice, updateProduct, uploadProductImage,
  type Category, type Product,
} from '../../api/products';
import { Dialog, DialogActions } from '../../components/Dialog';
import { useLoad } from '../../components/useLoad';
import { Icon } from '../../components/Icon';
import { useProductImages } from '../../components/useProductImages';
import { useShortcuts } from '../../components/useShortcuts';
import { Check, Field, SelectField } from '../../components/Field';
import { Money } from '../../components/Money';
import { useFormErrors } from '../../components/useFormErrors';
import { Notice } from '../../components/Notice';
import { amountText, UNITS } from '../../lib/basket';
import { plainText, parseDecimal } from '../../lib/decimal';
import { matchesSearch, parseTypedAmount } from '../../lib/format';
import { pictureProblem } from '../../lib/pictures';
import { useStore } from '../../state';

export function ProductsTab() {
  const { user } = useStore();
  const admin = isAdmin(user);
  const [products, setProducts] = useState<Product[]>([]);
  const [loaded, setLoaded] = useState(false);
  const [categories, setCategories] = useState<Category[]>([]);
  const [q, setQ] = useState('');
  const [inactive, setInactive] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [editing, setEditing] = useState<Product | 'new' | null>(null);
  const search = useRef<HTMLInputElement>(null);
  const images = useProductImages(products, 200);
  useShortcuts({
    F2: () => { search.current?.focus(); search.current?.select(); },
    ...(admin ? { F3: () => setEditing('new') } : {}),
  });

  const toggle = async (p: Product) => {
    setError(null);
    try {
      const saved = await updateProduct(p.id, { is_active: !p.is_active });
      setNotice(saved.is_active ? `${saved.name} está activo: se vende en el mostrador.` : `${saved.name} quedó inactivo: ya no aparece en el mostrador.`);
      await reload();
    } catch (e) { setError((e as ApiError).text); }
  };

  const reload = useLoad(() => listProducts(inactive), (p) => { setProducts(p); setLoaded(true); setError(null); },
    { deps: [inactive], onError: setError });
  useLoad(listCategories, setCategories);

  const shown = products.filter((p) => matchesSearch(q, p.name, p.sku, p.barcode));

  return (
    <div class="stack">
      <div class="row">
        <div class="field" style={{ flex: '1 1 260px' }}>
          <label for="products-q">Buscar por nombre, SKU o código de barras <kbd>F2</kbd></label>
          <input id="products-q" ref={search} value={q} autoComplete="off" onInput={(e) => setQ((e.currentTarget as HTMLInputElement).value)} />
        </div>
        <Check label="Ver inactivos" name="include_inactive" checked={inactive} onChange={setInactive} />
        {admin && <button type="button" onClick={() => setEditing('new')} aria-keyshortcuts="F3">Nuevo producto <kbd>F3</kbd></button>}
      </div>
      <Notice kind="error">{error}</Notice>
      <Notice kind="ok">{notice}</Notice>
      <div class="table-scroll">
      <table class="data">
        <thead><tr><th><span class="visually-hidden">Imagen</span></th><th>Producto</th><th>SKU</th><th class="wide-only">Código de barras</th><th class="wide-only">Categoría</th><th>Unidad</th><th class="num">Precio</th><th>Estado</th>{admin && <th><span class="visually-hidden">Acciones</span></th>}</tr></thead>
        <tbody>
          {shown.map((p) => (
            <tr key={p.id}>
              <td class="thumb">{images[p.id] ? <img src={images[p.id]} alt="" /> : <span class="no-pic" aria-hidden="true"><Icon name="box" size={18} /></span>}</td>
              <td>{p.name}{p.discount_type && <span class="badge" title={p.discount_reason ?? ''}> promo</span>}</td><td class="code">{p.sku}</td>
              <td class="wide-only">{p.barcode ?? '—'}</td><td class="wide-only">{p.category_name ?? '—'}</td>
              <td>{p.unit}{p.controls_expiration ? ' · lotes' : ''}</td>
              <td class="num">{p.current_price ? <Money value={p.current_price} /> : '—'}</td>
              <td><span class={`badge ${p.is_active ? 'ok' : 'warn'}`}>{p.is_active ? 'Activo' : 'Inactivo'}</span></td>
              {admin && (
                <td class="actions">
                  <button type="button" class="quiet" onClick={() => setEditing(p)} aria-label={`Editar ${p.name}`}>Editar</button>
                  <button type="button" class="quiet" onClick={() => void toggle(p)} aria-label={`${p.is_active ? 'Desactivar' : 'Activar'} ${p.name}`}>
                    {p.is_active ? 'Desactivar' : 'Activar'}
                  </button>
                </td>
              )}
            </tr>
          ))}
          {shown.length === 0 && !error && <tr><td colSpan={9} class="muted">{loaded ? 'No hay productos.' : 'Cargando productos…'}</td></tr>}
        </tbody>
      </table>
      </div>
      {editing && (
        <ProductForm product={editing === 'new' ? null : editing} categories={categories} onClose={() => setEditing(null)}
          onSaved={(p) => { setEditing(null); setNotice(`Producto ${p.name} guardado.`); void reload(); }} />
      )}
    </div>
  );
}

function ProductForm({ product: given, categories, onClose, onSaved }: { product: Product | null; categories: Category[]; onClose: () => void; onSaved: (p: Product) => void }) {
  const { storeId, currency } = useStore();
  // Once created, the product is edited: saving again after a refused
  // picture updates it instead of creating it twice.
  const [product, setProduct] = useState<Product | null>(given);
  const [f, setF] = useState({
    name: product?.name ?? '', sku: product?.sku ?? '', barcode: product?.barcode ?? '', description: product?.description ?? '',
    category_id: product?.category_id ? String(product.category_id) : '', unit: product?.unit ?? 'UND',
    controls_expiration: product?.controls_expiration ?? false, is_active: product?.is_active ?? true,
    price: product?.current_price ? plainText(parseDecimal(product.current_price)!) : '',
    discount_type: product?.discount_type ?? '', discount_value: product ? plainText(parseDecimal(product.discount_value) ?? 0n) : '0',
    discount_reason: product?.discount_reason ?? '', discount_starts_at: product?.discount_starts_at ?? '', discount_ends_at: product?.discount_ends_at ?? '',
  });
  const [file, setFile] = useState<File | null>(null);
  const { error, fields, setError, setFields, fail } = useFormErrors();
  const [busy, setBusy] = useState(false);
  const set = (k: keyof typeof f) => (v: string | boolean) => setF({ ...f, [k]: v });

  const submit = async (e: Event) => {
    e.preventDefault();
    const price = parseTypedAmount(f.price, currency);
    if (price === null) { setFields({ price: 'Escribe el precio.' }); return; }
    // What the picture needs is checked before anything is saved.
    const problem = file ? pictureProblem(f.barcode, file) : null;
    if (problem) { setFields({ [problem.field]: problem.text }); return; }
    setBusy(true); setError(null); setFields({});
    // A blank SKU: a new product gets its automatic one, an edited one keeps its own.
    const common = {
      sku: f.sku.trim(), name: f.name.trim(), barcode: f.barcode.trim() || null, description: f.description.trim() || null,
      category_id: f.category_id ? Number(f.category_id) : null, unit: f.unit, is_bulk: f.unit !== 'UND', controls_expiration: f.controls_expiration,
    };
    const { sku, ...rest } = common;
    try {
      let saved: Product;
      if (!product) {
        saved = await createProductWithPrice({ ...common, store_id: storeId, price: amountText(price), currency });
        setProduct(saved);
        setF((current) => ({ ...current, sku: saved.sku }));
      } else {
        const promoValue = parseDecimal(f.discount_value.replace(',', '.'));
        if (f.discount_type && (promoValue === null || promoValue < 0n)) { setFields({ discount_value: 'Escribe un valor válido.' }); return; }
        saved = await updateProduct(product.id, {
          ...rest, ...(sku ? { sku } : {}), is_active: f.is_active,
          discount_type: (f.discount_type || null) as Product['discount_type'],
          discount_value: f.discount_type ? plainText(promoValue!) : '0',
          discount_reason: f.discount_type ? f.discount_reason.trim() || null : null,
          discount_starts_at: f.discount_type ? f.discount_starts_at || null : null,
          discount_ends_at: f.discount_type ? f.discount_ends_at || null : null,
        });
        if (product.current_price === null || parseDecimal(product.current_price) !== price) {
          await setPrice({ product_id: product.id, store_id: storeId, zone_id: null, price: amountText(price), currency });
        }
      }
      if (file) {
        try {
          saved = await uploadProductImage(saved.id, file);
        } catch (err) {
          fail(err);
          setError(`El producto ${saved.name} quedó guardado, pero la imagen no: ${(err as ApiError).text} Corrige y guarda de nuevo.`);
          return;
        }
      }
      onSaved(saved);
    } catch (err) { fail(err); }
    finally { setBusy(false); }
  };

  return (
    <Dialog title={product ? `Editar ${product.name}` : 'Nuevo producto'} onClose={onClose} wide>
      <form onSubmit={submit}>
        <Notice kind="error">{error}</Notice>
        <Field label="Nombre" name="name" value={f.name} onValue={set('name')} error={fields.name} autoFocus />
        <div class="row">
          <Field label="SKU (código interno)" name="sku" value={f.sku} onValue={set('sku')} error={fields.sku}
            hint={product ? undefined : 'Opcional: si lo dejas vacío, se asigna uno automático.'} />
          <Field label="Código de barras" name="barcode" value={f.barcode} onValue={set('barcode')} error={fields.barcode} />
        </div>
        <div class="row">
          <Field label="Precio de venta" name="price" inputMode="decimal" value={f.price} onValue={set('price')} error={fields.price} />
          <SelectField label="Unidad" name="unit" value={f.unit} onValue={set('unit')} error={fields.unit}>
            {UNITS.map((u) => <option key={u} value={u}>{u === 'UND' ? 'UND (por unidad)' : `${u} (a granel)`}</option>)}
          </SelectField>
          <SelectField label="Categoría" name="category_id" value={f.category_id} onValue={set('category_id')}>
            <option value="">Sin categoría</option>
            {categories.map((c) => <option key={c.id} value={String(c.id)}>{c.name}</option>)}
          </SelectField>
        </div>
        <Field label="Descripción" name="description" value={f.description} onValue={set('description')} />
        <Check label="Controla vencimiento (lotes con fecha)" name="controls_expiration" checked={f.controls_expiration} onChange={set('controls_expiration')} />
        {product && <Check label="Activo (se vende en el mostrador)" name="is_active" checked={f.is_active} onChange={set('is_active')} />}
        {product && (
          <fieldset class="group">
            <legend>Promoción en el mostrador</legend>
            <div class="row">
              <SelectField label="Tipo de promoción" name="discount_type" value={f.discount_type} onValue={set('discount_type')}>
                <option value="">Sin promoción</option>
                <option value="percentage">Porcentaje de la línea</option>
                <option value="value">Valor fijo por línea</option>
              </SelectField>
              {f.discount_type && <Field label={f.discount_type === 'percentage' ? 'Porcentaje' : 'Valor'} name="discount_value" inputMode="decimal" value={f.discount_value} onValue={set('discount_value')} error={fields.discount_value} />}
            </div>
            {f.discount_type && (
              <div class="row">
                <Field label="Motivo" name="discount_reason" value={f.discount_reason} onValue={set('discount_reason')} maxLength={80} />
                <Field label="Desde" name="discount_starts_at" type="date" value={f.discount_starts_at} onValue={set('discount_starts_at')} error={fields.discount_starts_at} />
                <Field label="Hasta" name="discount_ends_at" type="date" value={f.discount_ends_at} onValue={set('discount_ends_at')} error={fields.discount_ends_at} />
              </div>
            )}
          </fieldset>
        )}
        <div class="field">
          <label for="product-image">Imagen del producto</label>
          <input id="product-image" type="file" accept="image/png,image/jpeg,image/webp" aria-describedby="product-image-hint"
            aria-invalid={fields.image ? 'true' : undefined}
            onChange={(e) => setFile((e.currentTarget as HTMLInputElement).files?.[0] ?? null)} />
          {fields.image
            ? <span class="field-error" role="alert">{fields.image}</span>
            : <span class="field-hint" id="product-image-hint">PNG, JPEG o WebP de hasta 8 MB. El producto necesita un código de barras.</span>}
        </div>
        <DialogActions onCancel={onClose} submit={busy ? 'Guardando…' : 'Guardar producto'} busy={busy} />
      </form>
    </Dialog>
  );
}
