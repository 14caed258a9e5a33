// The window's services as Connect clients over the document's own origin,
// with the messages of the protocol. A plugin front-end's frame at its
// plugin's own origin is known by that origin: its calls say nothing of who
// calls. At the page's origin the header "Quorl-Caller" names who calls.
import { Code, ConnectError, createClient, type Client, type Interceptor, type Transport } from "@connectrpc/connect";
import { createConnectTransport } from "@connectrpc/connect-web";
import type { DescService } from "@bufbuild/protobuf";

export * from "../gen/all";
export { create, toJson, fromJson } from "@bufbuild/protobuf";
export { Code, ConnectError };
export { errorText, isUnimplemented } from "./errortext";
export type { Client, Transport };

const transports = new Map<string, Transport>();

// Whether this document is a plugin's frame at the plugin's own host.
function atPluginHost(): boolean {
  return location.hostname.endsWith(".plugin") || location.hostname.endsWith(".plugin.localhost");
}

// The transport that marks each call with caller (none: the window itself).
export function transportFor(caller?: string): Transport {
  const key = caller ?? "";
  let transport = transports.get(key);
  if (!transport) {
    const interceptors: Interceptor[] = [];
    if (caller && !atPluginHost()) {
      interceptors.push((next) => (req) => {
        req.header.set("Quorl-Caller", caller);
        return next(req);
      });
    }
    transport = createConnectTransport({ baseUrl: location.origin, useBinaryFormat: false, interceptors });
    transports.set(key, transport);
  }
  return transport;
}

export function clientOf<T extends DescService>(service: T, caller?: string): Client<T> {
  return createClient(service, transportFor(caller));
}

// A fresh id for each search, so the one it replaces can be cancelled.
export function newId(): string {
  if (typeof crypto.randomUUID === "function") return crypto.randomUUID();
  const b = crypto.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = Array.from(b, (x) => x.toString(16).padStart(2, "0")).join("");
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

