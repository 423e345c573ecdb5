// Sends requests generated from the API's description to a running server:
// for every operation, one sampled request (openapi-sampler) with the
// store's own ids, then property-based ones (fast-check) with valid and
// invalid bodies, boundary numbers, long and non-ASCII texts, missing and
// extra members, and callers with and without a token. Fails on any server
// error (500), any answer the description does not allow, and a server that
// stops answering. Started by tests/api/openapi_fuzz_test.cpp, which sets:
//   TIKRO_FUZZ_BASE_URL, TIKRO_FUZZ_ADMIN, TIKRO_FUZZ_OPERATOR ("Bearer ..."),
//   TIKRO_FUZZ_STORE_ID, TIKRO_FUZZ_USER_ID, TIKRO_FUZZ_PRODUCT_ID
// and optionally TIKRO_FUZZ_CASES (per operation) and TIKRO_FUZZ_SEED.
//   node fuzz.mjs openapi.json
import fc from 'fast-check';
import { sample } from 'openapi-sampler';
import { Description, loadDescription } from './description.mjs';

const env = process.env;
const document = loadDescription(process.argv[2]);
const checker = new Description(document);
const base = env.TIKRO_FUZZ_BASE_URL;
const tokens = { admin: env.TIKRO_FUZZ_ADMIN, operator: env.TIKRO_FUZZ_OPERATOR, none: '' };
const known = {
  store_id: Number(env.TIKRO_FUZZ_STORE_ID),
  user_id: Number(env.TIKRO_FUZZ_USER_ID),
  product_id: Number(env.TIKRO_FUZZ_PRODUCT_ID),
};
const casesPerOperation = Number(env.TIKRO_FUZZ_CASES ?? 10);
const seed = Number(env.TIKRO_FUZZ_SEED ?? Math.floor(Math.random() * 2 ** 31));
const kRequestTimeoutMs = 30_000;

// Texts that have broken servers before: empty, blank, long, non-ASCII,
// control characters, SQL and markup.
const kAwkwardTexts = ['', ' ', 'ñandú Ñ á', '💳🎱', 'a\u0000b', "'; DROP TABLE sales;--", '<b>x</b>', 'x'.repeat(5000)];
const kBoundaryIntegers = [0, 1, -1, 2 ** 31, -(2 ** 31), 2 ** 53 - 1, -(2 ** 53 - 1), 9223372036854775807];
const kBoundaryDecimals = ['0', '0.01', '-0.01', '1e3', '0.001', '99999999999999999999.99', '-1', 'NaN', '1.'];

