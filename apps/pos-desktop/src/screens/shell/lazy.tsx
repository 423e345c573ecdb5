// Screens that the counter does not need on its first paint are separate
// scripts (with their styles). They are fetched once the counter is up
// (prefetchScreens), or the first time they are opened if that comes first;
// a fetched screen shows at once, so keys pressed right after opening it
// (F3 in the catalogue) reach it.
import type { ComponentType } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { Notice } from '../../components/Notice';

const fetchers: (() => Promise<unknown>)[] = [];

export function lazyScreen(load: () => Promise<ComponentType>): ComponentType {
  let loaded: ComponentType | null = null;
  let pending: Promise<ComponentType> | null = null;
  const fetchOnce = () => {
    pending ??= load().then((c) => { loaded = c; return c; }).catch((e: unknown) => { pending = null; throw e; });
    return pending;
  };
  fetchers.push(() => fetchOnce().catch(() => undefined));
  return function LazyScreen() {
    const [Screen, setScreen] = useState<ComponentType | null>(() => loaded);
    const [failed, setFailed] = useState(false);
    const fetchScreen = () => {
      setFailed(false);
      fetchOnce().then((c) => setScreen(() => c)).catch(() => setFailed(true));
    };
    useEffect(() => { if (!loaded) fetchScreen(); }, []);
    if (Screen) return <Screen />;
    if (failed) {
      return (
        <Notice kind="error">
          No se pudo cargar esta pantalla. <button type="button" class="secondary" onClick={fetchScreen}>Reintentar</button>
        </Notice>
      );
    }
    return <p class="muted" aria-busy="true">Cargando…</p>;
  };
}

/** Fetches every screen, one after the other, after the first paint. */
export async function prefetchScreens(): Promise<void> {
  for (const fetch of fetchers) await fetch();
}
