import { t } from "../i18n";

/**
 * The text shown or logged for a failure: the backend's error text as it
 * came, an error's message, or a generic text for anything else.
 */
export function errorText(failure: unknown): string {
  if (typeof failure === "string") return failure;
  if (failure instanceof Error) return failure.message;
  return t().errors.unknown;
}

/** Writes a failed command to the console; popovers show nothing else. */
export function logFailure(what: string, failure: unknown): void {
  console.error(`${what}: ${errorText(failure)}`);
}
