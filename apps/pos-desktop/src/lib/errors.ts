// The one table of the API's refusals as Spanish texts. The API answers
// {"detail": code} with short English codes or Spanish sentences; codes are
// translated here, sentences pass through, and 422 validation lists become
// one text per field (shown beside that field by the forms).

const TEXTS: Record<string, string> = {
  // Identification and roles
  'Missing token': 'Tu sesión terminó. Inicia sesión de nuevo.',
  'Invalid token': 'Tu sesión no es válida. Inicia sesión de nuevo.',
  invalid_token: 'La verificación no es válida. Vuelve a escribir tu usuario y contraseña.',
  'Inactive user': 'Tu usuario está inactivo o bloqueado. Habla con el administrador.',
  'Insufficient role': 'Tu usuario no tiene permiso para esta acción.',
  mobile_session_revoked: 'La vinculación de este teléfono fue revocada.',
  'La venta ya fue devuelta': 'Esta venta ya fue devuelta.',
  'Productos de devolucion invalidos': 'Los productos elegidos no son de esta venta.',
  'Uno o mas productos ya fueron devueltos': 'Uno o más de los productos elegidos ya fueron devueltos.',
  cash_register_changed: 'La caja cambió mientras contabas: vuelve a cargarla y cuenta de nuevo.',
  // Sign-in
  'Invalid credentials': 'Usuario o contraseña incorrectos.',
  pos_api_disabled_until_activation: 'Primero registra al administrador de la tienda.',
  operator_password_failed_blocked: 'Contraseña incorrecta: el operador quedó bloqueado. El administrador debe desbloquearlo.',
  admin_2fa_required: 'Escribe el código de 8 dígitos de tu aplicación TIKRO Pulso.',
  invalid_2fa_token: 'La verificación expiró. Vuelve a escribir tu usuario y contraseña.',
  admin_2fa_not_configured: 'El administrador no tiene código de seguridad configurado.',
  admin_2fa_invalid: 'El código de 8 dígitos no es válido o ya expiró.',
  secret_decryption_failed: 'No se pudo leer el código de seguridad guardado. Habla con el administrador.',
  admin_action_store_required: 'Tu usuario no pertenece a una tienda.',
  admin_action_not_supported: 'Esta acción no admite autorización del administrador.',
  'El usuario o email ya esta en uso.': 'El usuario o el correo ya está en uso.',
  'La contrasena actual no coincide.': 'La contraseña actual no coincide.',
  // Set-up
  activation_panel_local_only: 'El registro solo se puede hacer desde el PC principal.',
  store_admin_already_registered: 'La tienda ya tiene un administrador registrado.',
  user_or_email_already_exists: 'Ese usuario o correo ya existe.',
  store_admin_role_missing: 'Falta el rol de administrador en la base local.',
  // Catalogue
  'Product not found': 'Producto no encontrado.',
  'Product image not found': 'El producto no tiene imagen.',
  'Category not found': 'Categoría no encontrada.',
  'Brand not found': 'Marca no encontrada.',
  store_not_found: 'Tienda no encontrada.',
  image_barcode_required: 'Para subir una imagen, el producto necesita un código de barras válido (letras, números, "-" o "_").',
  image_filename_exists: 'Ya existe una imagen con ese código de barras.',
  image_too_large: 'La imagen está vacía o es demasiado grande (máximo 8 MB).',
  invalid_product_image: 'La imagen debe ser PNG, JPEG o WebP.',
  invalid_image_path: 'La ubicación de la imagen no es válida.',
  image_storage_unavailable: 'No se pudo guardar la imagen en el disco.',
  server_busy: 'El equipo está ocupado con otras imágenes. Intenta de nuevo en unos segundos.',
  sku_required: 'El código interno (SKU) es obligatorio.',
  unit_required: 'La unidad es obligatoria.',
  product_code_already_exists: 'Ya existe un producto con ese SKU o código de barras.',
  // Stock
  product_not_found: 'Producto no encontrado.',
  expiration_required: 'Este producto controla vencimiento: indica la fecha del lote.',
  invalid_stock_quantity: 'La cantidad no es válida.',
  unit_quantity_must_be_integer: 'Los productos por unidad solo se venden en cantidades enteras.',
  insufficient_stock: 'No hay existencias suficientes.',
  insufficient_expiration_stock: 'El lote no tiene existencias suficientes.',
  expiration_not_found: 'Lote no encontrado.',
  expiration_batch_already_exists: 'Ya existe un lote con esa fecha y número.',
  inventory_not_found: 'El producto no tiene existencias en esta tienda.',
  insufficient_unassigned_stock: 'No hay existencias sin lote suficientes para asignar.',
  csv_without_rows: 'La hoja no tiene filas.',
  invalid_inventory_reversal: 'Ese movimiento de inventario no se puede revertir.',
  inventory_already_reversed: 'Ese movimiento de inventario ya fue revertido.',
  // Sales
  empty_sale: 'La canasta está vacía.',
  discount_exceeds_price: 'El descuento de una línea supera su valor.',
  discount_exceeds_total: 'El descuento general supera el total.',
  discount_reason_required: 'Indica el motivo del descuento.',
  payment_method_invalid: 'Medio de pago no válido.',
  mixed_payment_parts_required: 'En un pago mixto, el efectivo y la transferencia deben ser mayores que cero.',
  mixed_payment_total_mismatch: 'El efectivo y la transferencia no suman el total.',
  cash_not_expected: 'Este medio de pago no recibe efectivo.',
  insufficient_cash_received: 'El efectivo recibido no alcanza para el total.',
  cash_breakdown_requires_cop: 'El desglose de billetes y monedas solo aplica en pesos colombianos.',
  invalid_cash_denomination: 'Hay una denominación no válida o repetida en el desglose.',
  cash_breakdown_mismatch: 'El desglose no suma el efectivo recibido.',
  credit_customer_required: 'Elige el cliente para la venta a crédito.',
  credit_due_date_required: 'Indica la fecha de pago del crédito.',
  customer_not_found: 'Cliente no encontrado.',
  credit_customer_overdue: 'El cliente tiene deuda vencida.',
  credit_limit_exceeded: 'La venta supera el tope de crédito del cliente.',
  credit_admin_authorization_required: 'La venta a crédito necesita el código del administrador.',
  sale_unit_incompatible: 'La unidad de venta no corresponde a la unidad del producto.',
  sale_user_required: 'Solo puedes ver tus propias ventas.',
  'Sale not found': 'Venta no encontrada.',
  'Venta no encontrada': 'Venta no encontrada.',
  receipt_access_denied: 'No tienes acceso a este recibo.',
  // Customers
  customer_document_duplicated: 'Ya existe un cliente con ese documento.',
  // Cash register
  cash_register_already_open: 'Ya hay una caja abierta en la tienda.',
  cash_register_not_open: 'La caja no está abierta.',
  cash_register_user_required: 'Esta caja pertenece a otro usuario.',
  update_start_not_allowed: 'Solo el administrador de la tienda o este mismo equipo pueden instalar una actualizacion.',
  store_not_authorized: 'Eso pertenece a otra tienda: solo puede trabajar con su propia tienda.',
  base_leave_exceeds_counted_total: 'La base que queda en caja supera el efectivo contado.',
  cash_register_not_found: 'Caja no encontrada.',
  cash_register_not_closed: 'La caja todavía no está cerrada.',
  // Personnel and settings
  'Usuario sin tienda autorizada.': 'Tu usuario no tiene una tienda autorizada.',
  user_not_found: 'Usuario no encontrado.',
  username_already_exists: 'Ya existe un usuario con ese nombre.',
  role_not_found: 'El rol no existe.',
  store_admin_cannot_create_admin: 'Solo puedes crear operadores.',
  user_integrity_failed: 'Los datos de ese usuario no pasan la verificación de integridad.',
  last_store_admin: 'La tienda necesita al menos un administrador activo.',
  own_account_lockout: 'No puedes bloquear, expulsar ni quitar permisos a tu propia cuenta.',
  employee_not_found: 'Empleado no encontrado en esta tienda.',
  cannot_schedule_admin: 'Los turnos son para operadores, no para el administrador.',
  employee_shift_overlap: 'El turno se cruza con otro turno del mismo empleado.',
  shift_start_equals_end: 'La hora de inicio y la de fin no pueden ser iguales.',
  invalid_month: 'El mes no es válido.',
  invalid_repeat_type: 'La repetición elegida no es válida.',
  invalid_shift_status: 'El estado del turno no es válido.',
  schedule_not_found: 'Turno no encontrado.',
  // Printer
  printer_host_invalid: 'La dirección de la impresora debe ser una IP de la red local (por ejemplo 192.168.1.50) o el nombre de un equipo.',
  printer_device_invalid: 'El dispositivo USB debe ser de la forma /dev/usb/lp0.',
  printer_queue_invalid: 'El nombre de la cola de impresión solo admite letras, números, "_", "-" y ".".',
  printer_paper_invalid: 'El papel debe ser de 58 u 80 mm.',
  printer_unavailable: 'La impresora no imprimió.',
  // Phone pairing
  mobile_pairing_only_from_caja_1: 'La vinculación del teléfono solo se hace desde la caja principal (Caja 1).',
  mobile_pairing_invalid: 'El QR de vinculación no es válido: fue reemplazado, ya se usó o expiró.',
  // Support and restart
  data_consent_required: 'Acepta el tratamiento de datos para enviar la solicitud.',
  invalid_contact_email: 'El correo de contacto no es válido.',
  nimbra_support_unreachable: 'No se pudo contactar a soporte. Revisa la conexión a internet e intenta de nuevo.',
  nimbra_support_rejected: 'Soporte no recibió la solicitud. Intenta de nuevo más tarde.',
  nimbra_support_mail_failed: 'Soporte recibió la solicitud pero no pudo reenviarla. Intenta de nuevo más tarde.',
  pos_restart_in_progress: 'Ya hay un reinicio del POS en curso.',
  // Cloud service (set-up connection check)
  nimbra_api_unreachable: 'no se pudo contactar el servicio en la nube',
  nimbra_api_not_configured: 'la dirección del servicio en la nube no está configurada',
  nimbra_tikro_client_secret_missing: 'falta la credencial de esta instalación',
  nimbra_tikro_client_secret_invalid: 'la credencial de esta instalación no es válida',
  // Updates (the state the update check reports)
  update_check_failed: 'No se pudo consultar si hay actualizaciones.',
  update_check_temporarily_unavailable: 'La consulta de actualizaciones no está disponible por ahora. Intenta más tarde.',
  update_manifest_not_configured: 'La dirección de las actualizaciones no está configurada.',
  update_url_must_use_https: 'La dirección de las actualizaciones debe usar https.',
  update_manifest_too_large: 'La lista de actualizaciones publicada es demasiado grande.',
  update_version_invalid: 'La versión publicada no es válida.',
  // Screen-side failures
  network: 'Se perdió la conexión con el servicio de TIKRO Brio. Reconectando… Intenta de nuevo en un momento.',
  timeout: 'El servicio de TIKRO Brio tardó demasiado en responder.',
  server: 'El servicio de TIKRO Brio tuvo un error. Intenta de nuevo.',
  validation: 'Revisa los datos marcados.',
  // The business registers
  'Proveedor no encontrado': 'Proveedor no encontrado.',
  'Gasto no encontrado': 'Gasto no encontrado.',
  'Cuenta por pagar no encontrada': 'Cuenta por pagar no encontrada.',
  'Recordatorio no encontrado': 'Recordatorio no encontrado.',
  'El abono supera el saldo pendiente': 'El abono supera el saldo pendiente.',
  'El descuento no puede superar el tope de venta': 'El descuento no puede superar el tope de venta.',
  'El porcentaje no puede superar 100': 'El porcentaje no puede superar 100.',
  'La visita debe programarse en una fecha y hora futuras': 'La visita debe programarse en una fecha y hora futuras.',
  'No se puede modificar un gasto pagado': 'No se puede modificar un gasto pagado.',
  'Stock insuficiente para registrar la perdida': 'No hay stock suficiente para registrar la pérdida.',
  'Tipo de descuento invalido': 'El tipo de descuento no es válido.',
  'Usuario no encontrado': 'Usuario no encontrado en esta tienda.',
};

