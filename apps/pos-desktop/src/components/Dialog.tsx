import type { ComponentChildren } from 'preact';
import { useLayoutEffect, useRef } from 'preact/hooks';

/** A modal dialog: Esc closes it, focus starts inside and returns afterwards. */
export function Dialog({ title, onClose, children, wide }: { title: string; onClose: () => void; children: ComponentChildren; wide?: boolean }) {
  const box = useRef<HTMLDivElement>(null);
  // Focus moves in as soon as the dialog is in the page (a layout effect, not
  // after the next frame), so keys typed right after the shortcut land inside.
  useLayoutEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    // The field marked autofocus, else the first control.
    const first = box.current?.querySelector<HTMLElement>('[autofocus]')
      ?? box.current?.querySelector<HTMLElement>('input, select, textarea, button');
    first?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); onClose(); }
    };
    window.addEventListener('keydown', onKey, true);
    return () => { window.removeEventListener('keydown', onKey, true); before?.focus?.(); };
  }, []);
  return (
    <div class="backdrop" onMouseDown={(e) => { if (e.target === e.currentTarget) onClose(); }}>
      <div class={`dialog${wide ? ' wide' : ''}`} role="dialog" aria-modal="true" aria-label={title} ref={box}>
        <h2>{title}</h2>
        {children}
      </div>
    </div>
  );
}

/** The closing row of a dialog's form: cancel (Esc) and the form's submit. */
export function DialogActions({ onCancel, submit, busy }: { onCancel: () => void; submit: string; busy?: boolean }) {
  return (
    <div class="dialog-actions">
      <button type="button" class="secondary" onClick={onCancel}>Cancelar <kbd>Esc</kbd></button>
      <button type="submit" disabled={busy}>{submit}</button>
    </div>
  );
}
