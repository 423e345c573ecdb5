// The business registers through the screens, against the real servers at
// 1024 × 600: a supplier with a scheduled visit (a visit in the past is
// refused and what was typed stays), a monthly expense paid with the next
// month's left pending, a pending expense paid from the tasks, a payable
// paid in two instalments (an instalment over the balance is refused and
// kept), the month's goal, a loss, a reminder done from the tasks, and the
// profile with the automatic discount. Screenshots at 1024 × 600 and 360 px.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { apiAs, collectServerErrors, navLink, shot, signedInCounter, stepper } from './harness.mjs';

const ADMIN = { full_name: 'Rosa Elvira Díaz', username: 'rosa.admin', password: 'clave-segura-8' };
let day;
let servers;
let page;
let serverErrors = [];
let storeId;

before(async () => {
  day = await signedInCounter(ADMIN, { viewport: { width: 1024, height: 600 } });
  ({ servers, page } = day);
  serverErrors = collectServerErrors(page);
  storeId = (await apiAs(page, servers, 'GET', '/api/auth/me')).store_id;
});

after(async () => { await day?.stop(); });

const step = stepper(() => page, 'business-failed-step');
const nav = (name) => navLink(page, name);
const tab = (name) => page.getByRole('tablist', { name: 'Secciones del negocio' }).getByRole('tab', { name });
const pad = (n) => String(n).padStart(2, '0');
const dateText = (d) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
const shown = (d) => `${pad(d.getDate())}/${pad(d.getMonth() + 1)}/${d.getFullYear()}`;
const daysFromNow = (n) => { const d = new Date(); d.setDate(d.getDate() + n); return d; };
const get = (path) => apiAs(page, servers, 'GET', `${path}${path.includes('?') ? '&' : '?'}store_id=${storeId}`);

