// The API's records as its description states them: request bodies and
// answers read from the types generated from build/openapi.json
// (generated/openapi.ts, made by scripts/build.sh), so that a record the
// server changes fails tsc here rather than a screen in a shop.
import type { components, paths } from './generated/openapi';

type Json<R> = R extends { content: { 'application/json': infer B } } ? B : never;

/** The JSON answer of `method path` with `status`, e.g. Answer<'/api/sales', 'post', 201>. */
export type Answer<P extends keyof paths, M extends keyof paths[P], S extends number = 200> =
  paths[P][M] extends { responses: infer R } ? (S extends keyof R ? Json<R[S]> : never) : never;

/** The JSON body `method path` takes. */
export type Body<P extends keyof paths, M extends keyof paths[P]> =
  paths[P][M] extends { requestBody?: infer B } ? Json<NonNullable<B>> : never;

/** One item of a JSON list answer. */
export type Item<L> = L extends readonly (infer I)[] ? I : never;

/** A named record of the description, e.g. Schema<'SaleRead'>. */
export type Schema<N extends keyof components['schemas']> = components['schemas'][N];
