// Drafts entries of backend/api/openapi.operations.json for the routes the
// description does not describe yet, from the answers the endpoint tests
// recorded: a JSON Schema per success status, inferred from every sample.
// The draft is a start, never the truth: read it against the route and its
// records, loosen what the samples could not show (a member that was
// always null, an empty list), and set `summary` and `access`.
//   cd build && ctest -R <the route's tests>
//   node tools/openapi/draft_operations.mjs build/openapi.json build/openapi-answers [--all]
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { Description, loadDescription } from './description.mjs';

const [descriptionFile, folder, flag] = process.argv.slice(2);
const document = loadDescription(descriptionFile);
const description = new Description(document);

function kind(value) {
  if (value === null) return 'null';
  if (Array.isArray(value)) return 'array';
  if (typeof value === 'number') return Number.isInteger(value) ? 'integer' : 'number';
  return typeof value;
}

export function inferSchema(samples) {
  const kinds = new Set(samples.map(kind));
  if (kinds.has('integer') && kinds.has('number')) kinds.delete('integer');
  const concrete = [...kinds].filter((k) => k !== 'null');
  if (concrete.length === 0) return {};
  const schema = { type: kinds.size === 1 ? concrete[0] : [...concrete, ...(kinds.has('null') ? ['null'] : [])] };
  if (concrete.includes('object')) {
    const objects = samples.filter((s) => kind(s) === 'object');
    const names = [...new Set(objects.flatMap((o) => Object.keys(o)))];
    schema.properties = Object.fromEntries(
      names.map((name) => [name, inferSchema(objects.filter((o) => name in o).map((o) => o[name]))]),
    );
    const required = names.filter((name) => objects.every((o) => name in o));
    if (required.length > 0) schema.required = required;
  }
  if (concrete.includes('array')) {
    schema.items = inferSchema(samples.filter((s) => Array.isArray(s)).flat());
  }
  return schema;
}

const samples = new Map(); // "METHOD pattern" -> status -> {type, bodies}
const files = existsSync(folder) ? readdirSync(folder).filter((f) => f.endsWith('.jsonl')) : [];
for (const file of files) {
  for (const line of readFileSync(join(folder, file), 'utf8').split('\n')) {
    if (!line.trim()) continue;
    const answer = JSON.parse(line);
    if (answer.status < 200 || answer.status >= 300) continue;
    const template = description.template(answer.path);
    const operation = template && description.operation(template, answer.method);
    if (!operation) continue;
    const key = operation['x-route'];
    if (!samples.has(key)) samples.set(key, new Map());
    const byStatus = samples.get(key);
    if (!byStatus.has(answer.status)) byStatus.set(answer.status, { type: answer.content_type, bodies: [] });
    if ('body' in answer) byStatus.get(answer.status).bodies.push(answer.body);
  }
}

const draft = {};
for (const item of Object.values(document.paths)) {
  for (const operation of Object.values(item)) {
    if (!operation['x-undescribed'] && flag !== '--all') continue;
    const key = operation['x-route'];
    const answers = {};
    for (const [status, { type, bodies }] of samples.get(operation['x-route']) ?? []) {
      const mediaType = (type ?? '').split(';')[0];
      if (mediaType === 'application/json') answers[status] = { schema: inferSchema(bodies) };
      else if (mediaType) answers[status] = { content: mediaType };
      else answers[status] = {};
    }
    draft[key] = { summary: '', access: operation['x-access'], answers };
  }
}
console.log(JSON.stringify(draft, null, 2));
