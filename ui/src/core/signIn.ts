// The sign-in form's rule: which message a failed sign-in shows.
import { LauncherErrorCode } from "../bridge/generated";
import { firstCodeIn, OFFLINE_CODES } from "./errorText";
import { texts } from "./texts";

/** The form's message for a failed sign-in, by the first rule the failure text meets. */
export function signInMessage(text: string): string {
  if (text.includes(LauncherErrorCode.Unauthorized)) return texts.signIn.wrongCredentials;
  if (firstCodeIn(text, OFFLINE_CODES)) {
    return texts.signIn.offline;
  }
  return texts.signIn.failed;
}
