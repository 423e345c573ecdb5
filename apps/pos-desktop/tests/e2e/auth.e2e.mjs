// Set-up → registration → sign-in with the administrator's second step →
// sign-out, against the real servers; refusals are shown in Spanish.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { Servers, getJson, launchBrowser, shot, signIn, totp, waitFor } from './harness.mjs';

const ADMIN = { full_name: 'Marta Ruiz', username: 'marta.admin', password: 'clave-segura-1' };
let servers;
let browser;
let page;

before(async () => {
  servers = new Servers();
  await servers.start();
  browser = await launchBrowser(servers.root);
  page = await browser.newPage();
});

after(async () => {
  await browser?.close();
  await servers?.stop();
});

test('a fresh store is set up, its administrator signs in with the second step and signs out', async (t) => {
  let secret;

  await t.test('the set-up screen shows the cloud check and the registration form', async () => {
    await page.goto(servers.appUrl);
    await page.getByRole('heading', { name: 'Administrador de la tienda' }).waitFor();
    // The cloud is unreachable in the test: the screen says so and lets the person go on.
    await page.getByText('Sin conexión con la nube: no se pudo contactar el servicio en la nube.', { exact: false }).waitFor({ timeout: 30000 });
    await shot(page, '01-setup');
  });

  await t.test('a password the API refuses is explained beside its field, in Spanish', async () => {
    await page.getByLabel('Nombre completo').fill(ADMIN.full_name);
    await page.getByLabel('Usuario', { exact: true }).fill(ADMIN.username);
    await page.getByLabel('Contraseña', { exact: true }).fill('corta');
    await page.getByLabel('Repite la contraseña').fill('corta');
    await page.getByRole('button', { name: 'Registrar administrador' }).click();
    const message = page.locator('#field-password-error');
    await message.waitFor();
    assert.equal(await message.textContent(), 'Debe tener al menos 8 caracteres.');
    await shot(page, '02-setup-refusal');
  });

  await t.test('registration shows the security code and its QR code once', async () => {
    await page.getByLabel('Contraseña', { exact: true }).fill(ADMIN.password);
    await page.getByLabel('Repite la contraseña').fill(ADMIN.password);
    assert.equal(await page.getByLabel(/Pedir el código de TIKRO Pulso/).isChecked(), true);
    await page.getByRole('button', { name: 'Registrar administrador' }).click();
    const code = page.getByTestId('security-code');
    await code.waitFor();
    secret = (await code.textContent()).trim();
    assert.match(secret, /^[A-Z2-7]{32}$/);
    assert.equal(await page.getByRole('img', { name: 'Código QR para TIKRO Pulso' }).evaluate((img) => img.naturalWidth > 0), true);
    await shot(page, '03-setup-registered');
  });

  await t.test('after the switch to the POS server the sign-in screen appears', async () => {
    await page.getByRole('button', { name: 'Ya lo guardé, continuar' }).click();
    await page.getByRole('heading', { name: 'Iniciar sesión' }).waitFor({ timeout: 30000 });
    const h = await getJson(`${servers.posUrl}/health`);
    assert.equal(h.body.contract, 'tikro-brio-pos-2026-06-products-v2');
    await shot(page, '04-signin');
  });

  await t.test('a wrong password is refused in Spanish', async () => {
    await page.getByLabel('Usuario o correo').fill(ADMIN.username);
    await page.getByLabel('Contraseña o PIN').fill('no-es-la-clave');
    await page.getByRole('button', { name: 'Entrar' }).click();
    await page.getByRole('alert').filter({ hasText: 'Usuario o contraseña incorrectos.' }).waitFor();
    await shot(page, '05-signin-refusal');
  });

  await t.test('after repeated failures the throttle\'s wait counts down and blocks the button', async () => {
    await page.getByLabel('Usuario o correo').fill('intruso');
    const enter = page.getByRole('button', { name: 'Entrar' });
    for (let i = 0; i < 6; i++) {
      await page.getByLabel('Contraseña o PIN').fill(`clave-${i}`);
      await enter.click();
      await page.getByRole('alert').waitFor();
      if (await page.getByText(/Demasiados intentos/).count()) break;
    }
    const countdown = page.locator('.countdown');
    await countdown.waitFor();
    assert.match(await countdown.textContent(), /^Demasiados intentos\. Espera \d+ segundos\.$/);
    assert.equal(await enter.isDisabled(), true);
    await shot(page, '05b-signin-throttled');
    // The wait belongs to that user name only.
    await page.getByLabel('Usuario o correo').fill(ADMIN.username);
    assert.equal(await countdown.count(), 0);
  });

  await t.test('a wrong second-step code is refused, the current one signs in', async () => {
    await page.getByLabel('Contraseña o PIN').fill(ADMIN.password);
    await page.getByRole('button', { name: 'Entrar' }).click();
    await page.getByRole('heading', { name: 'Verificación en dos pasos' }).waitFor();
    const good = totp(secret);
    const wrong = String((Number(good) + 5_000_000) % 100_000_000).padStart(8, '0');
    await page.getByLabel('Código de 8 dígitos').fill(wrong);
    await page.getByRole('button', { name: 'Verificar' }).click();
    await page.getByRole('alert').filter({ hasText: 'El código de 8 dígitos no es válido o ya expiró.' }).waitFor();
    await shot(page, '06-second-step');
    await page.getByLabel('Código de 8 dígitos').fill(totp(secret));
    await page.getByRole('button', { name: 'Verificar' }).click();
    await page.getByRole('navigation', { name: 'Secciones' }).waitFor();
    await page.getByText(ADMIN.full_name).waitFor();
    await shot(page, '07-counter');
  });

  await t.test('every main screen renders, from a 1024 × 600 counter to a phone', async () => {
    const nav = page.getByRole('navigation', { name: 'Secciones' });
    for (const [name, file] of [['Caja', '08-register'], ['Catálogo y stock', '09-catalogue'], ['Clientes', '10-customers'],
      ['Personal', '11-staff'], ['Ajustes', '12-settings']]) {
      await nav.getByRole('link', { name }).click();
      await page.getByRole('heading', { level: 1, name: name === 'Catálogo y stock' ? name : new RegExp(name) }).waitFor();
      await shot(page, file);
    }
    // Settings come from the API that exists today: the defaults of a fresh store.
    assert.equal(await page.getByRole('combobox', { name: 'Moneda' }).inputValue(), 'COP');
    assert.equal(await page.getByLabel('Mensaje final').inputValue(), 'Gracias por su compra.');
    await nav.getByRole('link', { name: 'Venta' }).click();
    await page.setViewportSize({ width: 1024, height: 600 });
    await shot(page, '13-counter-1024x600');
    await page.setViewportSize({ width: 360, height: 740 });
    await shot(page, '14-counter-phone');
    await page.setViewportSize({ width: 1280, height: 800 });
  });

  await t.test('a refused token sends the screens back to sign-in', async () => {
    await page.evaluate(() => {
      const s = JSON.parse(sessionStorage.getItem('tikro.session'));
      s.token = 'not-a-token';
      sessionStorage.setItem('tikro.session', JSON.stringify(s));
    });
    await page.reload();
    // The counter loads its data with the bad token; the 401 ends the session.
    await page.getByRole('heading', { name: 'Iniciar sesión' }).waitFor();
    await waitFor(async () => (await page.evaluate(() => sessionStorage.getItem('tikro.session'))) === null, { what: 'the session to end' });
  });

  await t.test('sign-out returns to sign-in', async () => {
    await signIn(page, ADMIN, secret);
    await page.getByRole('button', { name: 'Cerrar sesión' }).click();
    await page.getByRole('heading', { name: 'Iniciar sesión' }).waitFor();
    assert.equal(await page.evaluate(() => sessionStorage.getItem('tikro.session')), null);
  });
});
