// This computer through the screens, against the real servers: the phone's
// pairing QR (decoded with zbarimg, it is the app link with the payload the
// API gave), the local status, a support request that the desk first fails
// and then takes (nothing typed is lost), the cloud test, and the backup
// card reading the store's last backup with its size. The maker's cloud is a
// small HTTP server of this test. Screenshots at 1024 × 600 and 360 px.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { apiAs, collectServerErrors, navLink, shot, signedInCounter, stepper } from './harness.mjs';

const ADMIN = { full_name: 'Marta Lucía Rojas', username: 'marta.admin', password: 'clave-segura-8' };
let day;
let servers;
let page;
let serverErrors = [];

// The cloud: health, backup upload and the support desk; `deskStatus` says
// how the desk answers the next form.
const cloud = { requests: [], deskStatus: 302, server: null, url: '' };

before(async () => {
  cloud.server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const body = Buffer.concat(chunks);
      cloud.requests.push({ method: req.method, url: req.url, body });
      if (req.url.startsWith('/soporte-tiendas.php')) {
        res.writeHead(cloud.deskStatus, cloud.deskStatus === 302 ? { Location: '/soporte-gracias.php' } : {});
        res.end(cloud.deskStatus === 302 ? '' : 'error');
      } else if (req.url.startsWith('/api/tikro/backups/upload.php')) {
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify({ ok: true, file_name: 'nube-respaldo.tikrobackup' }));
      } else if (req.url.startsWith('/api/tikro/health.php')) {
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify({ ok: true, message: 'Nimbra en linea' }));
      } else {
        res.writeHead(404, { 'Content-Type': 'application/json' });
        res.end('{"detail":"not_found"}');
      }
    });
  });
  await new Promise((r) => cloud.server.listen(0, '127.0.0.1', r));
  cloud.url = `http://127.0.0.1:${cloud.server.address().port}`;
  day = await signedInCounter(ADMIN, { viewport: { width: 1024, height: 600 } });
  ({ servers, page } = day);
  serverErrors = collectServerErrors(page);
});

after(async () => {
  await day?.stop();
  await new Promise((r) => cloud.server?.close(r) ?? r());
});

const step = stepper(() => page, 'system-failed-step');
const nav = (name) => navLink(page, name);

/** The form fields the desk received in its last request. */
function lastDeskForm() {
  const sent = cloud.requests.filter((r) => r.url.startsWith('/soporte-tiendas.php')).at(-1);
  return sent ? new URLSearchParams(sent.body.toString('utf8')) : null;
}

