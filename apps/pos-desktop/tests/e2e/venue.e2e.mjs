// A table's evening through the venue's screens at 1024 × 600, against the
// real servers: tables added, an account opened with a label, the clock
// ticking between reads (one floor request per interval, not one a second),
// products added by keyboard, pause and resume, a change made in another
// window refused and shown fresh, a transfer that leaves a priced segment,
// a table billed by games; then rounds of a bundle served and one cancelled,
// the bill split by items between two payers (cash with change and
// transfer) and checked out into the open register, which counts the sale.
// Screenshots at 1024 × 600 and 360 px.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { apiAs, collectServerErrors, navLink, shot, signedInCounter, stepper, waitFor } from './harness.mjs';

const ADMIN = { full_name: 'Rosa Cárdenas', username: 'rosa.admin', password: 'clave-segura-7' };
let day;
let servers;
let page;
let serverErrors = [];

before(async () => {
  day = await signedInCounter(ADMIN, { viewport: { width: 1024, height: 600 } });
  ({ servers, page } = day);
  serverErrors = collectServerErrors(page);
});

after(async () => { await day?.stop(); });

const step = stepper(() => page, 'venue-failed-step');
const nav = (name) => navLink(page, name);
const tile = (name) => page.locator(`button.table-tile[data-table="${name}"]`);
const panel = () => page.locator('section.account');

async function overviewAccount(tableName) {
  const overview = await apiAs(page, servers, 'GET', '/api/venue');
  return overview.tables.find((t) => t.name === tableName)?.account ?? null;
}

