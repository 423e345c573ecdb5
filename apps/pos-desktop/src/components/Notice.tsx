import type { ComponentChildren } from 'preact';

export function Notice({ kind, children }: { kind: 'error' | 'ok' | 'warn' | 'info'; children: ComponentChildren }) {
  if (children === null || children === undefined || children === '') return null;
  return <div class={`notice ${kind}`} role={kind === 'error' ? 'alert' : 'status'}>{children}</div>;
}
