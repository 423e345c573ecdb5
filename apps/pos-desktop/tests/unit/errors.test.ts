import { describe, expect, it } from 'vitest';
import { errorText, fieldErrors } from '../../src/lib/errors';

describe('refusals in Spanish', () => {
  it.each([
    ['Invalid credentials', 'Usuario o contraseña incorrectos.'],
    ['insufficient_stock', 'No hay existencias suficientes.'],
    ['credit_admin_authorization_required', 'La venta a crédito necesita el código del administrador.'],
    ['cash_register_already_open', 'Ya hay una caja abierta en la tienda.'],
  ])('%s', (code, text) => expect(errorText(code)).toBe(text));

  it('passes the API\'s own Spanish sentences through', () => {
    const sentence = 'Resuelve o cancela los cobros Bold pendientes antes de cerrar caja.';
    expect(errorText(sentence)).toBe(sentence);
    expect(errorText('Demasiados intentos. Espera 30 segundos.')).toBe('Demasiados intentos. Espera 30 segundos.');
  });

  it('never shows an unknown English code as if it were a sentence', () => {
    expect(errorText('brand_new_code')).toBe('No se pudo completar la operación (brand_new_code).');
    expect(errorText('Something Broke', 500)).toBe(errorText('server'));
  });

  it('every code the API documents for the counter has its own text', () => {
    const codes = ['empty_sale', 'discount_exceeds_price', 'discount_exceeds_total', 'discount_reason_required',
      'payment_method_invalid', 'mixed_payment_parts_required', 'mixed_payment_total_mismatch', 'cash_not_expected',
      'insufficient_cash_received', 'cash_breakdown_requires_cop', 'invalid_cash_denomination', 'cash_breakdown_mismatch',
      'credit_customer_required', 'credit_due_date_required', 'customer_not_found', 'credit_customer_overdue',
      'credit_limit_exceeded', 'sale_unit_incompatible', 'invalid_stock_quantity', 'unit_quantity_must_be_integer',
      'insufficient_expiration_stock', 'admin_2fa_invalid', 'admin_2fa_not_configured', 'admin_action_store_required',
      // catalogue, stock, customers and staff screens
      'image_barcode_required', 'image_filename_exists', 'image_too_large', 'invalid_product_image', 'sku_required',
      'product_code_already_exists', 'expiration_required', 'expiration_batch_already_exists', 'inventory_not_found',
      'insufficient_unassigned_stock', 'csv_without_rows', 'customer_document_duplicated', 'username_already_exists',
      'last_store_admin', 'own_account_lockout', 'employee_shift_overlap'];
    for (const code of codes) expect(errorText(code), code).not.toContain(code);
  });

  it.each([
    ['sku_barcode_conflict:PAN-01:7702000000011', 'En la hoja, el SKU «PAN-01» y el código de barras «7702000000011» son de productos distintos. No se importó nada.'],
    ['insufficient_stock (fila 4)', 'Fila 4 de la hoja: No hay existencias suficientes. No se importó nada.'],
    ['Numero invalido: 12a', 'Número que no se puede leer: «12a».'],
    ['Numero ambiguo: 9.800 (escribelo sin separador de miles, o con dos decimales)', 'Número ambiguo: «9.800». Escríbelo sin separador de miles, o con dos decimales.'],
    ['Fecha invalida: 31/02/2026', 'Fecha que no se puede leer: «31/02/2026» (usa AAAA-MM-DD).'],
  ])('the sheet import\'s detail %s names what was wrong', (detail, text) => expect(errorText(detail, 400)).toBe(text));

  it('turns a 422 list into one text per field', () => {
    expect(fieldErrors([
      { type: 'string_too_short', loc: ['body', 'password'], ctx: { min_length: 8 } },
      { type: 'missing', loc: ['body', 'full_name'] },
      { type: 'decimal_max_places', loc: ['body', 'items', 0, 'unit_price'], ctx: { decimal_places: 2 } },
    ])).toEqual({
      password: 'Debe tener al menos 8 caracteres.',
      full_name: 'Este campo es obligatorio.',
      unit_price: 'Admite como máximo 2 decimales.',
    });
  });
});

describe('the update state reads in Spanish', () => {
  it.each([
    ['update_url_must_use_https', 'La dirección de las actualizaciones debe usar https.'],
    ['update_manifest_installer_path_invalid', 'La lista de actualizaciones publicada no es válida.'],
    ['update_manifest_not_configured', 'La dirección de las actualizaciones no está configurada.'],
  ])('%s', (code, text) => {
    expect(errorText(code)).toBe(text);
  });
});
