// The first screen's weight: the scripts and styles that index.html loads
// before anything is shown (the entry, the chunks it preloads, its styles),
// gzipped, stay under 120 KB; the other screens are chunks of their own that
// load when opened. Reads the built application (apps/pos-desktop/dist).
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { gzipSync } from 'node:zlib';

const DIST = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../dist');
const LIMIT = 120 * 1024;

function firstPaintAssets() {
  const html = readFileSync(path.join(DIST, 'index.html'), 'utf8');
  const refs = [...html.matchAll(/<(?:script|link)\b[^>]*\b(?:src|href)="\/(assets\/[^"]+\.(?:js|css))"/g)].map((m) => m[1]);
  return [...new Set(refs)];
}

test('the first screen loads under 120 KB gzipped, the other screens on demand', () => {
  const assets = firstPaintAssets();
  assert.ok(assets.some((a) => a.endsWith('.js')) && assets.some((a) => a.endsWith('.css')), `index.html names ${assets}`);
  const sizes = assets.map((a) => ({ asset: a, gzip: gzipSync(readFileSync(path.join(DIST, a)), { level: 9 }).length }));
  const total = sizes.reduce((sum, s) => sum + s.gzip, 0);
  const report = `first paint: ${(total / 1024).toFixed(1)} KB gzipped (${sizes.map((s) => `${s.asset} ${(s.gzip / 1024).toFixed(1)} KB`).join(', ')})\n`;
  if (process.env.TIKRO_E2E_SHOTS) {
    mkdirSync(process.env.TIKRO_E2E_SHOTS, { recursive: true });
    writeFileSync(path.join(process.env.TIKRO_E2E_SHOTS, 'first-paint-size.txt'), report);
  }
  process.stdout.write(report);
  assert.ok(total < LIMIT, report);
  // The screens the counter does not need are not in the entry script.
  const entry = readFileSync(path.join(DIST, assets.find((a) => a.endsWith('.js'))), 'utf8');
  for (const text of ['Arqueo de caja', 'Ventas y devoluciones', 'Agregar mesas', 'Respaldo de la base de datos', 'Descargar CSV contable']) {
    assert.ok(!entry.includes(text), `"${text}" is in the first screen's script`);
  }
});