test('a supplier, its visit, expenses, a payable, the goal, a loss, a reminder and the profile', async (t) => {
  await step(t, 'a supplier is added with F3 and a visit is scheduled; one in the past is refused', async () => {
    await nav('Negocio').click();
    await tab('Proveedores y visitas').click();
    await page.getByText('Aún no hay proveedores.', { exact: false }).waitFor();
    await page.keyboard.press('F3');
    const dialog = page.getByRole('dialog', { name: 'Nuevo proveedor' });
    await dialog.getByLabel('Nombre del proveedor').fill('Distribuidora Andina');
    await dialog.getByLabel('Persona de contacto').fill('Carlos Pérez');
    await dialog.getByLabel('Teléfono').fill('3104567890');
    await dialog.getByRole('button', { name: 'Guardar proveedor' }).click();
    await page.getByRole('status').filter({ hasText: 'Proveedor Distribuidora Andina creado.' }).waitFor();
    const suppliers = page.getByRole('table', { name: 'Proveedores' });
    await suppliers.getByRole('cell', { name: 'Carlos Pérez' }).waitFor();

    await page.getByRole('button', { name: 'Programar visita de Distribuidora Andina' }).click();
    const visit = page.getByRole('dialog', { name: 'Programar visita de Distribuidora Andina' });
    await visit.getByLabel('Fecha y hora').fill(`${dateText(daysFromNow(-1))}T10:00`);
    await visit.getByLabel('Notas (qué trae, qué pedir)').fill('Trae gaseosas y pide el pedido del mes');
    await visit.getByRole('button', { name: 'Programar visita' }).click();
    await visit.getByRole('alert').filter({ hasText: 'La visita debe programarse en una fecha y hora futuras.' }).waitFor();
    assert.equal(await visit.getByLabel('Notas (qué trae, qué pedir)').inputValue(), 'Trae gaseosas y pide el pedido del mes');
    const tomorrow = daysFromNow(1);
    await visit.getByLabel('Fecha y hora').fill(`${dateText(tomorrow)}T10:30`);
    await visit.getByRole('button', { name: 'Programar visita' }).click();
    await page.getByRole('status').filter({ hasText: `programada para el ${shown(tomorrow)} 10:30` }).waitFor();
    const visits = page.getByRole('table', { name: 'Visitas programadas' });
    await visits.getByRole('row', { name: new RegExp(`${shown(tomorrow)} 10:30 Distribuidora Andina Trae gaseosas`) }).waitFor();
    const stored = await get('/api/business/supplier-visits');
    assert.equal(stored.length, 1);
    assert.equal(stored[0].visit_at.slice(0, 16), `${dateText(tomorrow)}T10:30`);
    await shot(page, '1024x600-business-suppliers');
  });

  await step(t, 'a monthly rent paid today leaves next month\'s pending; a pending bill due today is a task', async () => {
    await tab('Gastos').click();
    await page.getByText('Aún no hay gastos registrados.').waitFor();
    await page.keyboard.press('F3');
    let dialog = page.getByRole('dialog', { name: 'Nuevo gasto' });
    await dialog.getByLabel('Concepto').fill('Arriendo del local');
    await dialog.getByLabel('Categoría').fill('Arriendo');
    await dialog.getByLabel('Valor (COP)').fill('1.500.000');
    await dialog.getByLabel('Proveedor (opcional)').selectOption({ label: 'Distribuidora Andina' });
    await dialog.getByLabel('Se repite cada mes').check();
    await dialog.getByRole('button', { name: 'Registrar gasto' }).click();
    await page.getByRole('status').filter({ hasText: 'Gasto "Arriendo del local" de COP 1,500,000 registrado.' }).waitFor();

    await page.keyboard.press('F3');
    dialog = page.getByRole('dialog', { name: 'Nuevo gasto' });
    await dialog.getByLabel('Concepto').fill('Energía eléctrica');
    await dialog.getByLabel('Categoría').fill('Servicios públicos');
    await dialog.getByLabel('Valor (COP)').fill('');
    await dialog.getByRole('button', { name: 'Registrar gasto' }).click();
    await dialog.getByRole('alert').filter({ hasText: 'Escribe el valor del gasto' }).waitFor();
    assert.equal(await dialog.getByLabel('Concepto').inputValue(), 'Energía eléctrica');
    await dialog.getByLabel('Valor (COP)').fill('230.500');
    await dialog.getByLabel('Estado').selectOption('pendiente');
    await dialog.getByRole('button', { name: 'Registrar gasto' }).click();
    await page.getByRole('status').filter({ hasText: 'Gasto "Energía eléctrica" de COP 230,500 registrado.' }).waitFor();

    const expenses = await get('/api/business/expenses');
    const rent = expenses.filter((x) => x.concept === 'Arriendo del local');
    assert.deepEqual(rent.map((x) => x.status).sort(), ['pagado', 'pendiente']);
    assert.ok(rent.every((x) => Number(x.amount) === 1500000 && x.repeat_monthly));
    assert.equal(rent.find((x) => x.status === 'pagado').supplier_id, (await get('/api/business/suppliers'))[0].id);
    const table = page.getByRole('table', { name: 'Gastos' });
    await table.getByRole('row', { name: /Energía eléctrica.*COP 230,500.*Pendiente/ }).waitFor();
    await shot(page, '1024x600-business-expenses');

    await tab('Tareas').click();
    const tasks = page.getByRole('table', { name: 'Gastos por pagar' });
    await tasks.getByRole('button', { name: 'Pagar Energía eléctrica' }).click();
    await page.getByRole('status').filter({ hasText: 'Gasto "Energía eléctrica" pagado.' }).waitFor();
    await tasks.getByRole('button', { name: 'Pagar Energía eléctrica' }).waitFor({ state: 'detached' });
    const paid = (await get('/api/business/expenses')).find((x) => x.concept === 'Energía eléctrica');
    assert.equal(paid.status, 'pagado');
    assert.ok(paid.paid_at);
  });

  await step(t, 'a payable is paid in two instalments; one over the balance is refused and kept', async () => {
    await tab('Cuentas por pagar').click();
    await page.getByText('No hay cuentas por pagar.').waitFor();
    await page.keyboard.press('F3');
    const dialog = page.getByRole('dialog', { name: 'Nueva cuenta por pagar' });
    await dialog.getByLabel('Concepto').fill('Pedido de gaseosas');
    await dialog.getByLabel('Valor (COP)').fill('500.000');
    await dialog.getByLabel('Vence (opcional)').fill(dateText(daysFromNow(15)));
    await dialog.getByRole('button', { name: 'Registrar cuenta' }).click();
    await page.getByRole('status').filter({ hasText: 'Cuenta "Pedido de gaseosas" de COP 500,000 registrada.' }).waitFor();
    const payable = (await get('/api/business/payables'))[0];

    const pay = async (amount) => {
      await page.getByRole('button', { name: 'Abonar a Pedido de gaseosas de Distribuidora Andina' }).click();
      const form = page.getByRole('dialog', { name: 'Abonar a Pedido de gaseosas' });
      await form.getByLabel('Valor del abono (COP)').fill(amount);
      await form.getByRole('button', { name: 'Registrar abono' }).click();
      return form;
    };
    await pay('200.000');
    await page.getByRole('status').filter({ hasText: 'Abono registrado. Queda un saldo de COP 300,000.' }).waitFor();
    await page.getByTestId(`pending-${payable.id}`).filter({ hasText: 'COP 300,000' }).waitFor();

    const over = await pay('300.001');
    await over.getByRole('alert').filter({ hasText: 'El abono supera el saldo pendiente.' }).waitFor();
    assert.equal(await over.getByLabel('Valor del abono (COP)').inputValue(), '300.001');
    await over.getByLabel('Valor del abono (COP)').fill('300.000');
    await over.getByRole('button', { name: 'Registrar abono' }).click();
    await page.getByRole('status').filter({ hasText: 'Cuenta "Pedido de gaseosas" pagada por completo.' }).waitFor();
    await page.getByRole('table', { name: 'Cuentas por pagar' }).getByRole('row', { name: /Pedido de gaseosas.*Pagada/ }).waitFor();
    const [settled] = await get('/api/business/payables');
    assert.equal(settled.status, 'pagada');
    assert.equal(Number(settled.pending_amount), 0);
    assert.equal(Number(settled.paid_amount), 500000);
    await shot(page, '1024x600-business-payables');
  });

  await step(t, 'the month\'s goal is saved and shown with its progress; a loss is recorded', async () => {
    await tab('Meta y pérdidas').click();
    const goal = page.getByRole('form', { name: 'Meta de ventas' });
    await goal.getByText('Este mes no tiene meta todavía.').waitFor({ timeout: 30000 });
    await goal.getByLabel('Meta (COP)').fill('5.000.000');
    await goal.getByRole('button', { name: 'Guardar meta' }).click();
    const month = dateText(new Date()).slice(0, 7);
    await goal.getByRole('status').filter({ hasText: `Meta de ${month} guardada: COP 5,000,000.` }).waitFor();
    await goal.getByTestId('goal-progress').filter({ hasText: 'de COP 5,000,000' }).waitFor({ timeout: 30000 });

    await page.keyboard.press('F3');
    const loss = page.getByRole('dialog', { name: 'Registrar pérdida' });
    await loss.getByLabel('Motivo').selectOption('Producto roto');
    await loss.getByLabel('Valor (COP)').fill('12.500');
    await loss.getByLabel('Notas').fill('Se cayó una caja de vasos');
    await loss.getByRole('button', { name: 'Registrar pérdida' }).click();
    await page.getByRole('status').filter({ hasText: 'Pérdida de COP 12,500 registrada (Producto roto).' }).waitFor();
    await page.getByRole('table', { name: 'Pérdidas' }).getByRole('row', { name: /Producto roto.*COP 12,500/ }).waitFor();
    const losses = await get('/api/business/losses');
    assert.equal(losses.length, 1);
    assert.equal(Number(losses[0].amount), 12500);
    await shot(page, '1024x600-business-goal-losses');
  });

  await step(t, 'a monthly reminder for tomorrow is a task; done, it moves one month', async () => {
    await tab('Recordatorios').click();
    await page.getByText('No hay recordatorios pendientes.').waitFor();
    await page.keyboard.press('F3');
    const dialog = page.getByRole('dialog', { name: 'Nuevo recordatorio' });
    await dialog.getByLabel('Título').fill('Pagar la DIAN');
    await dialog.getByLabel('Tipo').fill('Impuestos');
    const tomorrow = daysFromNow(1);
    await dialog.getByLabel('Fecha y hora').fill(`${dateText(tomorrow)}T09:00`);
    await dialog.getByLabel('Se repite cada mes').check();
    await dialog.getByRole('button', { name: 'Crear recordatorio' }).click();
    await page.getByRole('status').filter({ hasText: `Recordatorio "Pagar la DIAN" para el ${shown(tomorrow)} 09:00 creado.` }).waitFor();
    await shot(page, '1024x600-business-reminders');

    await tab('Tareas').click();
    const tasks = page.getByRole('table', { name: 'Recordatorios de los próximos días' });
    await tasks.getByRole('button', { name: 'Marcar cumplido Pagar la DIAN' }).waitFor();
    await shot(page, '1024x600-business-tasks');
    await tasks.getByRole('button', { name: 'Marcar cumplido Pagar la DIAN' }).click();
    await page.getByRole('status').filter({ hasText: '"Pagar la DIAN" cumplido; el próximo es el' }).waitFor();
    const [moved] = await get('/api/business/reminders');
    assert.equal(moved.status, 'pendiente');
    assert.notEqual(moved.due_at.slice(0, 10), dateText(tomorrow));
    assert.equal(moved.due_at.slice(11, 16), '09:00');
    await tasks.getByRole('button', { name: 'Marcar cumplido Pagar la DIAN' }).waitFor({ state: 'detached' });
  });

  await step(t, 'the profile is saved; a fixed discount above its minimum is refused, then saved', async () => {
    await tab('Perfil y descuento').click();
    const profile = page.getByRole('form', { name: 'Perfil del negocio' });
    await profile.getByLabel('Dirección').fill('Calle 10 # 4-21, Barrio Centro');
    await profile.getByLabel('Horario').fill('Lunes a sábado 7:00 a 21:00');
    await profile.getByRole('button', { name: 'Guardar perfil' }).click();
    await profile.getByRole('status').filter({ hasText: 'Perfil del negocio guardado.' }).waitFor();
    const saved = await get('/api/business/business-profile');
    assert.equal(saved.hours, 'Lunes a sábado 7:00 a 21:00');

    const rule = page.getByRole('form', { name: 'Descuento automático' });
    await rule.getByLabel('Venta desde (COP)').fill('50.000');
    await rule.getByLabel('Tipo de descuento').selectOption('value');
    await rule.getByLabel('Descuento (COP)').fill('60.000');
    await rule.getByRole('button', { name: 'Guardar descuento' }).click();
    await rule.getByRole('alert').filter({ hasText: 'El descuento no puede superar el tope de venta.' }).waitFor();
    assert.equal(await rule.getByLabel('Descuento (COP)').inputValue(), '60.000');
    await rule.getByLabel('Descuento (COP)').fill('5.000');
    await rule.getByRole('button', { name: 'Guardar descuento' }).click();
    await rule.getByRole('status').filter({ hasText: 'Descuento automático guardado.' }).waitFor();
    const stored = await get('/api/business/sale-discount-rule');
    assert.equal(stored.discount_type, 'value');
    assert.equal(Number(stored.minimum_total), 50000);
    assert.equal(Number(stored.discount_value), 5000);
    await shot(page, '1024x600-business-profile');
  });

  await step(t, 'the business screens at 360 px', async () => {
    await page.setViewportSize({ width: 360, height: 740 });
    for (const [name, file] of [['Tareas', 'tasks'], ['Proveedores y visitas', 'suppliers'], ['Gastos', 'expenses'],
      ['Cuentas por pagar', 'payables'], ['Meta y pérdidas', 'goal-losses'], ['Recordatorios', 'reminders'], ['Perfil y descuento', 'profile']]) {
      await tab(name).click();
      await page.waitForLoadState('networkidle');
      await shot(page, `360-business-${file}`);
    }
    // Nothing wider than the screen but the tables' own scrolling.
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth);
    assert.ok(overflow <= 360, `the page is ${overflow} px wide`);
    await tab('Cuentas por pagar').click();
    await page.getByRole('table', { name: 'Cuentas por pagar' }).getByText('Pedido de gaseosas').waitFor();
    await page.keyboard.press('F3');
    await page.getByRole('dialog', { name: 'Nueva cuenta por pagar' }).waitFor();
    await shot(page, '360-business-payable-dialog');
    await page.keyboard.press('Escape');
    await page.setViewportSize({ width: 1024, height: 600 });
  });

  await step(t, 'no request was answered with a server error', async () => {
    assert.deepEqual(serverErrors, []);
  });
});
