// A front-end's context as the page and a plugin's frame both make it: its
// registrations checked against the manifest, and its plugin's JSON APIs.
// Nothing here needs the window's clients, so that a frame's runtime starts
// without evaluating them.
import { kDropPermission, kReaderPermission, type Declared, type FrontendContext } from "./kitfrontend";

export class RefusedRegistration extends Error {}

const sameTypes = (a: string[], b: string[]) => a.length === b.length && a.every((t) => b.includes(t));

// The members of a front-end's context that register something.
export type Member = "tabKinds" | "readers" | "views" | "settingsViews" | "slots" | "commands" | "dropHandlers";

// Refuses a registration the plugin's manifest does not declare, or whose
// permission it does not grant, with that reason; a plugin tracked without
// its declarations may register any.
export function checkRegistration(id: string, declared: Declared | undefined, member: Member, reg: Record<string, any>) {
  if (!declared) return;
  const refuse = (what: string) => {
    throw new RefusedRegistration(`the manifest of ${id} declares no ${what}`);
  };
  // "network" is the older name of "link:open".
  const same = (p: string) => (p === "network" ? "link:open" : p);
  const need = (permission: string, what: string) => {
    if (permission && !(declared.permissions ?? []).some((p) => same(p) === same(permission))) {
      throw new RefusedRegistration(`the manifest of ${id} does not grant ${permission}, which ${what} needs`);
    }
  };
  switch (member) {
    case "tabKinds":
      if (!declared.tabKinds.includes(reg.name)) refuse(`tab kind ${reg.name}`);
      return;
    case "views":
      if (!declared.viewCapabilities.includes(reg.capability)) refuse(`view capability ${reg.capability}`);
      return;
    case "readers":
      if (!declared.readers?.some((r) => r.id === reg.id)) refuse(`reader ${reg.id}`);
      need(kReaderPermission, `the reader ${reg.id}`);
      return;
    case "settingsViews":
      if (!(declared.settingsViews ?? []).includes(reg.id)) refuse(`settings view ${reg.id}`);
      return;
    case "slots":
      if (!(declared.slots ?? []).some((s) => s.slot === reg.slot && s.view === reg.view)) refuse(`view ${reg.view} in the slot ${reg.slot}`);
      return;
    case "commands":
      if (!declared.commands.includes(reg.id)) refuse(`command ${reg.id}`);
      need(declared.commandPermissions?.[reg.id] ?? "", `the command ${reg.id}`);
      return;
    case "dropHandlers":
      if (!(declared.dropHandlers ?? []).some((types) => sameTypes(types, reg.types ?? []))) refuse(`drop handler for ${(reg.types ?? []).join(", ")}`);
      need(kDropPermission, "a drop handler");
      return;
  }
}

// A front-end's context: what the window lends (given), its registrations,
// each checked against the manifest and handed to add, and its plugin's
// JSON APIs.
export function frontendContext(
  id: string,
  declared: Declared | undefined,
  given: Record<string, unknown>,
  add: (member: Member, reg: Record<string, any>) => () => void,
  api: FrontendContext["api"],
): FrontendContext {
  const register = (member: Member) => (reg: Record<string, any>) => {
    checkRegistration(id, declared, member, reg);
    return add(member, reg);
  };
  return {
    ...given,
    id,
    identity: (given.identity as Record<string, string>) ?? {},
    tabKinds: {
      register: register("tabKinds") as FrontendContext["tabKinds"]["register"],
      closeTab: (tabId) => (given.closeTab as ((t: string) => void) | undefined)?.(tabId),
    },
    views: { offer: (capability, render) => register("views")({ capability, render }) },
    readers: { register: register("readers") as FrontendContext["readers"]["register"] },
    settingsViews: { register: register("settingsViews") as FrontendContext["settingsViews"]["register"] },
    slots: { register: register("slots") as FrontendContext["slots"]["register"] },
    // Beside what the page offers of its own commands (list, run).
    commands: { ...((given.commands as object | undefined) ?? {}), register: register("commands") as FrontendContext["commands"]["register"] },
    dropHandlers: { register: register("dropHandlers") as FrontendContext["dropHandlers"]["register"] },
    api,
  };
}

