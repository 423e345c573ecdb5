// Reads a spreadsheet saved as CSV into rows keyed by the header's column
// names, as the inventory import expects them. Handles a byte-order mark,
// quoted fields with doubled quotes and line breaks, CRLF or LF lines, and
// a comma or semicolon separator (the one the header line uses).

/** The text of a CSV file as office programs save it: UTF-8 (with or
 *  without a byte-order mark) when the bytes are valid UTF-8, else
 *  Windows-1252, the code page of Spanish-language Windows. */
export function decodeSheet(bytes: ArrayBuffer | Uint8Array): string {
  const data = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  try {
    return new TextDecoder('utf-8', { fatal: true, ignoreBOM: false }).decode(data);
  } catch {
    return windows1252(data);
  }
}

// Windows-1252 is Latin-1 except for 0x80–0x9F (€, curly quotes, dashes…);
// decoded here so that every engine reads it alike.
const CP1252_HIGH = '€\u0081‚ƒ„…†‡ˆ‰Š‹Œ\u008dŽ\u008f\u0090‘’“”•–—˜™š›œ\u009džŸ';

function windows1252(data: Uint8Array): string {
  let out = '';
  for (const byte of data) out += byte >= 0x80 && byte < 0xa0 ? CP1252_HIGH[byte - 0x80] : String.fromCharCode(byte);
  return out;
}

export function parseCsv(text: string): Record<string, string>[] {
  const body = text.charCodeAt(0) === 0xfeff ? text.slice(1) : text;
  const firstLine = body.split(/\r?\n/, 1)[0] ?? '';
  const separator = (firstLine.match(/;/g)?.length ?? 0) > (firstLine.match(/,/g)?.length ?? 0) ? ';' : ',';
  const records: string[][] = [];
  let field = '';
  let record: string[] = [];
  let quoted = false;
  for (let i = 0; i < body.length; i++) {
    const ch = body[i]!;
    if (quoted) {
      if (ch === '"') {
        if (body[i + 1] === '"') { field += '"'; i++; } else quoted = false;
      } else field += ch;
    } else if (ch === '"' && field === '') quoted = true;
    else if (ch === separator) { record.push(field); field = ''; }
    else if (ch === '\n' || ch === '\r') {
      if (ch === '\r' && body[i + 1] === '\n') i++;
      record.push(field); field = '';
      records.push(record); record = [];
    } else field += ch;
  }
  if (field !== '' || record.length) { record.push(field); records.push(record); }
  const [header, ...rows] = records.filter((r) => r.some((cell) => cell.trim() !== ''));
  if (!header) return [];
  return rows.map((cells) => {
    const row: Record<string, string> = {};
    header.forEach((name, i) => { if (name.trim()) row[name.trim()] = cells[i] ?? ''; });
    return row;
  });
}