function resolve(schema) {
  let current = schema;
  while (current && current.$ref) {
    const path = current.$ref.replace(/^#\//, '').split('/');
    current = path.reduce((node, key) => node[key.replaceAll('~1', '/').replaceAll('~0', '~')], document);
  }
  return current ?? {};
}

function typesOf(schema) {
  if (!schema.type) return [];
  return Array.isArray(schema.type) ? schema.type : [schema.type];
}

// Any JSON value of the wrong kind, for a member that expects another.
const wrongKind = fc.oneof(fc.constant(null), fc.constant([]), fc.constant({}), fc.constant('texto'), fc.constant(true), fc.constant(-7));

function arbitraryFor(input, name = '') {
  const schema = resolve(input);
  if (schema.oneOf || schema.anyOf) return fc.oneof(...(schema.oneOf ?? schema.anyOf).map((s) => arbitraryFor(s, name)));
  const types = typesOf(schema);
  const options = [];
  if (schema.enum) options.push(fc.constantFrom(...schema.enum), fc.constantFrom('otro', 'ÑANDÚ', ''));
  for (const type of types) {
    if (schema.enum) break;
    if (type === 'null') options.push(fc.constant(null));
    if (type === 'boolean') options.push(fc.boolean());
    if (type === 'integer') {
      const ids = name in known ? [known[name]] : [];
      options.push(fc.constantFrom(...kBoundaryIntegers, ...ids), fc.integer({ min: -5, max: 1000 }));
      if (name in known) options.push(fc.constant(known[name]), fc.constant(known[name]));
    }
    if (type === 'number') options.push(fc.double({ noNaN: true, noDefaultInfinity: true }), fc.constantFrom(0, 0.5, 1e15));
    if (type === 'string') {
      if (types.includes('number')) {
        options.push(fc.constantFrom(...kBoundaryDecimals), fc.integer({ min: 0, max: 100000 }).map(String));
      } else if (schema.format === 'date') {
        options.push(fc.date({ min: new Date('1900-01-01'), max: new Date('2199-12-31'), noInvalidDate: true }).map((d) => d.toISOString().slice(0, 10)), fc.constantFrom('2026-02-30', '0000-00-00', 'ayer'));
      } else if (schema.format === 'date-time') {
        options.push(fc.date({ min: new Date('1900-01-01'), max: new Date('2199-12-31'), noInvalidDate: true }).map((d) => d.toISOString().slice(0, 19)), fc.constantFrom('2026-13-01T00:00:00', 'mañana'));
      } else {
        options.push(fc.string({ maxLength: 24 }), fc.string({ unit: 'grapheme', maxLength: 24 }), fc.constantFrom(...kAwkwardTexts));
        if (schema.maxLength) options.push(fc.string({ minLength: schema.maxLength, maxLength: schema.maxLength + 1 }));
      }
    }
    if (type === 'array') options.push(fc.array(arbitraryFor(schema.items ?? {}), { maxLength: 4 }));
    if (type === 'object') options.push(objectArbitrary(schema));
  }
  if (options.length === 0) options.push(fc.jsonValue({ maxDepth: 2 }));
  return fc.oneof({ arbitrary: fc.oneof(...options), weight: 9 }, { arbitrary: wrongKind, weight: 1 });
}

// Every member, each of them sometimes missing; now and then one extra.
function objectArbitrary(schema) {
  const properties = schema.properties ?? {};
  const members = Object.fromEntries(Object.entries(properties).map(([name, s]) => [name, arbitraryFor(s, name)]));
  const required = schema.required ?? [];
  return fc
    .tuple(
      fc.record(members, { requiredKeys: [] }),
      fc.record(Object.fromEntries(required.filter((n) => members[n]).map((n) => [n, members[n]]))),
      fc.boolean(),
      fc.option(fc.tuple(fc.string({ maxLength: 12 }), fc.jsonValue({ maxDepth: 1 })), { freq: 6 }),
    )
    .map(([some, all, keepRequired, extra]) => {
      const value = keepRequired ? { ...some, ...all } : some;
      if (extra) value[extra[0] || 'extra'] = extra[1];
      return value;
    });
}

// A sampled value with the store's own ids where the names say so.
function withKnownIds(value) {
  if (Array.isArray(value)) return value.map(withKnownIds);
  if (value && typeof value === 'object') {
    return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, k in known && typeof v === 'number' ? known[k] : withKnownIds(v)]));
  }
  return value;
}

function bodySchema(operation) {
  return operation.requestBody?.content?.['application/json']?.schema ?? null;
}

function pathParameterValue(name, schema, random) {
  if (resolve(schema).type === 'integer') {
    const choices = [1, 2, 3, 0, 999999, known.product_id, known.store_id, -1, 9223372036854775807];
    return String(choices[random % choices.length]);
  }
  const texts = ['a', 'ñ', 'x'.repeat(300), '%20', '1'];
  return encodeURIComponent(texts[random % texts.length]);
}

function requestFor(template, method, operation, values, caseIndex) {
  const parameters = operation.parameters ?? [];
  let path = template;
  const query = new URLSearchParams();
  const headers = {};
  for (const parameter of parameters) {
    const value = values.parameters[parameter.name];
    if (parameter.in === 'path') path = path.replace(`{${parameter.name}}`, pathParameterValue(parameter.name, parameter.schema, value.random));
    if (parameter.in === 'query' && value.value !== undefined && value.value !== null) query.set(parameter.name, typeof value.value === 'object' ? JSON.stringify(value.value) : String(value.value));
    if (parameter.in === 'header' && value.value !== undefined && caseIndex % 3 === 0) headers[parameter.name] = `fuzz-${seed}-${caseIndex}-${template.length}`;
  }
  const text = query.toString();
  return { method: method.toUpperCase(), path: path + (text ? `?${text}` : ''), headers, body: values.body };
}

function valuesArbitrary(operation) {
  const parameterArbitraries = {};
  for (const parameter of operation.parameters ?? []) {
    parameterArbitraries[parameter.name] = fc.record({
      value: parameter.required ? arbitraryFor(parameter.schema, parameter.name) : fc.option(arbitraryFor(parameter.schema, parameter.name), { freq: 3 }),
      random: fc.nat(),
    });
  }
  const schema = bodySchema(operation);
  return fc.record({
    parameters: fc.record(parameterArbitraries),
    body: schema ? fc.oneof({ arbitrary: arbitraryFor(schema), weight: 8 }, { arbitrary: fc.constant(undefined), weight: 1 }, { arbitrary: fc.constant('{"no es json'), weight: 1 }) : fc.constant(undefined),
    who: fc.constantFrom('admin', 'admin', 'admin', 'admin', 'operator', 'none'),
  });
}

