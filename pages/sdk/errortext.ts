// A call's failure in words, and whether the window lacks the method. Apart
// from the window's clients so that a front-end words its failures without
// loading every service's messages: a frame that calls none of them starts
// without evaluating those.
import { Code, ConnectError } from "@connectrpc/connect";

export function isUnimplemented(err: unknown): boolean {
  return err instanceof ConnectError && err.code === Code.Unimplemented;
}

export function errorText(err: unknown): string {
  if (err instanceof ConnectError) return err.rawMessage || err.message;
  if (err instanceof Error) return err.message;
  return String(err);
}
