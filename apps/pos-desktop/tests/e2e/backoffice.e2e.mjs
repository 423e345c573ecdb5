// The back office through the screens, against the real servers at
// 1024 × 600: a refund of one line of a sale (a wrong administrator's code
// keeps the session and what was typed; the amount is shown before
// confirming), the cashier's count on the open register with its difference
// in colour, and the system cards of the settings (backup, updates,
// printer). Screenshots at 1024 × 600 and 360 px.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { apiAs, collectServerErrors, navLink, shot, signedInCounter, stepper, totp } from './harness.mjs';

const ADMIN = { full_name: 'Julia Montes', username: 'julia.admin', password: 'clave-segura-8' };
let day;
let servers;
let page;
let secret;
let serverErrors = [];

before(async () => {
  day = await signedInCounter(ADMIN, { viewport: { width: 1024, height: 600 } });
  ({ servers, page, secret } = day);
  serverErrors = collectServerErrors(page);
});

after(async () => { await day?.stop(); });

const step = stepper(() => page, 'backoffice-failed-step');
const nav = (name) => navLink(page, name);

test('a refund, a cash count and the system cards', async (t) => {
  let storeId;
  let userId;
  let sale;
  const ids = {};

  await step(t, 'a register with a base of 100,000 and a cash sale of soap and rice', async () => {
    const me = await apiAs(page, servers, 'GET', '/api/auth/me');
    storeId = me.store_id;
    userId = me.id;
    for (const [key, sku, name, price] of [['soap', 'JAB-1', 'Jabón de barra', '4000'], ['rice', 'ARR-1', 'Arroz 500 g', '6000']]) {
      ids[key] = (await apiAs(page, servers, 'POST', '/api/products/with-price', { sku, name, price, store_id: storeId, currency: 'COP' })).id;
      await apiAs(page, servers, 'POST', '/api/inventory/adjust',
        { product_id: ids[key], store_id: storeId, quantity: '10', movement_type: 'entry', reason: 'Inventario inicial' });
    }
    const register = await apiAs(page, servers, 'POST', '/api/cash/open', { store_id: storeId, user_id: userId, opening_amount: '100000' });
    sale = await apiAs(page, servers, 'POST', '/api/sales', {
      store_id: storeId, user_id: userId, cash_register_id: register.id, payment_method: 'cash', cash_received: '16000',
      items: [
        { product_id: ids.soap, quantity: '1', unit_price: '4000' },
        { product_id: ids.rice, quantity: '2', unit_price: '6000' },
      ],
    });
    assert.equal(sale.total, '16000.00');
  });

  const number = () => `TK-${String(sale.id).padStart(8, '0')}`;

  await step(t, 'the rice is refunded: a wrong code keeps everything, the right one refunds 12,000', async () => {
    await nav('Devoluciones').click();
    await page.getByRole('button', { name: `Devolver ${number()}` }).click();
    const dialog = page.getByRole('dialog', { name: `Devolver productos de ${number()}` });
    await dialog.getByLabel(/Arroz 500 g/).check();
    await dialog.getByTestId('refund-amount').filter({ hasText: 'COP 12,000' }).waitFor();
    await dialog.getByRole('button', { name: 'Devolver COP 12,000' }).waitFor();
    await dialog.getByLabel('Motivo').fill('Empaque roto');
    await dialog.getByLabel('Código del administrador (8 dígitos)').fill('00000000');
    await shot(page, '1024x600-refund-dialog');
    await dialog.getByRole('button', { name: 'Devolver COP 12,000' }).click();
    await dialog.getByText('El código de 8 dígitos no es válido o ya expiró.').waitFor();
    // Still signed in, the dialog and what was typed kept; nothing refunded.
    await page.getByRole('navigation', { name: 'Secciones' }).waitFor();
    assert.equal(await dialog.getByLabel('Motivo').inputValue(), 'Empaque roto');
    assert.equal(await dialog.getByLabel(/Arroz 500 g/).isChecked(), true);
    let history = await apiAs(page, servers, 'GET', `/api/sales/history?store_id=${storeId}`);
    assert.equal(history.find((s) => s.id === sale.id).status, 'pending');

    await dialog.getByLabel('Código del administrador (8 dígitos)').fill(totp(secret));
    await dialog.getByRole('button', { name: 'Devolver COP 12,000' }).click();
    await page.getByText(`Devolución de ${number()} registrada por COP 12,000. La venta quedó con devolución parcial.`).waitFor({ timeout: 15000 });
    await page.getByRole('row', { name: new RegExp(number()) }).getByText('Devolución parcial').waitFor();
    history = await apiAs(page, servers, 'GET', `/api/sales/history?store_id=${storeId}`);
    const refunded = history.find((s) => s.id === sale.id);
    assert.equal(refunded.status, 'partially_refunded');
    assert.deepEqual(refunded.details.map((d) => [d.product_name, d.refunded]), [['Jabón de barra', false], ['Arroz 500 g', true]]);
    const stock = await apiAs(page, servers, 'GET', '/api/inventory');
    const quantityOf = (id) => Number(stock.find((row) => row.product_id === id).quantity);
    assert.equal(quantityOf(ids.rice), 10, 'the rice went back into stock');
    assert.equal(quantityOf(ids.soap), 9, 'the soap was not refunded');
    await shot(page, '1024x600-sales-refunded');
  });

  await step(t, 'the count is 500 short: red, recorded with its difference', async () => {
    await nav('Arqueo').click();
    // 100,000 base + 16,000 cash sales − 12,000 cash refund.
    await page.getByTestId('count-expected').filter({ hasText: 'COP 104,000' }).waitFor();
    const form = page.getByRole('form', { name: 'Contar efectivo' });
    await form.getByLabel('Billete 100,000').fill('1');
    await form.getByLabel('Billete 2,000').fill('1');
    await form.getByLabel('Moneda 1,000').fill('1');
    await form.getByLabel('Moneda 500').fill('1');
    await page.getByTestId('count-counted').filter({ hasText: 'COP 103,500' }).waitFor();
    const live = form.locator('.difference');
    assert.equal(await live.getAttribute('data-kind'), 'short');
    assert.match(await live.textContent(), /COP -500 · Falta efectivo/);
    assert.equal(await live.evaluate((e) => getComputedStyle(e).color), 'rgb(179, 38, 30)');
    await shot(page, '1024x600-cash-count-short');
    await form.getByRole('button', { name: 'Registrar arqueo' }).click();
    const row = page.getByRole('table', { name: 'Arqueos recientes' }).getByRole('row').nth(1);
    await row.getByText('Falta efectivo').waitFor();
    const recorded = await apiAs(page, servers, 'GET', `/api/cash/reconciliations?store_id=${storeId}`);
    assert.equal(recorded.length, 1);
    assert.deepEqual([recorded[0].expected_cash, recorded[0].counted_cash, recorded[0].difference, recorded[0].status],
      ['104000.00', '103500.00', '-500.00', 'diferencia']);
    // The form is empty again for the next count.
    assert.equal(await form.getByLabel('Billete 100,000').inputValue(), '');
  });

  await step(t, 'a second count that matches shows green', async () => {
    const form = page.getByRole('form', { name: 'Contar efectivo' });
    await form.getByLabel('Billete 100,000').fill('1');
    await form.getByLabel('Billete 2,000').fill('2');
    const live = form.locator('.difference');
    await live.filter({ hasText: 'Cuadra' }).waitFor();
    assert.equal(await live.evaluate((e) => getComputedStyle(e).color), 'rgb(29, 122, 58)');
    await form.getByRole('button', { name: 'Registrar arqueo' }).click();
    await page.getByText(/Arqueo de Julia Montes registrado/).waitFor();
    const recorded = await apiAs(page, servers, 'GET', `/api/cash/reconciliations?store_id=${storeId}`);
    assert.deepEqual(recorded.map((r) => r.status), ['cuadrado', 'diferencia']);
    await shot(page, '1024x600-cash-count-recorded');
  });

  await step(t, 'the settings show the backup, the update state and the printer', async () => {
    await nav('Ajustes').click();
    const backup = page.getByRole('region', { name: 'Respaldo' });
    await backup.getByText('Todavía no se ha hecho un respaldo de esta tienda.').waitFor();
    await backup.getByRole('button', { name: 'Hacer respaldo ahora' }).click();
    // The cloud of this test run does not answer: the failure is said in Spanish.
    const failure = await backup.getByRole('alert').textContent({ timeout: 60000 });
    assert.match(failure, /^No se pudo hacer el respaldo: /);
    assert.doesNotMatch(failure, /nimbra_|_api_/);
    await backup.getByRole('button', { name: 'Hacer respaldo ahora' }).waitFor();
    // The store's last backup is that failed attempt, with no success before it.
    const last = backup.getByTestId('last-backup');
    await last.getByText('Falló').waitFor();
    await last.getByText('Aún no hay un respaldo correcto.').waitFor();
    assert.doesNotMatch(await last.textContent(), /nimbra_|_api_/);
    const updates = page.getByRole('region', { name: 'Actualizaciones' });
    await updates.getByTestId('current-version').waitFor({ timeout: 30000 });
    await page.getByTestId('printer-state').filter({ hasText: 'Sin impresora configurada.' }).waitFor({ timeout: 20000 });
    await backup.scrollIntoViewIfNeeded();
    await shot(page, '1024x600-settings-system');
  });

  await step(t, 'the same screens at 360 px', async () => {
    await page.setViewportSize({ width: 360, height: 740 });
    await page.getByRole('region', { name: 'Respaldo' }).scrollIntoViewIfNeeded();
    await shot(page, '360-settings-system');
    await nav('Arqueo').click();
    await page.getByTestId('count-expected').waitFor();
    await shot(page, '360-cash-count');
    await nav('Devoluciones').click();
    await page.getByRole('button', { name: `Devolver ${number()}` }).click();
    await page.getByRole('dialog', { name: `Devolver productos de ${number()}` }).waitFor();
    await shot(page, '360-refund-dialog');
    await page.keyboard.press('Escape');
    await shot(page, '360-sales');
    await page.setViewportSize({ width: 1024, height: 600 });
  });

  await step(t, 'no request was answered with a server error', async () => {
    assert.deepEqual(serverErrors, []);
  });
});
