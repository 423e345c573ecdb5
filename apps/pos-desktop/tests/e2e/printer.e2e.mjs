// The receipt printer from the screens, against a stand-in network printer
// on loopback that answers the paper query and keeps what it receives: the
// printer's settings and the test page, a sale that prints by itself, the
// counter's "Imprimir" (F8), and the reason shown when the printer is off.
// Screenshots at 1024 × 600 and 360 px.
import assert from 'node:assert/strict';
import net from 'node:net';
import { after, before, test } from 'node:test';
import { apiAs, navLink, shot, signedInCounter, stepper, waitFor } from './harness.mjs';

const ADMIN = { full_name: 'Marta Gil', username: 'marta.admin', password: 'clave-segura-5' };
let day;
let servers;
let page;

/** A printer on a loopback port: every connection's bytes after the paper query. */
function standInPrinter() {
  const jobs = [];
  const sockets = new Set();
  const server = net.createServer((socket) => {
    sockets.add(socket);
    let bytes = Buffer.alloc(0);
    socket.on('data', (chunk) => {
      bytes = Buffer.concat([bytes, chunk]);
      if (bytes.subarray(0, 3).equals(Buffer.from([0x10, 0x04, 0x04]))) {
        socket.write(Buffer.from([0x12]));  // paper present
        bytes = bytes.subarray(3);
      }
    });
    // A connection that sends nothing past the paper query is a status check, not a job.
    socket.on('end', () => { if (bytes.length > 0) jobs.push(bytes.toString('latin1')); socket.end(); });
    socket.on('close', () => sockets.delete(socket));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({
    port: server.address().port,
    jobs,
    stop: () => new Promise((r) => { for (const s of sockets) s.destroy(); if (server.listening) server.close(() => r()); else r(); }),
  })));
}

before(async () => {
  day = await signedInCounter(ADMIN, { viewport: { width: 1024, height: 600 } });
  ({ servers, page } = day);
});

let printer;
// A failed step must not leave the stand-in listening (the run would never end).
after(async () => { await printer?.stop(); await day?.stop(); });

const step = stepper(() => page, 'printer-failed-step');
const nav = (name) => navLink(page, name);

test('receipts print on the thermal printer', async (t) => {
  printer = await standInPrinter();
  let saleNumber;

  await step(t, 'the printer is set up in Ajustes and prints its test page', async () => {
    await nav('Ajustes').click();
    const card = page.getByRole('form', { name: 'Impresora' });
    await card.getByLabel('Tipo de impresora').selectOption('network');
    await card.getByLabel('Dirección IP o nombre').fill('127.0.0.1');
    await card.getByLabel('Puerto').fill(String(printer.port));
    await card.getByLabel('Imprimir después de cada venta').check();
    await card.getByRole('button', { name: 'Imprimir página de prueba' }).click();
    await card.getByText('Página de prueba impresa.').waitFor({ timeout: 20000 });
    assert.equal(printer.jobs.length, 1);
    assert.match(printer.jobs[0], /PAGINA DE PRUEBA/);
    const saved = await apiAs(page, servers, 'GET', '/api/system/printer');
    assert.equal(saved.kind, 'network');
    assert.equal(saved.port, printer.port);
    assert.equal(saved.print_after_sale, true);
    // Saved, the card asks the printer whether it answers.
    await card.getByTestId('printer-state').filter({ hasText: `Impresora de red 127.0.0.1:${printer.port}: responde.` }).waitFor();
    assert.equal(printer.jobs.length, 1, 'asking the state prints nothing');
    await card.scrollIntoViewIfNeeded();
    await shot(page, '1024x600-settings-printer');
  });

  await step(t, 'a sale prints by itself, and F8 prints it again', async () => {
    const storeId = (await apiAs(page, servers, 'GET', '/api/auth/me')).store_id;
    const productId = (await apiAs(page, servers, 'POST', '/api/products/with-price',
      { sku: 'ARP-1', name: 'Arepa de choclo', price: '4500', store_id: storeId, currency: 'COP' })).id;
    await apiAs(page, servers, 'POST', '/api/inventory/adjust',
      { product_id: productId, store_id: storeId, quantity: '5', movement_type: 'entry', reason: 'Inventario inicial' });
    await nav('Venta').click();
    await page.reload();
    await page.getByRole('button', { name: /Arepa de choclo/ }).click();
    await page.keyboard.press('F4');
    await page.keyboard.press('Alt+2');
    await page.getByRole('dialog', { name: 'Cobrar' }).getByRole('button', { name: /Confirmar venta/ }).click();
    const made = await page.getByText(/Venta TK-\d{8} registrada/).textContent({ timeout: 20000 });
    saleNumber = made.match(/TK-\d{8}/)[0];
    await waitFor(() => printer.jobs.length === 2, { timeoutMs: 5000, what: 'the receipt printed after the sale' });
    assert.ok(printer.jobs[1].includes(`No. ${saleNumber}`), 'the receipt carries the sale number');
    assert.ok(printer.jobs[1].includes('Arepa de choclo'));
    assert.ok(printer.jobs[1].endsWith('\x1bd\x04\x1dV\x01'), 'fed and cut');

    await page.keyboard.press('F8');
    await page.getByText(`Comprobante ${saleNumber} impreso.`).waitFor({ timeout: 20000 });
    assert.equal(printer.jobs.length, 3);
    assert.ok(printer.jobs[2].includes(`No. ${saleNumber}`));
    await shot(page, '1024x600-counter-printed');
  });

  await step(t, 'a printer that is off shows its reason on the counter', async () => {
    await printer.stop();
    await page.getByRole('button', { name: /^Imprimir/ }).click();
    await page.getByText(/no acepta la conexión/).waitFor({ timeout: 20000 });
    await shot(page, '1024x600-counter-printer-off');
  });

  await step(t, 'the same screens at 360 px', async () => {
    await page.setViewportSize({ width: 360, height: 740 });
    await shot(page, '360-counter-printer-off');
    await nav('Ajustes').click();
    const card = page.getByRole('form', { name: 'Impresora' });
    await card.getByLabel('Tipo de impresora').waitFor();
    // The printer is off now: the card says so.
    await card.getByTestId('printer-state').filter({ hasText: 'Sin respuesta' }).waitFor({ timeout: 20000 });
    await card.scrollIntoViewIfNeeded();
    await shot(page, '360-settings-printer');
    await page.setViewportSize({ width: 1024, height: 600 });
  });
});