/** Details that carry values after a code: the sheet import names the row
 *  and the codes it could not read. */
const PATTERNS: { match: RegExp; text: (m: RegExpMatchArray) => string }[] = [
  { match: /^sku_barcode_conflict:(.*):(.*)$/s, text: (m) => `En la hoja, el SKU «${m[1]}» y el código de barras «${m[2]}» son de productos distintos. No se importó nada.` },
  // Reasons of a refused sheet row (the row alone is left out).
  { match: /^Numero invalido: (.*)$/s, text: (m) => `Número que no se puede leer: «${m[1]}».` },
  { match: /^Numero ambiguo: (.*?)( \(.*\))?$/s, text: (m) => `Número ambiguo: «${m[1]}». Escríbelo sin separador de miles, o con dos decimales.` },
  { match: /^Fecha invalida: (.*)$/s, text: (m) => `Fecha que no se puede leer: «${m[1]}» (usa AAAA-MM-DD).` },
  { match: /^update_manifest_\w+$/, text: () => 'La lista de actualizaciones publicada no es válida.' },
  { match: /^(\w+) \(fila (\d+)\)$/, text: (m) => `Fila ${m[2]} de la hoja: ${hasText(m[1]!) ? TEXTS[m[1]!]! : m[1]!} No se importó nada.` },
];

