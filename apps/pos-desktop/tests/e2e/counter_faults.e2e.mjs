// What a new shop owner met on the counter's first release, each checked
// through the screens against the real servers: a store that charges no IVA,
// the scanner after an unknown code, the payment dialog's own shortcuts and
// a basket that survives leaving the screen and a reload, cash sales that
// need an open register, the change of a mixed payment, products saved
// without SKU or with a picture, a spreadsheet saved by a Spanish-language
// office program, a POS server that stops for a moment, and the texts and
// formats around them.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { apiAs, navLink, pngPicture, shot, signedInCounter, stepper } from './harness.mjs';

const ADMIN = { full_name: 'Rosa Díaz', username: 'rosa.admin', password: 'clave-segura-2' };
let day;
let servers;
let page;

before(async () => {
  // A zone away from UTC, so that a date shown without conversion shows.
  day = await signedInCounter(ADMIN, { context: { timezoneId: 'America/Bogota' }, viewport: { width: 1024, height: 600 } });
  ({ servers, page } = day);
});

after(async () => { await day?.stop(); });

const step = stepper(() => page, 'faults-failed-step');

const nav = (name) => navLink(page, name);
const search = () => page.getByLabel('Buscar producto por nombre, SKU o código de barras');
const payDialog = () => page.getByRole('dialog', { name: 'Cobrar' });
const methodButton = (name) => payDialog().getByRole('group', { name: 'Medio de pago' }).getByRole('button', { name: new RegExp(`^${name}`) });

async function scan(code) {
  await page.locator('body').click({ position: { x: 600, y: 5 } });
  await page.keyboard.type(code, { delay: 4 });
  await page.keyboard.press('Enter');
}

