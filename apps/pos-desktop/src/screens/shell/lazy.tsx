// Screens that the counter does not need on its first paint are fetched the
// first time they are opened (their own script and styles), then kept.
import type { ComponentType } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { Notice } from '../../components/Notice';

export function lazyScreen(load: () => Promise<ComponentType>): ComponentType {
  let loaded: ComponentType | null = null;
  return function LazyScreen() {
    const [Screen, setScreen] = useState<ComponentType | null>(() => loaded);
    const [failed, setFailed] = useState(false);
    const fetchScreen = () => {
      setFailed(false);
      load().then((c) => { loaded = c; setScreen(() => c); }).catch(() => setFailed(true));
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
