// A sale whose answer is lost on the way back (the connection drops after
// the server has kept it) is sent again by the screen with the same
// Idempotency-Key: the cashier sees the sale made, and the store holds it
// once.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { apiAs, shot, signedInCounter, stepper } from './harness.mjs';

const ADMIN = { full_name: 'Lucía Rojas', username: 'lucia.admin', password: 'clave-segura-3' };
let day;
let servers;
let page;

before(async () => {
  day = await signedInCounter(ADMIN, { viewport: { width: 1024, height: 600 } });
  ({ servers, page } = day);
});

after(async () => { await day?.stop(); });

const step = stepper(() => page, 'lost-answer-failed-step');

test('a sale whose answer is lost is made once', async (t) => {
  let storeId;
  let productId;
  const keys = [];

  await step(t, 'a product to sell (through the API)', async () => {
    storeId = (await apiAs(page, servers, 'GET', '/api/auth/me')).store_id;
    productId = (await apiAs(page, servers, 'POST', '/api/products/with-price',
      { sku: 'QSO-1', name: 'Queso campesino', price: '12000', store_id: storeId, currency: 'COP' })).id;
    await apiAs(page, servers, 'POST', '/api/inventory/adjust',
      { product_id: productId, store_id: storeId, quantity: '5', movement_type: 'entry', reason: 'Inventario inicial' });
    await page.reload();
    await page.getByRole('button', { name: /Queso campesino/ }).waitFor();
  });

  await step(t, 'the first answer is dropped after the server kept the sale; the screen sends it again', async () => {
    let dropped = false;
    await page.route('**/api/sales', async (route) => {
      const request = route.request();
      if (request.method() !== 'POST') return route.continue();
      keys.push(request.headers()['idempotency-key']);
      if (dropped) return route.continue();
      dropped = true;
      await route.fetch();  // the server makes the sale...
      return route.abort('connectionreset');  // ...and its answer never arrives
    });
    await page.getByRole('button', { name: /Queso campesino/ }).click();
    await page.getByTestId('basket-total').filter({ hasText: 'COP 12,000' }).waitFor();
    await page.keyboard.press('F4');
    const dialog = page.getByRole('dialog', { name: 'Cobrar' });
    await page.keyboard.press('Alt+2');
    await dialog.getByRole('button', { name: /Confirmar venta/ }).click();
    await page.getByText(/Venta TK-\d{8} registrada por COP 12,000\./).waitFor({ timeout: 20000 });
    await shot(page, '01-sale-after-a-lost-answer');
    await page.unroute('**/api/sales');
  });

  await step(t, 'both requests carried one key, and the store holds one sale', async () => {
    assert.equal(keys.length, 2, 'the sale was sent twice');
    assert.match(keys[0], /^[0-9a-f]{32}$/);
    assert.equal(keys[1], keys[0]);
    const sales = await apiAs(page, servers, 'GET', `/api/sales?store_id=${storeId}`);
    assert.equal(sales.length, 1);
    const stock = await apiAs(page, servers, 'GET', `/api/inventory?store_id=${storeId}`);
    assert.equal(stock.find((row) => row.product_id === productId).quantity, '4.000');
  });
});