function sampledValues(operation) {
  const parameters = {};
  for (const parameter of operation.parameters ?? []) {
    const name = parameter.name;
    parameters[name] = { value: name in known ? known[name] : sample(resolve(parameter.schema), {}, document), random: 0 };
  }
  const schema = bodySchema(operation);
  return { parameters, body: schema ? withKnownIds(sample(resolve(schema), { skipReadOnly: true }, document)) : undefined, who: 'admin' };
}

async function send(request, who) {
  const headers = { ...request.headers };
  if (tokens[who]) headers.Authorization = tokens[who];
  let body;
  if (request.body !== undefined) {
    headers['Content-Type'] = 'application/json';
    body = typeof request.body === 'string' && request.body.startsWith('{"no es') ? request.body : JSON.stringify(request.body);
  }
  const response = await fetch(base + request.path, { method: request.method, headers, body, signal: AbortSignal.timeout(kRequestTimeoutMs), redirect: 'manual' });
  const contentType = response.headers.get('content-type') ?? '';
  const text = await response.text();
  let parsed;
  if (contentType.startsWith('application/json')) {
    try {
      parsed = JSON.parse(text);
    } catch {
      parsed = text;
    }
  }
  return { status: response.status, content_type: contentType, body: parsed };
}

// Operations that end or restart the server, or send its later outside
// calls to random hosts, are left out by name in their entry ("fuzz_skip").
// Staff and sign-in changes go last: they may end the fuzzing caller's own
// access.
function order(operation) {
  const route = operation['x-route'];
  return route.includes('/api/personnel') || route.includes('/api/auth') ? 1 : 0;
}

const operations = [];
for (const [template, item] of Object.entries(document.paths)) {
  for (const [method, operation] of Object.entries(item)) {
    if (operation['x-fuzz-skip']) {
      console.log(`left out: ${method.toUpperCase()} ${template} (${operation['x-fuzz-skip']})`);
      continue;
    }
    operations.push({ template, method, operation });
  }
}
operations.sort((a, b) => order(a.operation) - order(b.operation));

console.log(`seed ${seed}; ${operations.length} operations, ${casesPerOperation} cases each`);
const started = Date.now();
const failures = new Map();
let sent = 0;
const statuses = new Map();
for (const { template, method, operation } of operations) {
  const generated = fc.sample(valuesArbitrary(operation), { numRuns: casesPerOperation - 1, seed: seed + sent });
  const all = [sampledValues(operation), ...generated];
  for (let i = 0; i < all.length; i += 1) {
    const request = requestFor(template, method, operation, all[i], i);
    let answer;
    try {
      answer = await send(request, all[i].who);
    } catch (error) {
      console.error(`the server stopped answering: ${request.method} ${request.path}: ${error.message}`);
      console.error(`body: ${JSON.stringify(request.body)?.slice(0, 500)}`);
      process.exit(1);
    }
    sent += 1;
    const key = `${method.toUpperCase()} ${template} ${answer.status}`;
    statuses.set(key, (statuses.get(key) ?? 0) + 1);
    const problems = checker.check({ method: request.method, path: request.path, ...answer });
    if (answer.status >= 500 && !(answer.status !== 500 && problems.length === 0)) {
      problems.push(`${request.method} ${template}: server error ${answer.status} ${JSON.stringify(answer.body)}`);
    }
    // The role rule the description states: no success for a caller it leaves out.
    const access = operation['x-access'];
    const success = answer.status >= 200 && answer.status < 300;
    const who = all[i].who;
    if (success && who === 'none' && ['signed_in', 'staff', 'store_admin'].includes(access)) {
      problems.push(`${request.method} ${template}: answered ${answer.status} without a token, described as ${access}`);
    }
    if (success && who === 'operator' && access === 'store_admin') {
      problems.push(`${request.method} ${template}: answered ${answer.status} to an operator, described as store_admin`);
    }
    for (const problem of problems) {
      if (!failures.has(problem)) failures.set(problem, { request, who: all[i].who });
    }
  }
}

const seconds = ((Date.now() - started) / 1000).toFixed(1);
console.log(`${sent} requests in ${seconds} s`);
for (const [key, count] of [...statuses].filter(([k]) => / 5\d\d$/.test(k))) console.log(`described server-side answer: ${key} x${count}`);
if (failures.size > 0) {
  for (const [problem, { request, who }] of failures) {
    console.error(`${problem}\n    sent (${who}): ${request.method} ${request.path} ${JSON.stringify(request.body)?.slice(0, 400) ?? ''}`);
  }
  console.error(`${failures.size} problems (seed ${seed})`);
  process.exit(1);
}
