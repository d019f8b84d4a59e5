// The sign-in form's rule: which message a failed sign-in shows.
import { firstCodeIn } from "./errorText";
import { texts } from "./texts";

/** The form's message for a failed sign-in, by the first rule the failure text meets. */
export function signInMessage(text: string): string {
  if (text.includes("TMS-AUTH-0401")) return texts.signIn.wrongCredentials;
  if (firstCodeIn(text, ["TMS-NET-0001", "TMS-API-0503"])) {
    return texts.signIn.offline;
  }
  return texts.signIn.failed;
}
