// The API's description (build/openapi.json) as the checks use it: which
// operation a request reached, and a validator for each described answer.
import { readFileSync } from 'node:fs';
import Ajv2020 from 'ajv/dist/2020.js';
import addFormats from 'ajv-formats';

const kDocumentId = 'tikro-openapi.json';

export function loadDescription(file) {
  return JSON.parse(readFileSync(file, 'utf8'));
}

function pointerSegment(text) {
  return text.replaceAll('~', '~0').replaceAll('/', '~1');
}

// Path templates in the router's order of preference: at the first segment
// where two differ, a literal one wins over a parameter.
function templatesOf(description) {
  return Object.keys(description.paths).map((template) => {
    const segments = template.split('/').slice(1);
    return {
      template,
      segments,
      rank: segments.map((s) => (s.startsWith('{') ? 1 : 0)),
    };
  });
}

function matches(entry, parts) {
  const { segments } = entry;
  const last = segments[segments.length - 1];
  // /assets/{path} takes the rest of the path.
  const rest = entry.template === '/assets/{path}';
  if (rest ? parts.length < segments.length - 1 : parts.length !== segments.length) return false;
  for (let i = 0; i < segments.length; i += 1) {
    const segment = segments[i];
    if (segment === last && rest && i === segments.length - 1) return true;
    if (segment.startsWith('{')) {
      if (parts[i] === undefined || parts[i] === '') return false;
      continue;
    }
    if (segment !== parts[i]) return false;
  }
  return true;
}

export class Description {
  constructor(description) {
    this.description = description;
    this.templates = templatesOf(description);
    this.ajv = new Ajv2020({ strict: false, allErrors: true, validateFormats: true });
    addFormats(this.ajv);
    this.ajv.addSchema(description, kDocumentId);
    this.validators = new Map();
  }

  // The path template a request path reaches, or null.
  template(path) {
    const bare = path.split('?')[0];
    const parts = bare.split('/').slice(1).map((p) => {
      try {
        return decodeURIComponent(p);
      } catch {
        return p;
      }
    });
    const found = this.templates.filter((t) => matches(t, parts));
    if (found.length === 0) return null;
    found.sort((a, b) => {
      for (let i = 0; i < Math.min(a.rank.length, b.rank.length); i += 1) {
        if (a.rank[i] !== b.rank[i]) return a.rank[i] - b.rank[i];
      }
      return 0;
    });
    return found[0].template;
  }

  operation(template, method) {
    const item = this.description.paths[template];
    if (!item) return null;
    return item[method.toLowerCase()] ?? (method === 'HEAD' ? item.get : null) ?? null;
  }

  // Problems of one answer (an empty list when the description allows it).
  check({ method, path, status, content_type: contentType, body }) {
    const template = this.template(path);
    if (template === null) {
      // The router's own answers for a path it does not know.
      return [404, 307].includes(status) ? [] : [`${method} ${path}: no described path, answered ${status}`];
    }
    const operationMethod = method === 'HEAD' ? 'get' : method.toLowerCase();
    const operation = this.operation(template, method);
    if (!operation) {
      return status === 405 || status === 404 ? [] : [`${method} ${template}: no described operation, answered ${status}`];
    }
    const answer = operation.responses[String(status)];
    if (!answer) return [`${method} ${template}: status ${status} is not described (detail ${JSON.stringify(body?.detail)?.slice(0, 120)})`];
    const content = answer.content ?? {};
    const type = (contentType ?? '').split(';')[0].trim();
    if (Object.keys(content).length === 0) {
      return type === '' || method === 'HEAD' || status === 204 ? [] : [`${method} ${template} ${status}: described without a body, answered ${type}`];
    }
    if (!content[type]) return [`${method} ${template} ${status}: answered ${type || 'no type'}, described ${Object.keys(content).join(', ')}`];
    if (type !== 'application/json' || method === 'HEAD') return [];
    const key = `${template} ${operationMethod} ${status}`;
    let validate = this.validators.get(key);
    if (!validate) {
      const ref = `${kDocumentId}#/paths/${pointerSegment(template)}/${operationMethod}/responses/${status}/content/application~1json/schema`;
      validate = this.ajv.compile({ $ref: ref });
      this.validators.set(key, validate);
    }
    if (validate(body)) return [];
    // Item indexes left out, so that one fault in a list reads once.
    const problems = [...new Set(validate.errors.slice(0, 5).map((e) => `${(e.instancePath || '/').replace(/\/\d+(?=\/|$)/g, '/*')} ${e.message}${e.params ? ' ' + JSON.stringify(e.params) : ''}`))];
    return [`${method} ${template} ${status}: ${problems.join('; ')}`];
  }
}
