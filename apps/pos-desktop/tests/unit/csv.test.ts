import { describe, expect, it } from 'vitest';
import { parseCsv } from '../../src/lib/csv';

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
});
