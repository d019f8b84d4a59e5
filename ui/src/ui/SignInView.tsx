import { useEffect, useRef, useState, type FormEvent } from "react";

import { failureText, firstCodeIn } from "../core/errorText";
import type { ApiConnection, AuthSession } from "../core/records";
import type { NativeApi } from "../bridge/nativeApi";

export const DEFAULT_NICK = "Player_Tamsel";

/** The form's message for a failed sign-in, by the first rule the failure text meets. */
export function signInMessage(text: string): string {
  if (text.includes("TMS-AUTH-0401")) return "Неверный ник или пароль.";
  if (firstCodeIn(text, ["TMS-NET-0001", "TMS-API-0503"])) {
    return "Локальный или staging API сейчас недоступен.";
  }
  return "Не удалось выполнить безопасный вход. Проверьте данные и повторите попытку.";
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
        <h1>Сервер по музыке</h1>
        <p>Артисты, битмейкеры, составы, концерты и тд.</p>
      </div>
      <form className="auth-card" onSubmit={submit}>
        <span className="eyebrow">ДОБРО ПОЖАЛОВАТЬ</span>
        <h2>Войти в Тамсел</h2>
        <p>Используйте аккаунт, созданный на нашем сайте.</p>
        <label>
          Игровой ник
          <input
            data-focus-target
            name="username"
            autoComplete="username"
            required
            pattern="[A-Za-z0-9_]{3,16}"
            title="От 3 до 16 латинских букв, цифр или знаков подчёркивания"
            value={nick}
            onChange={(e) => setNick(e.target.value)}
          />
        </label>
        <label>
          Пароль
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
          {busy ? "Проверяем…" : connection.configured ? "Войти" : "Войти в демо"}
        </button>
        <button
          type="button"
          className="register-link"
          onClick={() => {
            writeClipboard(registrationUrl).catch(() => undefined);
          }}
        >
          Скопировать адрес регистрации
        </button>
        <button type="button" className="microsoft-button" disabled>
          Войти через Microsoft <span className="soon">позже</span>
        </button>
      </form>
    </div>
  );
}