test("a table's evening", async (t) => {
  let storeId;
  let accountId;

  await step(t, 'the store runs tables and sells two drinks', async () => {
    storeId = (await apiAs(page, servers, 'GET', '/api/auth/me')).store_id;
    await apiAs(page, servers, 'PUT', '/api/system/business-mode', { mode: 'billiards' });
    for (const [sku, name, price] of [['CER-1', 'Cerveza rubia', '5000'], ['GAS-1', 'Gaseosa limón', '3000']]) {
      const product = await apiAs(page, servers, 'POST', '/api/products/with-price', { sku, name, price, store_id: storeId, currency: 'COP' });
      await apiAs(page, servers, 'POST', '/api/inventory/adjust',
        { product_id: product.id, store_id: storeId, quantity: '10', movement_type: 'entry', reason: 'Inventario inicial' });
    }
  });

  await step(t, 'the administrator adds three pool tables from the floor', async () => {
    await nav('Mesas').click();
    await page.getByText('Todavía no hay mesas').waitFor();
    await page.getByRole('button', { name: 'Agregar mesas' }).click();
    const dialog = page.getByRole('dialog', { name: 'Agregar mesas' });
    await dialog.getByLabel('Tarifa por hora').fill('12.000');
    await dialog.getByLabel('Cuántas').fill('3');
    await dialog.getByRole('button', { name: 'Agregar' }).click();
    await tile('Mesa 3').waitFor();
    // A bolirana lane billed by games, through the API.
    await apiAs(page, servers, 'POST', '/api/venue/tables/batch', { kind: 'bolirana', billing: 'game', rate: '2000', count: 1 });
    await page.keyboard.press('F5');
    await tile('Mesa 4').waitFor();
    assert.equal(await page.getByTestId('floor-summary').textContent(), '0 de 4 en uso');
  });

  await step(t, 'Mesa 1 opens with a label and its clock ticks here, without a request a second', async () => {
    await tile('Mesa 1').focus();
    await page.keyboard.press('Enter');
    const dialog = page.getByRole('dialog', { name: 'Abrir Mesa 1' });
    await dialog.getByLabel('Nombre del cliente o grupo (opcional)').fill('Familia Pérez');
    await page.keyboard.press('Enter');
    await panel().getByRole('heading', { name: /Mesa 1/ }).waitFor();
    const account = await overviewAccount('Mesa 1');
    assert.equal(account.label, 'Familia Pérez');
    assert.equal(account.running, true);
    accountId = account.id;

    const floorReads = [];
    const onRequest = (r) => { if (new URL(r.url()).pathname === '/api/venue') floorReads.push(Date.now()); };
    page.on('request', onRequest);
    const started = Date.now();
    // The seconds go by on the screen: 0:00:03 within a few seconds of opening.
    await page.getByTestId('account-clock').filter({ hasText: /^0:00:0[3-5]$/ }).waitFor({ timeout: 6000 });
    const seconds = (Date.now() - started) / 1000;
    page.off('request', onRequest);
    assert.ok(floorReads.length <= 1, `the floor was read ${floorReads.length} times in ${seconds} s`);
    assert.match(await tile('Mesa 1').textContent(), /En uso.*Familia Pérez.*0:00:0\d.*Uso COP 200/);
    await shot(page, '1024x600-venue-account-open');
  });

  await step(t, 'products go on the account by keyboard (F2, type, Enter) and by pick', async () => {
    await page.keyboard.press('F2');
    const dialog = page.getByRole('dialog', { name: 'Agregar producto a Mesa 1' });
    await dialog.getByLabel('Cantidad').fill('2');
    await dialog.getByLabel('Buscar por nombre, SKU o código').fill('cerve');
    const found = dialog.getByRole('list', { name: 'Productos' });
    await found.getByRole('button', { name: /Gaseosa/ }).waitFor({ state: 'detached' });
    await dialog.getByRole('button', { name: /Agregar Cerveza rubia/ }).waitFor();
    await page.keyboard.press('Enter');
    await dialog.getByText('2 × Cerveza rubia agregado a Mesa 1.').waitFor();
    await dialog.getByLabel('Buscar por nombre, SKU o código').fill('limón');
    await found.getByRole('button', { name: /Gaseosa limón/ }).click();
    await dialog.getByText('1 × Gaseosa limón agregado a Mesa 1.').waitFor();
    await shot(page, '1024x600-venue-add-product');
    await page.keyboard.press('Escape');
    await page.getByTestId('quote-products').filter({ hasText: 'COP 13,000' }).waitFor();
    const account = await overviewAccount('Mesa 1');
    assert.deepEqual(account.lines.map((l) => [l.name, l.quantity, l.total]), [['Cerveza rubia', 2, 10000], ['Gaseosa limón', 1, 3000]]);
  });

  await step(t, 'F6 pauses the clock and resumes it', async () => {
    await page.keyboard.press('F6');
    await panel().getByRole('button', { name: /Reanudar/ }).waitFor();
    assert.equal((await overviewAccount('Mesa 1')).running, false);
    const stopped = await page.getByTestId('account-clock').textContent();
    await page.waitForTimeout(1500);
    assert.equal(await page.getByTestId('account-clock').textContent(), stopped, 'a paused clock stands still');
    assert.match(await tile('Mesa 1').textContent(), /En pausa/);
    await page.keyboard.press('F6');
    await panel().getByRole('button', { name: /Pausar/ }).waitFor();
    assert.equal((await overviewAccount('Mesa 1')).running, true);
  });

  await step(t, 'a change made in another window is refused here and the fresh account shown', async () => {
    const seen = await overviewAccount('Mesa 1');
    // Another window removes the soda and pauses the table.
    const soda = seen.lines.find((l) => l.name === 'Gaseosa limón');
    await apiAs(page, servers, 'PATCH', `/api/venue/accounts/${accountId}`, { revision: seen.revision, action: 'remove', line_id: soda.id });
    const elsewhere = await apiAs(page, servers, 'PATCH', `/api/venue/accounts/${accountId}`, { revision: seen.revision + 1, action: 'pause' });
    // This window still shows the running clock and the soda, and pauses.
    await panel().getByRole('button', { name: /Pausar/ }).click();
    await panel().getByText('La cuenta cambió en otra ventana').waitFor();
    await panel().getByRole('button', { name: /Reanudar/ }).waitFor();
    await page.getByTestId('quote-products').filter({ hasText: 'COP 10,000' }).waitFor();
    const after = await overviewAccount('Mesa 1');
    assert.equal(after.revision, elsewhere.revision, 'the stale change wrote nothing');
    assert.equal(after.running, false);
    await shot(page, '1024x600-venue-conflict');
    await page.keyboard.press('F6');
    await panel().getByRole('button', { name: /Pausar/ }).waitFor();
  });

  await step(t, 'F7 moves the account to Mesa 2; Mesa 1 is free and its usage stays priced', async () => {
    await page.waitForTimeout(1100); // a billed second on Mesa 1
    await page.keyboard.press('F7');
    const dialog = page.getByRole('dialog', { name: 'Trasladar la cuenta de Mesa 1' });
    await dialog.getByRole('button', { name: /Mesa 2/ }).click();
    await panel().getByRole('heading', { name: /Mesa 2/ }).waitFor();
    await panel().getByText('Mesas anteriores').waitFor();
    assert.match(await tile('Mesa 1').textContent(), /Libre/);
    const moved = await overviewAccount('Mesa 2');
    assert.equal(moved.id, accountId);
    assert.equal(moved.segments.length, 1);
    assert.equal(moved.segments[0].table_name, 'Mesa 1');
    assert.ok(moved.segments[0].amount >= 200, 'the minutes on Mesa 1 are priced');
    assert.equal(await overviewAccount('Mesa 1'), null);
    await shot(page, '1024x600-venue-transferred');
  });

  await step(t, 'the bolirana lane counts games', async () => {
    await tile('Mesa 4').click();
    await page.getByRole('dialog', { name: 'Abrir Mesa 4' }).getByRole('button', { name: 'Abrir mesa' }).click();
    await panel().getByRole('heading', { name: /Mesa 4/ }).waitFor();
    await panel().getByRole('button', { name: 'Una partida más' }).click();
    await page.getByTestId('account-games').filter({ hasText: '1' }).waitFor();
    await panel().getByRole('button', { name: 'Una partida más' }).click();
    await page.getByTestId('account-games').filter({ hasText: '2' }).waitFor();
    await page.getByTestId('quote-service').filter({ hasText: 'COP 4,000' }).waitFor();
    assert.equal((await overviewAccount('Mesa 4')).games, 2);
    assert.equal(await page.getByTestId('floor-summary').textContent(), '2 de 4 en uso');
    await shot(page, '1024x600-venue-floor');
  });

  await step(t, 'the floor and the account at 360 px', async () => {
    await page.setViewportSize({ width: 360, height: 740 });
    await tile('Mesa 2').click();
    await panel().getByRole('heading', { name: /Mesa 2/ }).waitFor();
    await shot(page, '360-venue-account');
    await page.keyboard.press('Escape');
    await panel().waitFor({ state: 'detached' });
    await shot(page, '360-venue-floor');
    await page.setViewportSize({ width: 1024, height: 600 });
  });

  let registerId;
  await step(t, 'a bundle of three beers is sold at a fixed price and the register is open', async () => {
    const me = await apiAs(page, servers, 'GET', '/api/auth/me');
    const products = await apiAs(page, servers, 'GET', '/api/venue/products?q=Cerveza');
    await apiAs(page, servers, 'POST', '/api/venue/bundles',
      { name: 'Balde de cerveza', components: [{ product_id: products[0].id, quantity: 3 }], pricing: 'fixed', price: '13000' });
    registerId = (await apiAs(page, servers, 'POST', '/api/cash/open', { store_id: storeId, user_id: me.id, opening_amount: '50000' })).id;
    await page.keyboard.press('F5');
  });

  await step(t, 'F3 serves a round of a bundle and a soda; a second round is cancelled by the administrator', async () => {
    await tile('Mesa 2').click();
    await panel().getByRole('heading', { name: /Mesa 2/ }).waitFor();
    await page.keyboard.press('F3');
    const dialog = page.getByRole('dialog', { name: 'Ronda para Mesa 2' });
    await dialog.getByRole('list', { name: 'Canastas' }).getByRole('button', { name: /Balde de cerveza/ }).click();
    await dialog.getByLabel('Buscar producto por nombre, SKU o código').fill('limón');
    await dialog.getByRole('list', { name: 'Productos' }).getByRole('button', { name: /Gaseosa limón/ }).waitFor();
    await page.keyboard.press('Enter');
    await dialog.getByRole('table', { name: 'Ronda por servir' }).getByText('Gaseosa limón').waitFor();
    await shot(page, '1024x600-venue-round');
    await page.keyboard.press('F9');
    await dialog.waitFor({ state: 'detached' });
    const round = panel().locator('[data-round="1"]');
    await round.getByText('1 × Balde de cerveza · 1 × Gaseosa limón').waitFor();
    assert.match(await round.textContent(), /COP 16,000/);

    // A second round whose answer is lost: it is sent again with the same
    // request id and served once.
    await page.route('**/api/venue/accounts/*/rounds', async (route) => { await route.fetch(); await route.abort('failed'); }, { times: 1 });
    await page.keyboard.press('F3');
    await dialog.getByLabel('Buscar producto por nombre, SKU o código').fill('limón');
    await dialog.getByRole('list', { name: 'Productos' }).getByRole('button', { name: /Gaseosa limón/ }).click();
    await dialog.getByRole('button', { name: 'Una más de Gaseosa limón' }).click();
    await dialog.getByRole('button', { name: /Servir ronda/ }).click();
    await panel().locator('[data-round="2"]').waitFor();
    let account = await overviewAccount('Mesa 2');
    assert.deepEqual(account.rounds.map((r) => [r.number, r.status, Number(r.total)]), [[1, 'confirmed', 16000], [2, 'confirmed', 6000]]);

    await panel().getByRole('button', { name: 'Anular ronda 2' }).click();
    const cancel = page.getByRole('dialog', { name: 'Anular la ronda 2' });
    await cancel.getByLabel('Motivo').fill('Pedida por error');
    await page.keyboard.press('Enter');
    await panel().locator('[data-round="2"]').getByText(/anulada/).waitFor();
    account = await overviewAccount('Mesa 2');
    assert.deepEqual(account.rounds.map((r) => r.status), ['confirmed', 'cancelled']);
    assert.equal(account.products_total, 10000 + 16000, 'the cancelled round is not charged');
    await shot(page, '1024x600-venue-rounds');
  });

  let shares;
  await step(t, 'F9 pauses the clock and opens the checkout; the bill is split by items between two payers', async () => {
    await page.keyboard.press('F9');
    const dialog = page.getByRole('dialog', { name: 'Cobrar Mesa 2' });
    await dialog.waitFor();
    const account = await overviewAccount('Mesa 2');
    assert.equal(account.running, false, 'the clock stopped before charging');
    await dialog.getByRole('button', { name: 'Dividir por consumos' }).click();
    await dialog.getByLabel('Nombre de la persona 1').fill('Ana');
    await dialog.getByLabel('Nombre de la persona 2').fill('Luis');
    // Every unit starts with the first person; the soda of the round goes to Luis.
    await dialog.getByLabel('Gaseosa limón de Ana').fill('0');
    await dialog.getByLabel('Gaseosa limón de Luis').fill('1');
    await dialog.getByLabel('Medio de pago de Luis').selectOption('transfer');
    const share = dialog.getByTestId('split-share');
    await waitFor(async () => !(await share.nth(1).textContent()).includes('…'), { what: 'the preview of the split' });
    const service = account.service_total;
    const half = Math.floor(service / 2);
    const luis = 3000 + half;
    const ana = account.total - luis;
    await share.nth(1).filter({ hasText: `COP ${luis.toLocaleString('en-US')}` }).waitFor();
    await share.nth(0).filter({ hasText: `COP ${ana.toLocaleString('en-US')}` }).waitFor();
    shares = { ana, luis };
    await dialog.getByLabel('Efectivo de Ana').fill('50000');
    await dialog.getByTestId('split-change').nth(0).filter({ hasText: `COP ${(50000 - ana).toLocaleString('en-US')}` }).waitFor();
    await shot(page, '1024x600-venue-split');
    await page.setViewportSize({ width: 360, height: 740 });
    await shot(page, '360-venue-split');
    await page.setViewportSize({ width: 1024, height: 600 });
  });

  await step(t, 'Enter checks out: the table is free and the register counts the sale in cash and transfer', async () => {
    const dialog = page.getByRole('dialog', { name: 'Cobrar Mesa 2' });
    await dialog.getByLabel('Efectivo de Ana').press('Enter');
    await dialog.waitFor({ state: 'detached' });
    await page.getByText(/Mesa 2 cobrada: venta TK-/).waitFor();
    assert.match(await tile('Mesa 2').textContent(), /Libre/);
    const closed = (await apiAs(page, servers, 'GET', '/api/venue/history')).find((a) => a.table_name === 'Mesa 2');
    assert.equal(closed.status, 'closed');
    assert.ok(closed.sale_id);
    assert.deepEqual(closed.split_payment.people.map((p) => [p.name, p.payment_method, Number(p.amount), Number(p.received)]),
      [['Ana', 'cash', shares.ana, 50000], ['Luis', 'transfer', shares.luis, shares.luis]]);
    const status = await apiAs(page, servers, 'GET', `/api/cash/status?store_id=${storeId}`);
    assert.equal(status.register.id, registerId);
    assert.equal(Number(status.sales_cash), shares.ana);
    assert.equal(Number(status.sales_transfer), shares.luis);
    await shot(page, '1024x600-venue-paid');
  });

  await step(t, 'a checkout of a lane changed in another window is refused and the fresh account shown', async () => {
    await tile('Mesa 4').click();
    await panel().getByRole('heading', { name: /Mesa 4/ }).waitFor();
    await page.keyboard.press('F9');
    const dialog = page.getByRole('dialog', { name: 'Cobrar Mesa 4' });
    await dialog.getByTestId('checkout-total').filter({ hasText: 'COP 4,000' }).waitFor();
    const seen = await overviewAccount('Mesa 4');
    await apiAs(page, servers, 'PATCH', `/api/venue/accounts/${seen.id}`, { revision: seen.revision, action: 'games', games: 3 });
    await page.keyboard.type('10000');
    await page.keyboard.press('Enter');
    await dialog.waitFor({ state: 'detached' });
    await panel().getByText('La cuenta cambió en otra ventana').waitFor();
    await page.getByTestId('account-games').filter({ hasText: '3' }).waitFor();
    await page.getByTestId('quote-total').filter({ hasText: 'COP 6,000' }).waitFor();
    assert.equal((await overviewAccount('Mesa 4')).status, 'open', 'nothing was charged');
  });

  await step(t, 'the lane is then paid in one cash payment with its change', async () => {
    await page.keyboard.press('F9');
    const dialog = page.getByRole('dialog', { name: 'Cobrar Mesa 4' });
    await dialog.getByTestId('checkout-total').filter({ hasText: 'COP 6,000' }).waitFor();
    await page.keyboard.type('3000');
    await dialog.getByTestId('checkout-change').filter({ hasText: 'Falta efectivo' }).waitFor();
    await page.keyboard.press('Enter');
    await dialog.getByText('El efectivo recibido no alcanza para el total.').waitFor();
    await dialog.getByLabel('Efectivo recibido').fill('10000');
    await dialog.getByTestId('checkout-change').filter({ hasText: 'COP 4,000' }).waitFor();
    assert.equal(await dialog.getByText('El efectivo recibido no alcanza para el total.').count(), 0, 'a corrected amount clears the refusal');
    await shot(page, '1024x600-venue-checkout');
    await page.setViewportSize({ width: 360, height: 740 });
    await shot(page, '360-venue-checkout');
    await page.setViewportSize({ width: 1024, height: 600 });
    await page.keyboard.press('Enter');
    await page.getByText(/Mesa 4 cobrada: venta TK-/).waitFor();
    const status = await apiAs(page, servers, 'GET', `/api/cash/status?store_id=${storeId}`);
    assert.equal(Number(status.sales_cash), shares.ana + 6000);
    assert.equal(await page.getByTestId('floor-summary').textContent(), '0 de 4 en uso');
  });

  await step(t, 'no request was answered with a server error', async () => {
    assert.deepEqual(serverErrors, []);
  });
});
