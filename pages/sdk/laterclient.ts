// A client of one of the window's services whose module (the messages of
// every service, most of what a front-end's frame would evaluate as it
// starts) is loaded at its first call. For unary calls: each method answers
// a promise.
import type { DescService } from "@bufbuild/protobuf";
import type { Client } from "@quorl/quorl";

type Quorl = typeof import("@quorl/quorl");

export function laterClient<T extends DescService>(pick: (quorl: Quorl) => T, caller?: string): Client<T> {
  let client: Promise<Client<T>> | undefined;
  const load = () => (client ??= import("@quorl/quorl").then((quorl) => quorl.clientOf(pick(quorl), caller)));
  return new Proxy({} as Client<T>, {
    // Not a promise itself ("then"), so that it may be awaited or returned.
    get: (_, method) =>
      typeof method === "string" && method !== "then"
        ? (...args: unknown[]) => load().then((c) => (c as unknown as Record<string, (...a: unknown[]) => unknown>)[method](...args))
        : undefined,
  });
}