test('the counter\'s first release, as a shop owner met it', async (t) => {
  let storeId;
  const ids = {};

  await step(t, 'the catalogue to sell from (through the API)', async () => {
    storeId = (await apiAs(page, servers, 'GET', '/api/auth/me')).store_id;
    const products = [
      ['coffee', { sku: 'CAF-500', name: 'Café molido 500 g', barcode: '7702000000101', price: '18445' }, '10'],
      ['sugar', { sku: 'AZU-1', name: 'Azúcar 1 kg', barcode: '7702000000102', price: '4500' }, '5'],
      ['arepa', { sku: 'ARE-1', name: 'Arepa de maíz', barcode: '7702000000103', price: '3000' }, '8'],
      ['arepaCheese', { sku: 'ARE-2', name: 'Arepa de queso', barcode: '7702000000104', price: '4000' }, '0'],
    ];
    for (const [key, product, stock] of products) {
      ids[key] = (await apiAs(page, servers, 'POST', '/api/products/with-price', { ...product, store_id: storeId, currency: 'COP' })).id;
      if (stock !== '0') {
        await apiAs(page, servers, 'POST', '/api/inventory/adjust', { product_id: ids[key], store_id: storeId, quantity: stock, movement_type: 'entry', reason: 'Inventario inicial' });
      }
    }
    await page.reload();
    await page.getByRole('button', { name: /Café molido/ }).waitFor();
  });

  await step(t, 'an unknown scanned code is cleared and named; the next scan goes in alone; tiles show the stock left', async () => {
    await scan('7700000000999');
    await page.getByRole('alert').filter({ hasText: '«7700000000999»' }).waitFor();
    assert.equal(await search().inputValue(), '', 'the failed code does not stay in the box');
    await scan('7702000000101');
    await page.getByTestId('basket-total').filter({ hasText: 'COP 18,445' }).waitFor();
    assert.equal(await search().inputValue(), '');
    assert.match(await page.getByRole('button', { name: /Café molido/ }).getByTestId('stock-left').textContent(), /^Quedan 10 UND$/);
    assert.equal(await page.getByRole('button', { name: /Arepa de queso/ }).getByTestId('stock-left').textContent(), 'Agotado');
  });

  await step(t, 'Enter with several matches lists them instead of failing, and ignores accents', async () => {
    await search().fill('AREPA DE MAIZ');
    await search().press('Enter');
    await page.getByRole('button', { name: 'Quitar Arepa de maíz' }).waitFor();
    await search().fill('arepa');
    await search().press('Enter');
    await page.getByText('2 productos coinciden con «arepa»: elige uno.').waitFor();
    assert.equal(await page.getByRole('button', { name: /^Arepa de/ }).count(), 2);
    // The exact name above went into the basket: 18,445 + 3,000.
    await page.getByTestId('basket-total').filter({ hasText: 'COP 21,445' }).waitFor();
    await page.getByRole('button', { name: 'Quitar Arepa de maíz' }).click();
    await search().fill('');
  });

  await step(t, 'a new store charges no IVA: the shelf price is the total', async () => {
    await page.getByTestId('basket-total').filter({ hasText: 'COP 18,445' }).waitFor();
    assert.equal(await page.getByTestId('basket-tax').count(), 0, 'no IVA line');
    await shot(page, 'faults-01-counter-no-iva');
  });

  await step(t, 'in "Cobrar", Alt+2 and Alt+5 choose the method and stay in the sale', async () => {
    await page.keyboard.press('F4');
    await payDialog().waitFor();
    for (const [key, method] of [['Alt+2', 'Transferencia'], ['Alt+5', 'Crédito'], ['Alt+4', 'Mixto'], ['Alt+1', 'Efectivo']]) {
      await page.keyboard.press(key);
      await methodButton(method).and(page.locator('[aria-pressed="true"]')).waitFor();
      assert.ok(await payDialog().isVisible(), `${key} leaves the dialog open`);
      assert.ok(['', '#/venta'].includes(new URL(page.url()).hash), `${key} stays on the counter`);
    }
  });

  await step(t, 'cash without an open register is refused and the basket stays', async () => {
    await payDialog().getByText('No hay una caja abierta: para cobrar en efectivo').waitFor();
    await shot(page, 'faults-02-cash-needs-register');
    await payDialog().getByRole('button', { name: /Confirmar venta/ }).click();
    await payDialog().getByRole('alert').filter({ hasText: 'Abre la caja antes de cobrar en efectivo' }).waitFor();
    assert.equal((await apiAs(page, servers, 'GET', `/api/sales?store_id=${storeId}`)).length, 0);
    await page.keyboard.press('Escape');
  });

  await step(t, 'the basket survives leaving "Venta" and a reload', async () => {
    await page.keyboard.press('Alt+2');
    await page.getByRole('heading', { name: 'Caja', level: 1 }).waitFor();
    await page.keyboard.press('Alt+1');
    await page.getByTestId('basket-total').filter({ hasText: 'COP 18,445' }).waitFor();
    await page.reload();
    await page.getByTestId('basket-total').filter({ hasText: 'COP 18,445' }).waitFor();
    assert.equal(await page.getByLabel('Cantidad de Café molido 500 g').inputValue(), '1');
  });

  await step(t, 'the register opens; change is figured only from the cash handed over against the cash part', async () => {
    await nav('Caja').click();
    await page.getByLabel('Base inicial').fill('50.000');
    await page.getByRole('button', { name: 'Abrir caja' }).click();
    await page.getByTestId('expected-total').filter({ hasText: 'COP 50,000' }).waitFor();
    await nav('Venta').click();
    await page.getByTestId('basket-total').filter({ hasText: 'COP 18,445' }).waitFor();
    await page.keyboard.press('F4');
    const cases = [
      // method, cash part, handed over, change shown
      ['Efectivo', null, '', 'COP 0'],
      ['Efectivo', null, '20.000', 'COP 1,555'],
      ['Mixto', '10.000', '', 'COP 0'],
      ['Mixto', '10.000', '20.000', 'COP 10,000'],
      ['Mixto', '10.000', '5.000', 'Falta efectivo'],
    ];
    for (const [method, cashPart, handed, change] of cases) {
      await methodButton(method).click();
      if (cashPart !== null) await payDialog().getByLabel('Parte en efectivo').fill(cashPart);
      await payDialog().getByLabel('Efectivo recibido').fill(handed);
      await payDialog().getByTestId('change').filter({ hasText: change }).waitFor();
    }
    await methodButton('Transferencia').click();
    assert.equal(await payDialog().getByTestId('change').count(), 0, 'a transfer has no change');
    // The case the shop met: 18,445 mixed, 10,000 in cash, nothing typed as handed over.
    await methodButton('Mixto').click();
    await payDialog().getByLabel('Parte en efectivo').fill('10.000');
    await payDialog().getByLabel('Efectivo recibido').fill('');
    await payDialog().getByTestId('change').filter({ hasText: 'COP 0' }).waitFor();
    await shot(page, 'faults-03-mixed-change');
    const popup = page.waitForEvent('popup');
    await payDialog().getByRole('button', { name: /Confirmar venta/ }).click();
    (await popup).close();
    await page.getByText(/Venta TK-\d{8} registrada por COP 18,445\.$/).waitFor();
    const [sale] = await apiAs(page, servers, 'GET', `/api/sales?store_id=${storeId}`);
    assert.deepEqual([sale.payment_method, sale.cash_received, sale.transfer_received, sale.cash_tendered, sale.cash_change, sale.tax_total],
      ['mixed', '10000.00', '8445.00', '10000.00', '0.00', '0.00']);
    ids.untaxedSale = sale.id;
    await page.reload();
    await page.getByRole('button', { name: /Café molido/ }).waitFor();
    assert.equal(await page.getByTestId('basket-total').textContent(), 'COP 0', 'a sale made is no longer kept');
  });

  await step(t, 'the stock refusal names the product and what is left', async () => {
    await page.getByRole('button', { name: /Azúcar 1 kg/ }).click();
    await page.getByLabel('Cantidad de Azúcar 1 kg').fill('9');
    await page.getByLabel('Cantidad de Azúcar 1 kg').press('Tab');
    await page.keyboard.press('F4');
    await page.keyboard.press('Alt+2');
    await payDialog().getByRole('button', { name: /Confirmar venta/ }).click();
    await payDialog().getByRole('alert').filter({ hasText: 'No hay existencias suficientes de «Azúcar 1 kg»: quedan 5 UND.' }).waitFor();
    await shot(page, 'faults-04-stock-refusal');
    await page.keyboard.press('Escape');
    await page.keyboard.press('F9');
  });

  await step(t, 'IVA on top of the price, chosen in the settings, reaches the counter and the receipt', async () => {
    await nav('Ajustes').click();
    const form = page.getByRole('form', { name: 'IVA' });
    await form.getByLabel('Cómo cobra el IVA').selectOption('added');
    await form.getByLabel('Tarifa de IVA (%)').fill('19');
    await form.getByRole('button', { name: 'Guardar IVA' }).click();
    await page.getByText('IVA: guardado.').waitFor();
    assert.deepEqual(await apiAs(page, servers, 'GET', '/api/system/tax-settings'), { charges_tax: true, rate: '0.19', effective_rate: '0.19' });
    await nav('Venta').click();
    await page.getByRole('button', { name: /Azúcar 1 kg/ }).click();
    // 4,500 + IVA 855.
    await page.getByTestId('basket-tax').filter({ hasText: 'IVA 19 %' }).waitFor();
    await page.getByTestId('basket-total').filter({ hasText: 'COP 5,355' }).waitFor();
    await page.keyboard.press('F4');
    await payDialog().getByLabel('Efectivo recibido').fill('10.000');
    const popup = page.waitForEvent('popup');
    await page.keyboard.press('Enter');
    (await popup).close();
    await page.getByText(/Venta TK-\d{8} registrada por COP 5,355\. Cambio: COP 4,645\./).waitFor();
    const [sale] = await apiAs(page, servers, 'GET', `/api/sales?store_id=${storeId}`);
    assert.equal(sale.tax_total, '855.00');
    for (const [id, charged] of [[sale.id, true], [ids.untaxedSale, false]]) {
      const html = await (await fetch(`${servers.posUrl}/api/sales/${id}/receipt`, { signal: AbortSignal.timeout(5000) })).text();
      assert.equal(html.includes('<p>Base IVA: COP 4,500</p>'), charged, `receipt of sale ${id}`);
      assert.equal(html.includes('IVA:'), charged, `receipt of sale ${id}`);
    }
    // Back to the shop's usual way for the rest of the day.
    await apiAs(page, servers, 'PUT', '/api/system/tax-settings', { charges_tax: false, rate: '0.19' });
  });

  await step(t, 'a credit limit typed as 20.000 is twenty thousand', async () => {
    await nav('Ajustes').click();
    const form = page.getByRole('form', { name: 'Crédito' });
    await form.getByLabel('Deuda máxima por cliente (0 = sin tope)').fill('20.000');
    await form.getByRole('button', { name: 'Guardar tope' }).click();
    await page.getByText('Tope de crédito: guardado.').waitFor();
    assert.deepEqual(await apiAs(page, servers, 'GET', '/api/system/credit-settings'), { max_debt: 20000 });
    await shot(page, 'faults-05-settings');
  });

  await step(t, 'two products saved without SKU are both created, each with its own automatic code', async () => {
    await nav('Catálogo y stock').click();
    for (const name of ['Bolsa de hielo', 'Velas de cumpleaños']) {
      await page.keyboard.press('F3');
      const dialog = page.getByRole('dialog', { name: 'Nuevo producto' });
      await dialog.getByLabel('Nombre').fill(name);
      await dialog.getByLabel('Precio de venta').fill('2.000');
      await dialog.getByRole('button', { name: 'Guardar producto' }).click();
      await page.getByText(`Producto ${name} guardado.`).waitFor();
    }
    const products = await apiAs(page, servers, 'GET', '/api/products');
    const made = products.filter((p) => ['Bolsa de hielo', 'Velas de cumpleaños'].includes(p.name));
    assert.equal(made.length, 2);
    for (const p of made) {
      assert.match(p.sku, /^PROD-\d{6}$/);
      assert.equal(p.barcode, null);
    }
  });

  await step(t, 'a picture without barcode is refused before anything is created; with one, product and picture are saved', async () => {
    const before = (await apiAs(page, servers, 'GET', '/api/products')).length;
    await page.keyboard.press('F3');
    const dialog = page.getByRole('dialog', { name: 'Nuevo producto' });
    await dialog.getByLabel('Nombre').fill('Panela redonda');
    await dialog.getByLabel('Precio de venta').fill('3.500');
    await dialog.getByLabel('Imagen del producto').setInputFiles({ name: 'panela.png', mimeType: 'image/png', buffer: pngPicture(120, 120, [150, 90, 20]) });
    await dialog.getByRole('button', { name: 'Guardar producto' }).click();
    await dialog.getByRole('alert').filter({ hasText: 'escribe el código de barras' }).waitFor();
    await shot(page, 'faults-06-picture-needs-barcode');
    assert.equal((await apiAs(page, servers, 'GET', '/api/products')).length, before, 'nothing was created');
    await dialog.getByLabel('Código de barras').fill('7702000000200');
    await dialog.getByRole('button', { name: 'Guardar producto' }).click();
    await page.getByText('Producto Panela redonda guardado.').waitFor();
    const all = await apiAs(page, servers, 'GET', '/api/products');
    assert.equal(all.length, before + 1);
    assert.equal(all.find((p) => p.name === 'Panela redonda').image_path, 'imagen de inventario/7702000000200.webp');
  });

  await step(t, 'a sheet from a Spanish-language office program is previewed, then imported as it was meant', async () => {
    await page.getByRole('tab', { name: 'Importar y exportar' }).click();
    // Windows-1252, ";" separators, the screen's own labels, thousands with ".".
    const text = 'SKU (código interno);Nombre;Código de barras;Precio de venta;Existencias\r\n'
      + ';Café de origen;7702000000301;9.800;12\r\n'
      + 'TE-1;Té verde;7702000000302;12.500;1.000\r\n'
      + 'AZU-1;Azúcar 1 kg;7702000000102;4.800;7\r\n'
      + 'MAL-1;Malo;;9,8,0;1\r\n';
    const bytes = Buffer.from(text, 'latin1'); // every character above is in Windows-1252
    await page.getByLabel('Archivo CSV').setInputFiles({ name: 'pedido.csv', mimeType: 'text/csv', buffer: bytes });
    const preview = page.getByRole('region', { name: 'Vista previa de la importación' });
    await preview.getByTestId('import-preview-summary').filter({ hasText: 'Se crearían 2 productos y se actualizarían 1' }).waitFor();
    await preview.getByRole('table', { name: 'Filas rechazadas' }).getByRole('row', { name: /5 Número que no se puede leer: «9,8,0»/ }).waitFor();
    await preview.getByRole('table', { name: 'Filas a importar' }).getByRole('row', { name: /2 automático Café de origen Crear/ }).waitFor();
    await shot(page, 'faults-07-import-preview');
    assert.equal((await apiAs(page, servers, 'GET', '/api/products')).some((p) => p.name === 'Té verde'), false, 'a preview writes nothing');
    await preview.getByRole('button', { name: 'Confirmar importación' }).click();
    await page.getByText('2 productos creados, 1 actualizados, 3 stocks sobrescritos. 1 filas rechazadas.', { exact: false }).waitFor();
    const products = await apiAs(page, servers, 'GET', '/api/products');
    const byBarcode = (code) => products.find((p) => p.barcode === code);
    assert.deepEqual([byBarcode('7702000000301').name, byBarcode('7702000000301').current_price], ['Café de origen', '9800.00']);
    assert.match(byBarcode('7702000000301').sku, /^PROD-\d{6}$/);
    assert.deepEqual([byBarcode('7702000000302').name, byBarcode('7702000000302').current_price], ['Té verde', '12500.00']);
    assert.equal(byBarcode('7702000000102').current_price, '4800.00');
    const stock = await apiAs(page, servers, 'GET', `/api/inventory?store_id=${storeId}`);
    assert.equal(stock.find((r) => r.product_id === byBarcode('7702000000302').id).quantity, '1000.000');
    assert.equal(products.some((p) => p.name === 'Malo'), false);
  });

  await step(t, 'a POS server that stops: the screen says "Reconectando…", finds it again and keeps the basket', async () => {
    await nav('Venta').click();
    await page.getByRole('button', { name: /Café molido/ }).click();
    await page.getByTestId('basket-total').filter({ hasText: 'COP 18,445' }).waitFor();
    await servers.stopPosServer();
    await nav('Caja').click(); // the register's status is read while the server is away
    await page.getByTestId('reconnecting').filter({ hasText: 'Reconectando' }).waitFor();
    await shot(page, 'faults-10-reconnecting');
    await servers.startPosServer();
    await page.getByTestId('reconnecting').waitFor({ state: 'detached', timeout: 20000 });
    await page.getByTestId('expected-total').waitFor(); // the read was sent again
    await nav('Venta').click();
    await page.getByTestId('basket-total').filter({ hasText: 'COP 18,445' }).waitFor();
    await page.keyboard.press('F9');
  });

  await step(t, 'texts and formats: search without accents, the page in es-CO, local dates, quantities, sign-out on a phone', async () => {
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'es-CO');
    await nav('Catálogo y stock').click();
    await page.getByRole('tab', { name: 'Productos' }).click();
    await page.getByLabel(/Buscar por nombre, SKU o código de barras/).fill('cafe');
    await page.getByRole('row', { name: /Café molido 500 g/ }).waitFor();
    await page.getByRole('row', { name: /Café de origen/ }).waitFor();
    await nav('Personal').click();
    await page.getByRole('heading', { name: 'Personal', level: 1 }).waitFor();
    // The administrator's last access (UTC in the API) in the PC's local
    // time: Bogotá is five hours behind UTC all year.
    const me = (await apiAs(page, servers, 'GET', '/api/personnel')).users.find((u) => u.username === ADMIN.username);
    assert.ok(me.last_access, 'signing in sets the last access');
    const local = new Date(Date.parse(`${me.last_access.replace(/Z$/, '')}Z`) - 5 * 3600_000);
    const pad = (n) => String(n).padStart(2, '0');
    const shown = `${pad(local.getUTCDate())}/${pad(local.getUTCMonth() + 1)}/${local.getUTCFullYear()} ${pad(local.getUTCHours())}:${pad(local.getUTCMinutes())}`;
    await page.getByRole('row', { name: new RegExp(ADMIN.full_name) }).getByText(shown).waitFor();
    await nav('Caja').click();
    const close = page.getByRole('form', { name: 'Cerrar caja' });
    await close.getByLabel('Billete 50,000', { exact: true }).fill('1');
    await close.getByLabel('Billete 10,000', { exact: true }).fill('1');
    await close.getByLabel('Base que queda en caja').fill('50.000');
    await close.getByRole('button', { name: 'Cerrar caja' }).click();
    await page.getByText(/Caja cerrada/).waitFor();
    // One café sold (mixed, 10,000 in cash): "1 UND", never "1.000 UND".
    await page.getByRole('row', { name: /Café molido 500 g/ }).getByText('1 UND', { exact: true }).waitFor();
    assert.equal(await page.getByText(/\d\.000 UND/).count(), 0);
    await shot(page, 'faults-08-closing-report');
    await page.setViewportSize({ width: 360, height: 740 });
    await nav('Venta').click();
    const signOut = page.getByRole('button', { name: 'Cerrar sesión' });
    const box = await signOut.boundingBox();
    assert.ok(box && box.x >= 0 && box.x + box.width <= 360, `sign-out in sight at 360 px: ${JSON.stringify(box)}`);
    await shot(page, 'faults-09-phone');
    await page.setViewportSize({ width: 1024, height: 600 });
  });
});