/** Sentences of the API that people read, as the screens write them (the
 *  API keeps its own, unaccented, texts). */
const API_SENTENCES: Record<string, string> = {
  'Administrador de tienda registrado. El panel se cerrara automaticamente.':
    'Administrador de tienda registrado. El panel se cerrará automáticamente.',
  'Sin categoria': 'Sin categoría',
  'No calculable: las ventas no conservan el costo historico de compra. Ventas no equivale a ganancia.':
    'No calculable: las ventas no conservan el costo histórico de compra. Ventas no equivale a ganancia.',
};

/** An API sentence (a message, not a refusal) in the screens' Spanish. */
export function apiText(text: string): string {
  return API_SENTENCES[text] ?? text;
}

/** Spanish text for an API detail or a screen-side code. */
export function errorText(detail: string | null | undefined, status?: number): string {
  if (detail && Object.prototype.hasOwnProperty.call(TEXTS, detail)) return TEXTS[detail]!;
  for (const p of PATTERNS) {
    const m = detail?.match(p.match);
    if (m) return p.text(m);
  }
  // A Spanish sentence from the API (it has blanks and is not snake_case).
  if (detail && /\s/.test(detail) && !/^[A-Za-z]+( [A-Za-z]+)*$/.test(detail)) return detail;
  if (status === 404) return 'No se encontró lo que buscas.';
  if (status !== undefined && status >= 500) return TEXTS.server!;
  return detail ? `No se pudo completar la operación (${detail}).` : TEXTS.server!;
}

