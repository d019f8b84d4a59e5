import { useEffect, useRef, useState, type FormEvent } from "react";

import type { ApiConnection, AuthSession } from "../bridge/generated";
import { LauncherErrorCode } from "../bridge/generated";
import { failureText, firstCodeIn, OFFLINE_CODES } from "../core/errorText";
import { texts } from "../core/texts";
import type { NativeApi } from "../bridge/nativeApi";

export const DEFAULT_NICK = "Player_Tamsel";

/** The form's message for a failed sign-in, by the first rule the failure text meets. */
export function signInMessage(text: string): string {
  if (text.includes(LauncherErrorCode.Unauthorized)) return texts.signIn.wrongCredentials;
  if (firstCodeIn(text, OFFLINE_CODES)) {
    return texts.signIn.offline;
  }
  return texts.signIn.failed;
}

export function SignInView({
  api,
  connection,
  registrationUrl,
  writeClipboard,
  onAuthenticated,
}: {
  api: NativeApi;
  connection: ApiConnection;
  registrationUrl: string;
  writeClipboard: (text: string) => Promise<void>;
  onAuthenticated: (session: AuthSession) => void;
}) {
  const [nick, setNick] = useState(DEFAULT_NICK);
  const [password, setPassword] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // An answer that arrives after the form is gone is dropped.
  const shown = useRef(true);
  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
    };
  }, []);

  const submit = (event: FormEvent<HTMLFormElement>) => {
    // The page handles the form; the web view never submits it.
    event.preventDefault();
    if (busy) return;
    setError(null);
    setBusy(true);
    api.loginLocal(nick, password).then(
      (session) => {
        if (shown.current) onAuthenticated(session);
      },
      (reason: unknown) => {
        if (!shown.current) return;
        setError(signInMessage(failureText(reason)));
        setBusy(false);
      },
    );
  };

  return (
    <div className="auth-layout">
      <div className="auth-copy">
        <h1>{texts.signIn.heroTitle}</h1>
        <p>{texts.signIn.heroText}</p>
      </div>
      <form className="auth-card" onSubmit={submit}>
        <span className="eyebrow">{texts.signIn.eyebrow}</span>
        <h2>{texts.signIn.title}</h2>
        <p>{texts.signIn.lead}</p>
        <label>
          {texts.signIn.nick}
          <input
            data-focus-target
            name="username"
            autoComplete="username"
            required
            pattern="[A-Za-z0-9_]{3,16}"
            title={texts.signIn.nickRule}
            value={nick}
            onChange={(e) => setNick(e.target.value)}
          />
        </label>
        <label>
          {texts.signIn.password}
          <input
            name="password"
            type="password"
            autoComplete="current-password"
            required
            minLength={8}
            value={password}
            onChange={(e) => setPassword(e.target.value)}
          />
        </label>
        {error !== null && (
          <div className="inline-error" role="alert">
            {error}
          </div>
        )}
        <button type="submit" className="primary-button wide" disabled={busy}>
          {busy ? texts.signIn.checking : connection.configured ? texts.signIn.submit : texts.signIn.submitDemo}
        </button>
        <button
          type="button"
          className="register-link"
          onClick={() => {
            writeClipboard(registrationUrl).catch(() => undefined);
          }}
        >
          {texts.signIn.copyRegistration}
        </button>
        <button type="button" className="microsoft-button" disabled>
          {texts.signIn.microsoft}
          <span className="soon">{texts.signIn.later}</span>
        </button>
      </form>
    </div>
  );
}