test('pairing, local status, support and the last backup', async (t) => {
  await step(t, 'the pairing QR decodes to the app link with the payload the API answered', async () => {
    await nav('Sistema y soporte').click();
    const card = page.getByRole('region', { name: 'Teléfono vinculado' });
    await card.getByTestId('pairing-state').filter({ hasText: 'Ningún teléfono vinculado' }).waitFor();
    const answered = page.waitForResponse((r) => r.url().includes('/api/system/mobile-pairing') && r.request().method() === 'POST');
    await card.getByRole('button', { name: 'Generar QR de vinculación' }).click();
    const offer = await (await answered).json();
    const qr = card.getByTestId('pairing-qr');
    await qr.waitFor();
    // Large enough to scan from the counter's screen.
    const box = await qr.boundingBox();
    assert.ok(box.width >= 200 && box.height >= 200, `QR shown at ${box.width}×${box.height}`);
    const src = await qr.getAttribute('src');
    assert.match(src, /^data:image\/png;base64,/);
    const file = path.join(servers.root, 'pairing-qr.png');
    writeFileSync(file, Buffer.from(src.replace(/^data:image\/png;base64,/, ''), 'base64'));
    const decoded = execFileSync('zbarimg', ['--raw', '-q', file], { encoding: 'utf8' }).trim();
    assert.equal(decoded, offer.app_url);
    const data = new URL(decoded).searchParams.get('data');
    const payload = JSON.parse(Buffer.from(data, 'base64url').toString('utf8'));
    assert.deepEqual(payload, offer.payload);
    assert.equal(payload.type, 'tikro-brio-mobile-pairing');
    assert.equal(payload.cash_register, 'Tikro Sendo');
    await card.getByText('QR en espera de TIKRO Pulso').waitFor();
    await qr.scrollIntoViewIfNeeded();
    await shot(page, '1024x600-system-pairing');
  });

  await step(t, 'hiding the QR, the phone counts as linked; a new QR asks first', async () => {
    const card = page.getByRole('region', { name: 'Teléfono vinculado' });
    await card.getByRole('button', { name: 'Ocultar QR' }).click();
    await card.getByText('Hay un teléfono vinculado').waitFor();
    await card.getByRole('button', { name: 'Vincular otro teléfono' }).click();
    await card.getByText(/el teléfono vinculado ahora se desconecta/).waitFor();
    await card.getByRole('button', { name: 'Cancelar' }).click();
    await card.getByRole('button', { name: 'Vincular otro teléfono' }).waitFor();
  });

  await step(t, 'the local status names this computer, its version and its printer', async () => {
    const status = await apiAs(page, servers, 'GET', '/api/system/local-status');
    const card = page.getByRole('region', { name: 'Estado del equipo' });
    const facts = card.getByTestId('local-status');
    await facts.waitFor({ timeout: 20000 });
    const text = await facts.textContent();
    assert.ok(text.includes(status.version), text);
    assert.ok(text.includes(status.device_name), text);
    assert.ok(text.includes(status.printer_status), text);
    assert.ok(text.includes('Local en este equipo'), text);
  });

  await step(t, 'a support request the desk fails keeps what was typed; sent again it arrives', async () => {
    const me = await apiAs(page, servers, 'GET', '/api/auth/me');
    await apiAs(page, servers, 'PUT', '/api/setup/nimbra-api', { nimbra_api_url: cloud.url });
    const form = page.getByRole('form', { name: 'Solicitud de soporte' });
    await form.getByLabel('Tema').selectOption('Base de datos local');
    await form.getByLabel('Qué pasa').fill('No abre');
    await form.getByRole('button', { name: 'Enviar solicitud' }).click();
    await form.getByRole('alert').filter({ hasText: 'al menos 12 caracteres' }).first().waitFor();
    const description = 'La caja se cierra sola al abrir la base de datos esta mañana.';
    await form.getByLabel('Qué pasa').fill(description);
    await form.getByRole('button', { name: 'Enviar solicitud' }).click();
    await form.getByRole('alert').filter({ hasText: 'Acepta el tratamiento de datos' }).waitFor();
    await form.getByLabel('Acepto el tratamiento de mis datos para atender la solicitud').check();
    cloud.deskStatus = 500;
    await form.getByRole('button', { name: 'Enviar solicitud' }).click();
    await form.getByRole('alert').filter({ hasText: 'Soporte no recibió la solicitud' }).waitFor({ timeout: 30000 });
    assert.equal(await form.getByLabel('Qué pasa').inputValue(), description);
    // Leaving the screen keeps the draft too.
    await nav('Venta').click();
    await nav('Sistema y soporte').click();
    assert.equal(await form.getByLabel('Qué pasa').inputValue(), description);
    cloud.deskStatus = 302;
    await form.getByRole('button', { name: 'Enviar solicitud' }).click();
    await form.getByRole('status').filter({ hasText: 'Solicitud enviada a soporte' }).waitFor({ timeout: 30000 });
    assert.equal(await form.getByLabel('Qué pasa').inputValue(), '');
    const sent = lastDeskForm();
    assert.equal(sent.get('tipo'), 'Error del sistema');
    assert.equal(sent.get('nombre'), me.full_name);
    assert.equal(sent.get('tratamiento_datos'), '1');
    assert.ok(sent.get('descripcion').startsWith(description), sent.get('descripcion'));
    assert.ok(sent.get('descripcion').includes('Pantalla: Sistema y soporte'), sent.get('descripcion'));
    await form.scrollIntoViewIfNeeded();
    await shot(page, '1024x600-system-support');
  });

  await step(t, 'the cloud test answers in Spanish', async () => {
    const card = page.getByRole('region', { name: 'Acciones del sistema' });
    await card.getByRole('button', { name: 'Probar conexión' }).click();
    await card.getByRole('status').filter({ hasText: 'Conexión con la nube correcta' }).waitFor({ timeout: 30000 });
  });

  await step(t, 'the backup card shows the store\'s last backup with its size, from the server', async () => {
    await nav('Ajustes').click();
    const backup = page.getByRole('region', { name: 'Respaldo' });
    await backup.getByText('Todavía no se ha hecho un respaldo de esta tienda.').waitFor();
    await backup.getByRole('button', { name: 'Hacer respaldo ahora' }).click();
    const last = backup.getByTestId('last-backup');
    await last.getByText('Correcto').waitFor({ timeout: 120000 });
    const recorded = await apiAs(page, servers, 'GET', '/api/system/last-backup');
    assert.equal(recorded.ok, true);
    assert.ok(recorded.size_bytes > 0);
    const text = await last.textContent();
    assert.ok(text.includes(recorded.file_name), text);
    assert.match(text, /Archivo de \d+(\.\d)? (B|KB|MB)/);
    assert.ok(text.includes('nube-respaldo.tikrobackup'), text);
    // Another browser tab (another counter) sees the same last backup.
    const other = await day.browser.newPage();
    await other.goto(`${servers.appUrl}#/ajustes`);
    await other.evaluate((session) => sessionStorage.setItem('tikro.session', session),
      await page.evaluate(() => sessionStorage.getItem('tikro.session')));
    await other.reload();
    await other.getByRole('region', { name: 'Respaldo' }).getByTestId('last-backup').getByText('Correcto').waitFor({ timeout: 20000 });
    await other.close();
    await backup.scrollIntoViewIfNeeded();
    await shot(page, '1024x600-settings-last-backup');
  });

  await step(t, 'the same screens at 360 px', async () => {
    await page.setViewportSize({ width: 360, height: 740 });
    await page.getByRole('region', { name: 'Respaldo' }).scrollIntoViewIfNeeded();
    await shot(page, '360-settings-last-backup');
    await nav('Sistema y soporte').click();
    const card = page.getByRole('region', { name: 'Teléfono vinculado' });
    await card.getByRole('button', { name: 'Vincular otro teléfono' }).click();
    await card.getByRole('button', { name: 'Sí, generar QR nuevo' }).click();
    const qr = card.getByTestId('pairing-qr');
    await qr.waitFor();
    const box = await qr.boundingBox();
    assert.ok(box.width >= 200 && box.x >= 0 && box.x + box.width <= 360, `QR at ${box.x}+${box.width} on a 360 px screen`);
    await qr.scrollIntoViewIfNeeded();
    await shot(page, '360-system-pairing');
    await page.getByRole('region', { name: 'Estado del equipo' }).scrollIntoViewIfNeeded();
    await shot(page, '360-system-status');
    await page.getByRole('form', { name: 'Solicitud de soporte' }).scrollIntoViewIfNeeded();
    await shot(page, '360-system-support');
    await page.setViewportSize({ width: 1024, height: 600 });
  });

  await step(t, 'no request was answered with a server error but the desk\'s one refusal', async () => {
    // The desk's failure made above is answered 502 "nimbra_support_rejected", once.
    const desk = serverErrors.filter((e) => e.startsWith('502 POST') && e.endsWith('/api/system/support-request'));
    assert.equal(desk.length, 1, serverErrors.join('\n'));
    assert.deepEqual(serverErrors.filter((e) => !desk.includes(e)), []);
  });
});