export function hasText(detail: string): boolean {
  return Object.prototype.hasOwnProperty.call(TEXTS, detail);
}

export interface ValidationIssue {
  type: string;
  loc: (string | number)[];
  msg?: string;
  ctx?: Record<string, unknown>;
}

/** One Spanish text for one 422 entry, e.g. "Debe tener al menos 8 caracteres". */
export function validationText(issue: ValidationIssue): string {
  const ctx = issue.ctx ?? {};
  switch (issue.type) {
    case 'missing': return 'Este campo es obligatorio.';
    case 'string_too_short': return `Debe tener al menos ${String(ctx.min_length)} caracteres.`;
    case 'string_too_long': return `Debe tener como máximo ${String(ctx.max_length)} caracteres.`;
    case 'too_short': return `Debe tener al menos ${String(ctx.min_length)} elementos.`;
    case 'too_long': return `Debe tener como máximo ${String(ctx.max_length)} elementos.`;
    case 'string_pattern_mismatch': return 'El formato no es válido.';
    case 'greater_than': return `Debe ser mayor que ${String(ctx.gt)}.`;
    case 'greater_than_equal': return `Debe ser mayor o igual que ${String(ctx.ge)}.`;
    case 'less_than': return `Debe ser menor que ${String(ctx.lt)}.`;
    case 'less_than_equal': return `Debe ser menor o igual que ${String(ctx.le)}.`;
    case 'decimal_max_places': return `Admite como máximo ${String(ctx.decimal_places)} decimales.`;
    case 'enum': case 'literal_error': return 'Elige uno de los valores permitidos.';
    case 'int_parsing': case 'int_type': case 'int_from_float': return 'Debe ser un número entero.';
    case 'decimal_parsing': case 'decimal_type': return 'Debe ser un número.';
    case 'date_type': case 'date_from_datetime_parsing': return 'Debe ser una fecha válida.';
    case 'bool_type': case 'bool_parsing': return 'Debe ser sí o no.';
    default: return 'El valor no es válido.';
  }
}

/** Field name → text, from a 422 list (the last element of `loc`, skipping indexes). */
export function fieldErrors(issues: ValidationIssue[]): Record<string, string> {
  const out: Record<string, string> = {};
  for (const issue of issues) {
    const names = issue.loc.filter((p): p is string => typeof p === 'string' && p !== 'body' && p !== 'query');
    const key = names[names.length - 1] ?? '_';
    out[key] ??= validationText(issue);
  }
  return out;
}
