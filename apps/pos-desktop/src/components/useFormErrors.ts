import { useState } from 'preact/hooks';
import type { ApiError } from '../api/client';

/** A form's refusal: one Spanish text for the form and one per field. */
export function useFormErrors(initial: string | null = null) {
  const [error, setError] = useState<string | null>(initial);
  const [fields, setFields] = useState<Record<string, string>>({});
  return {
    error, fields, setError, setFields,
    clear: () => { setError(null); setFields({}); },
    fail: (e: unknown) => { const err = e as ApiError; setError(err.text); setFields(err.fields); },
  };
}
