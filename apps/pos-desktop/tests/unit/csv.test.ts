import { describe, expect, it } from 'vitest';
import { decodeSheet, parseCsv } from '../../src/lib/csv';

describe('reading a sheet saved as CSV', () => {
  it('reads the export format: BOM, CRLF, quoted commas and quotes', () => {
    const text = '\ufeffsku,nombre,precio\r\nA1,"Arroz, 500 g",2500.00\r\nB2,"Dice ""hola""",100\r\n';
    expect(parseCsv(text)).toEqual([
      { sku: 'A1', nombre: 'Arroz, 500 g', precio: '2500.00' },
      { sku: 'B2', nombre: 'Dice "hola"', precio: '100' },
    ]);
  });
  it('takes a semicolon separator and a line break inside quotes; skips blank lines', () => {
    expect(parseCsv('sku;nombre\nA1;"dos\nlíneas"\n\n;\n')).toEqual([{ sku: 'A1', nombre: 'dos\nlíneas' }]);
  });
  it('a header alone gives no rows', () => {
    expect(parseCsv('sku,nombre\n')).toEqual([]);
  });
  it('reads the file as UTF-8 when it is, else as Windows-1252', () => {
    const utf8 = new TextEncoder().encode('\ufeffCódigo de barras;Nombre\r\n7701;Café\r\n');
    const cp1252 = Uint8Array.from([0x43, 0xf3, 0x64, 0x69, 0x67, 0x6f, 0x3b, 0x4e, 0x6f, 0x6d, 0x62, 0x72, 0x65, 0x0d, 0x0a,
      0x31, 0x3b, 0x43, 0x61, 0x66, 0xe9, 0x20, 0x80, 0x0d, 0x0a]); // "Código;Nombre", "1;Café €"
    expect(parseCsv(decodeSheet(utf8))).toEqual([{ 'Código de barras': '7701', Nombre: 'Café' }]);
    expect(parseCsv(decodeSheet(cp1252))).toEqual([{ 'Código': '1', Nombre: 'Café €' }]);
  });
});
