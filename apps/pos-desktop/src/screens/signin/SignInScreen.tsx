// Sign-in: user name and password (or an operator's PIN), the
// administrator's second step with the 8-digit code, and the throttle's
// wait shown as a countdown.
import { useEffect, useRef, useState } from 'preact/hooks';
import { login, verifyTwoFactor, type TokenResponse } from '../../api/auth';
import { ApiError, startSession } from '../../api/client';
import { Field } from '../../components/Field';
import { Notice } from '../../components/Notice';

export function SignInScreen({ reason }: { reason: string | null }) {
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const [challenge, setChallenge] = useState<string | null>(null);
  const [code, setCode] = useState('');
  const [error, setError] = useState<string | null>(reason);
  const [fields, setFields] = useState<Record<string, string>>({});
  const [busy, setBusy] = useState(false);
  // The throttle refuses one user name from this PC for a while: the wait
  // holds while that name is in the form, and ends when the name changes.
  const [waitUntil, setWaitUntil] = useState<number | null>(null);
  const [throttledName, setThrottledName] = useState('');
  const [now, setNow] = useState(Date.now());
  const codeRef = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (waitUntil === null) return undefined;
    const t = setInterval(() => {
      setNow(Date.now());
      if (Date.now() >= waitUntil) { setWaitUntil(null); setError(null); }
    }, 250);
    return () => clearInterval(t);
  }, [waitUntil]);
  useEffect(() => { if (challenge) codeRef.current?.focus(); }, [challenge]);

  const secondsLeft = waitUntil === null ? 0 : Math.max(0, Math.ceil((waitUntil - now) / 1000));

  const changeUsername = (name: string) => {
    setUsername(name);
    if (waitUntil !== null && name.trim() !== throttledName) { setWaitUntil(null); setError(null); }
  };

  const finish = (answer: TokenResponse) => startSession(answer.access_token, answer.user);
  const fail = (e: unknown) => {
    const err = e as ApiError;
    setFields(err.fields);
    if (err.status === 429 && err.retryAfter) {
      setWaitUntil(Date.now() + err.retryAfter * 1000);
      setThrottledName(username.trim());
      setNow(Date.now());
    }
    if (err.detail === 'invalid_2fa_token') { setChallenge(null); setCode(''); }
    setError(err.text);
  };

  const submitCredentials = async (e: Event) => {
    e.preventDefault();
    if (busy || waitUntil !== null) return;
    setBusy(true); setError(null); setFields({});
    try {
      const answer = await login(username.trim(), password);
      if ('requires_2fa' in answer) { setChallenge(answer.challenge_token); setCode(''); }
      else finish(answer);
    } catch (err) { fail(err); } finally { setBusy(false); }
  };

  const submitCode = async (e: Event) => {
    e.preventDefault();
    if (busy || !challenge) return;
    const digits = code.replace(/\s+/g, '');
    if (!/^\d{8}$/.test(digits)) { setFields({ code: 'Escribe los 8 dígitos del código.' }); return; }
    setBusy(true); setError(null); setFields({});
    try { finish(await verifyTwoFactor(challenge, digits)); } catch (err) { fail(err); } finally { setBusy(false); }
  };

  return (
    <main class="center-page">
      <div class="card">
        <div class="brand">TIKRO Brio</div>
        {waitUntil !== null
          ? <Notice kind="error"><span class="countdown">Demasiados intentos. Espera {secondsLeft} segundos.</span></Notice>
          : <Notice kind="error">{error}</Notice>}
        {!challenge ? (
          <form onSubmit={submitCredentials} aria-label="Iniciar sesión" noValidate>
            <h1>Iniciar sesión</h1>
            <Field label="Usuario o correo" name="username" value={username} onValue={changeUsername} error={fields.username} autoComplete="username" autoFocus />
            <Field label="Contraseña o PIN" name="password" type="password" value={password} onValue={setPassword} error={fields.password} autoComplete="current-password" hint="Los operadores pueden usar su PIN de 4 dígitos." />
            <button type="submit" class="big" style={{ width: '100%' }} disabled={busy || waitUntil !== null || !username || !password}>
              {busy ? 'Entrando…' : 'Entrar'}
            </button>
          </form>
        ) : (
          <form onSubmit={submitCode} aria-label="Verificación en dos pasos" noValidate>
            <h1>Verificación en dos pasos</h1>
            <p>Escribe el código de 8 dígitos que muestra TIKRO Pulso para <strong>{username}</strong>.</p>
            <Field label="Código de 8 dígitos" name="code" value={code} onValue={setCode} error={fields.code}
              inputMode="numeric" autoComplete="one-time-code" maxLength={9} inputRef={codeRef} />
            <div class="row">
              <button type="button" class="secondary" onClick={() => { setChallenge(null); setError(null); }}>Volver</button>
              <button type="submit" disabled={busy} style={{ flex: 1 }}>{busy ? 'Verificando…' : 'Verificar'}</button>
            </div>
          </form>
        )}
      </div>
    </main>
  );
}
