import { useCallback, useEffect, useRef } from 'preact/hooks';
import type { ApiError } from '../api/client';

export interface LoadOptions {
  /** Load again whenever one of these changes (nothing: once, when the screen opens). */
  deps?: readonly unknown[];
  /** The Spanish text of a failure; without it a failure leaves what is shown (figures that only help). */
  onError?: (text: string) => void;
  /** Wait this long after the last change first (a search being typed). */
  delayMs?: number;
}

/** Loads what a screen shows when it opens and again when `deps` change;
 *  `show` receives the answer. Returns `reload`, which loads again with the
 *  screen's current values and resolves once shown (after a change the
 *  screen made). */
export function useLoad<T>(load: () => Promise<T>, show: (data: T) => void, options: LoadOptions = {}): () => Promise<void> {
  const latest = useRef({ load, show, onError: options.onError });
  latest.current = { load, show, onError: options.onError };
  const reload = useCallback(async () => {
    try {
      const data = await latest.current.load();
      latest.current.show(data);
    } catch (e) {
      latest.current.onError?.((e as ApiError).text);
    }
  }, []);
  useEffect(() => {
    if (!options.delayMs) { void reload(); return undefined; }
    const timer = setTimeout(() => { void reload(); }, options.delayMs);
    return () => clearTimeout(timer);
  }, options.deps ?? []);
  return reload;
}
