import type { ComponentChildren, JSX } from 'preact';

let counter = 0;
const nextId = () => `f${++counter}`;

type InputProps = JSX.InputHTMLAttributes<HTMLInputElement> & {
  label: string; error?: string | undefined; hint?: string | undefined; value?: string;
  onValue?: (value: string) => void; inputRef?: preact.Ref<HTMLInputElement>;
};

/** A labelled input with the API's validation text shown beside it. */
export function Field({ label, error, hint, onValue, inputRef, id, ...rest }: InputProps) {
  const fieldId = (id as string | undefined) ?? (rest.name ? `field-${String(rest.name)}` : nextId());
  return (
    <div class="field">
      <label for={fieldId}>{label}</label>
      <input
        id={fieldId}
        ref={inputRef}
        aria-invalid={error ? 'true' : undefined}
        aria-describedby={error ? `${fieldId}-error` : undefined}
        onInput={onValue ? (e) => onValue((e.currentTarget as HTMLInputElement).value) : undefined}
        {...rest}
      />
      {hint && !error && <span class="field-hint">{hint}</span>}
      {error && <span class="field-error" id={`${fieldId}-error`} role="alert">{error}</span>}
    </div>
  );
}

type SelectProps = { label: string; value: string; onValue: (value: string) => void; error?: string | undefined; name?: string; children: ComponentChildren; disabled?: boolean };

export function SelectField({ label, value, onValue, error, name, children, disabled }: SelectProps) {
  const fieldId = name ? `field-${name}` : nextId();
  return (
    <div class="field">
      <label for={fieldId}>{label}</label>
      <select id={fieldId} name={name} value={value} disabled={disabled}
        onChange={(e) => onValue((e.currentTarget as HTMLSelectElement).value)}>
        {children}
      </select>
      {error && <span class="field-error" role="alert">{error}</span>}
    </div>
  );
}

export function Check({ label, checked, onChange, name }: { label: string; checked: boolean; onChange: (v: boolean) => void; name?: string }) {
  const fieldId = name ? `field-${name}` : nextId();
  return (
    <div class="check">
      <input type="checkbox" id={fieldId} name={name} checked={checked}
        onChange={(e) => onChange((e.currentTarget as HTMLInputElement).checked)} />
      <label for={fieldId}>{label}</label>
    </div>
  );
}
