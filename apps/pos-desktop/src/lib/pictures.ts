// What a product picture needs before anything is saved, checked the way
// the API checks it: the picture is stored under the product's barcode.

export const MAX_PICTURE_BYTES = 8_388_608;
const PICTURE_TYPES = ['image/png', 'image/jpeg', 'image/webp'];
const RESERVED = /^(CON|PRN|AUX|NUL|COM[0-9]|LPT[0-9])$/i;

/** Why this barcode and file cannot be stored as the product's picture,
 *  in Spanish; null when they can (the API still decodes the picture). */
export function pictureProblem(barcode: string, file: { size: number; type: string }): { field: 'barcode' | 'image'; text: string } | null {
  const code = barcode.trim();
  if (!code) return { field: 'barcode', text: 'Para guardar la imagen, escribe el código de barras del producto.' };
  if (!/^[A-Za-z0-9_-]{1,80}$/.test(code) || RESERVED.test(code)) {
    return { field: 'barcode', text: 'Para guardar la imagen, el código de barras solo puede tener letras, números, "-" o "_".' };
  }
  if (file.size === 0 || file.size > MAX_PICTURE_BYTES) return { field: 'image', text: 'La imagen debe pesar menos de 8 MB.' };
  if (file.type && !PICTURE_TYPES.includes(file.type)) return { field: 'image', text: 'La imagen debe ser PNG, JPEG o WebP.' };
  return null;
}
