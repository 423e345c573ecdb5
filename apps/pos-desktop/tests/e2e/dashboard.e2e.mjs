// The owner reads the day's figures at 1024 × 600, against the real servers:
// a day of sales made through the API, then the dashboard's total, its bars
// and its product lists, a register filter sent to the server, the
// accountant's CSV and the PDF report downloaded, the customers' analysis and
// the audit view with a filter; an operator never sees it. Screenshots at
// 1024 × 600 and 360 px.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, test } from 'node:test';
import { apiAs, collectServerErrors, navLink, shot, signedInCounter, stepper } from './harness.mjs';

const ADMIN = { full_name: 'Marta Quintero', username: 'marta.admin', password: 'clave-segura-9' };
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

const step = stepper(() => page, 'dashboard-failed-step');
const nav = (name) => navLink(page, name);

test("the owner reads the day's figures", async (t) => {
  let storeId;
  let registerId;
  const ids = {};

  await step(t, 'a day of sales: three tickets for 34,000, one of them to a customer', async () => {
    const me = await apiAs(page, servers, 'GET', '/api/auth/me');
    storeId = me.store_id;
    for (const [key, sku, name, price] of [['coffee', 'CAF-1', 'Café molido 250 g', '7500'], ['bread', 'PAN-1', 'Pan tajado', '4000'], ['oil', 'ACE-1', 'Aceite 1 L', '12000']]) {
      ids[key] = (await apiAs(page, servers, 'POST', '/api/products/with-price', { sku, name, price, store_id: storeId, currency: 'COP' })).id;
      await apiAs(page, servers, 'POST', '/api/inventory/adjust',
        { product_id: ids[key], store_id: storeId, quantity: '20', movement_type: 'entry', reason: 'Inventario inicial' });
    }
    const customer = await apiAs(page, servers, 'POST', '/api/customers', { store_id: storeId, full_name: 'Luisa Ferrer', document_number: '52123456', phone: '3105550000' });
    registerId = (await apiAs(page, servers, 'POST', '/api/cash/open', { store_id: storeId, user_id: me.id, opening_amount: '50000' })).id;
    const sell = (items, extra = {}) => apiAs(page, servers, 'POST', '/api/sales', {
      store_id: storeId, user_id: me.id, cash_register_id: registerId, payment_method: 'cash', cash_received: '50000', items, ...extra,
    });
    await sell([{ product_id: ids.coffee, quantity: '2', unit_price: '7500' }]);
    await sell([{ product_id: ids.coffee, quantity: '1', unit_price: '7500' }, { product_id: ids.bread, quantity: '1', unit_price: '4000' }],
      { customer_id: customer.id });
    await sell([{ product_id: ids.coffee, quantity: '1', unit_price: '7500' }]);
    // 15,000 + 11,500 + 7,500.
    const answer = await apiAs(page, servers, 'GET', `/api/business/dashboard?store_id=${storeId}&period=daily`);
    assert.equal(String(answer.summary.income), '34000');
  });

  await step(t, 'the dashboard shows the day: total, tickets, one bar, the best seller and the untouched oil', async () => {
    await nav('Tablero').click();
    await page.getByRole('heading', { name: 'Tablero' }).waitFor();
    await page.getByTestId('figure-income').filter({ hasText: 'COP 34,000' }).waitFor();
    const figures = page.getByTestId('figures');
    assert.match(await figures.textContent(), /Tickets3/);
    assert.match(await figures.textContent(), /Ticket promedioCOP 11,333/);
    const bars = page.getByTestId('sales-chart').locator('g.bar');
    assert.equal(await bars.count(), 1);
    assert.match(await bars.first().locator('title').textContent(), /: COP 34,000 en 3 tickets$/);
    // The only bar is the largest: full height.
    assert.equal(await bars.first().locator('rect').getAttribute('height'), '160');
    const top = page.getByTestId('top-products').locator('tbody tr');
    assert.match(await top.first().textContent(), /^Café molido 250 g4COP 30,000$/);
    // The oil has stock and has never sold; the coffee and the bread sold today.
    const stagnant = page.getByTestId('stagnant-products').locator('tbody tr');
    assert.deepEqual(await stagnant.allTextContents(), ['Aceite 1 L20Nunca se ha vendido']);
    await page.getByTestId('best-moment').filter({ hasText: /Mejor hora: \d{2}:00/ }).waitFor();
    await shot(page, '1024x600-dashboard');
    await page.mouse.wheel(0, 600);
    await shot(page, '1024x600-dashboard-lists');
  });

  await step(t, 'choosing the register and a period asks the server with them', async () => {
    const asked = page.waitForRequest((r) => r.url().includes('/api/business/dashboard') && r.url().includes(`cash_register_id=${registerId}`)
      && r.url().includes('period=7days'));
    await page.getByLabel('Periodo', { exact: true }).selectOption('7days');
    await page.getByLabel('Caja', { exact: true }).selectOption(String(registerId));
    await asked;
    await page.getByTestId('figure-income').filter({ hasText: 'COP 34,000' }).waitFor();
  });

  await step(t, "the accountant's CSV and the PDF report download", async () => {
    const [csv] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: 'Descargar CSV contable' }).click()]);
    assert.equal(csv.suggestedFilename(), 'reporte-contable-tikro.csv');
    const lines = readFileSync(await csv.path(), 'utf8').split('\r\n');
    assert.equal(lines[0], 'fecha,tipo,concepto,valor');
    assert.equal(lines.filter((l) => l.includes(',ingreso,')).length, 3);

    await page.getByLabel('Periodo del informe PDF').selectOption('monthly');
    const [pdf] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: 'Descargar informe PDF' }).click()]);
    assert.equal(pdf.suggestedFilename(), 'reporte-monthly-tikro-brio.pdf');
    assert.equal(readFileSync(await pdf.path()).subarray(0, 5).toString('latin1'), '%PDF-');
  });

  await step(t, 'the customers tab shows what the customer spent; the audit view filters by text', async () => {
    await page.getByRole('tab', { name: 'Clientes' }).click();
    const row = page.getByTestId('customers-analysis').locator('tbody tr').filter({ hasText: 'Luisa Ferrer' });
    assert.match(await row.textContent(), /Luisa FerrerCOP 11,500COP 0Al día/);
    await shot(page, '1024x600-dashboard-customers');

    await page.getByRole('tab', { name: 'Auditoría' }).click();
    const rows = page.getByTestId('audit').locator('tbody tr');
    await rows.first().waitFor();
    const before = await rows.count();
    await page.getByLabel('Buscar').fill('zzz-nada');
    await page.getByText('Ningún registro coincide con los filtros.').waitFor();
    await page.getByLabel('Buscar').fill('');
    assert.equal(await rows.count(), before);
    await shot(page, '1024x600-dashboard-audit');
  });

  await step(t, 'at 360 px wide the figures stack and the chart still fits', async () => {
    await page.setViewportSize({ width: 360, height: 740 });
    await page.getByRole('tab', { name: 'Resumen' }).click();
    await page.getByTestId('figure-income').filter({ hasText: 'COP 34,000' }).waitFor();
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    assert.ok(overflow <= 0, `the page is ${overflow} px wider than the window`);
    await shot(page, '360-dashboard');
    await page.getByTestId('sales-chart').scrollIntoViewIfNeeded();
    await shot(page, '360-dashboard-chart');
  });

  await step(t, 'an operator has no Tablero: not in the menu, and its address opens the counter', async () => {
    await apiAs(page, servers, 'POST', '/api/personnel/users', {
      full_name: 'Iván Rojas', username: 'ivan.caja', email: null, phone: null, password: 'clave-caja-12', role: 'operator', pin: '4826',
    });
    await page.setViewportSize({ width: 1024, height: 600 });
    await page.getByRole('button', { name: 'Cerrar sesión' }).click();
    await page.getByLabel('Usuario o correo').fill('ivan.caja');
    await page.getByLabel('Contraseña o PIN').fill('4826');
    await page.getByRole('button', { name: 'Entrar' }).click();
    await nav('Venta').waitFor();
    assert.equal(await page.getByRole('navigation', { name: 'Secciones' }).getByText('Tablero').count(), 0);
    await page.evaluate(() => { location.hash = '#/tablero'; });
    await page.getByRole('heading', { name: 'Tablero' }).waitFor({ state: 'detached', timeout: 1000 }).catch(() => {});
    assert.equal(await page.getByRole('heading', { name: 'Tablero' }).count(), 0);
    assert.equal(await nav('Venta').getAttribute('aria-current'), 'page');
  });

  assert.deepEqual(serverErrors, []);
});