// A front-end's JSON API calls. Only the services the plugin's own manifest
// lists are asked, so that a front-end cannot reach another plugin's
// backend through the window. A window that lends no declarations (the
// flashcards window) lets it ask only the service named by its own id.
// caller marks the calls of a front-end at the page's own origin; a frame
// at the plugin's origin is known by that origin and says nothing.
export function frontendApi(id: string, declared: Declared | undefined, post: typeof fetch, caller?: string): FrontendContext["api"] {
  const send = async (service: string, method: string, request: unknown, signal?: AbortSignal) => {
    const services = declared ? (declared.services ?? []) : [id];
    if (!services.includes(service)) {
      throw new RefusedRegistration(`the manifest of ${id} lists no service ${service}`);
    }
    if (!method || /[/?#]/.test(method)) throw new Error(`${method} names no method`);
    const headers: Record<string, string> = { "Content-Type": "application/json" };
    if (caller) headers["Quorl-Caller"] = caller;
    const answer = await post(`/${encodeURIComponent(service)}/${encodeURIComponent(method)}`, {
      method: "POST",
      headers,
      body: JSON.stringify(request ?? {}),
      signal,
    });
    if (!answer.ok) throw failedCall(service, method, answer.status, await answer.text());
    return answer;
  };
  const call = async (service: string, method: string, request?: unknown) => {
    const answer = await send(service, method, request);
    const text = await answer.text();
    let body: any;
    try {
      body = text ? JSON.parse(text) : {};
    } catch {
      body = undefined;
    }
    if (body === undefined) throw new Error(`${service}/${method} answered with no JSON`);
    return body;
  };
  async function* stream(service: string, method: string, request?: unknown, signal?: AbortSignal) {
    const answer = await send(service, method, request, signal);
    if (!answer.body) return;
    const events = new ServerEvents();
    const reader = answer.body.pipeThrough(new TextDecoderStream()).getReader();
    try {
      for (;;) {
        const { value, done } = await reader.read();
        for (const event of events.take(done ? "\n\n" : value)) {
          if (event.name === "end") return;
          let data: unknown;
          try {
            data = JSON.parse(event.data);
          } catch {
            throw new Error(`${service}/${method} sent an event that is no JSON`);
          }
          if (event.name === "error") throw failedCall(service, method, 0, event.data);
          yield data;
        }
        if (done) return;
      }
    } finally {
      reader.cancel().catch(() => undefined);
    }
  }
  return { call, stream };
}

// What a view frame answers when the front-end did not register its view,
// or the command it was asked to run.
export const kNoSuchView = "the front-end did not register the view";
export const kNoSuchCommand = "the front-end did not register the command";

// A failed call's error: the backend's code and message when its body has
// them, else its text or status.
function failedCall(service: string, method: string, status: number, text: string): Error {
  let body: any;
  try {
    body = JSON.parse(text);
  } catch {
    body = undefined;
  }
  const why = body && typeof body === "object" && body.code ? `${body.code}: ${body.message ?? ""}` : text || `status ${status}`;
  return new Error(`${service}/${method}: ${why}`);
}

// Splits server-sent events out of the text as it arrives: each event is
// its name (empty for a plain message) and its data lines joined.
export class ServerEvents {
  private rest = "";
  take(chunk: string): { name: string; data: string }[] {
    this.rest += chunk.replace(/\r\n?/g, "\n");
    const out: { name: string; data: string }[] = [];
    for (let end = this.rest.indexOf("\n\n"); end >= 0; end = this.rest.indexOf("\n\n")) {
      const block = this.rest.slice(0, end);
      this.rest = this.rest.slice(end + 2);
      let name = "";
      const data: string[] = [];
      for (const line of block.split("\n")) {
        if (line.startsWith("event:")) name = line.slice(6).trim();
        else if (line.startsWith("data:")) data.push(line.slice(5).replace(/^ /, ""));
      }
      if (data.length > 0 || name) out.push({ name, data: data.join("\n") });
    }
    return out;
  }
}
