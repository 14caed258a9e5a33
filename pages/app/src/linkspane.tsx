// The links pane beside the open note: the notes that link to it with the
// line around each link, the links it writes (those that lead nowhere
// marked), the notes related to it, and its outline. Each row is a click (or
// Enter) away from its note; all of it is read again as the note is edited
// and as the vault changes.
import { createEffect, createMemo, createResource, createSignal, For, Index, on, onCleanup, Show, type JSX } from "solid-js";
import { errorText, LinkDirection, Relation, type RelatedNote } from "@quorl/quorl";
import type { NoteState } from "./notestate";
import { folderOf, noteName, parseWikiLink } from "./notetext";
import type { Services } from "./services";
import type { VaultFiles } from "./vaultfiles";

// The most linking notes whose lines are read.
const kMaxBacklinks = 50;

// Waits ms after the last change of source before passing it on.
function settled<T>(source: () => T, ms: number): () => T {
  const [value, setValue] = createSignal(source());
  createEffect(
    on(source, (v) => {
      const timer = setTimeout(() => setValue(() => v), ms);
      onCleanup(() => clearTimeout(timer));
    }, { defer: true }),
  );
  return value;
}

export function relationText(related: RelatedNote): string {
  switch (related.relation) {
    case Relation.PARENT:
      return "parent";
    case Relation.CHILD:
      return "child";
    case Relation.JUMP:
      return "jump";
    case Relation.SIBLING:
      return "sibling";
    case Relation.REFERENCE:
      return related.direction === LinkDirection.INCOMING
        ? "links here"
        : related.direction === LinkDirection.BOTH
          ? "linked both ways"
          : "linked from here";
    default:
      return "";
  }
}

const kRow =
  "block w-full rounded px-2 py-0.5 text-left hover:bg-black/5 focus:outline focus:outline-2 focus:outline-blue-500";

function Section(props: { title: string; count?: number; testId: string; children: JSX.Element }) {
  return (
    <section class="border-b q-line px-2 py-2" data-testid={props.testId}>
      <h3 class="q-muted mb-1 px-2 text-xs uppercase tracking-wide">
        {props.title}
        <Show when={props.count !== undefined}>
          <span class="ml-1">{props.count}</span>
        </Show>
      </h3>
      {props.children}
    </section>
  );
}

// The vault file (no note) a link names, which the index does not resolve:
// the path as written from the vault's top or from the note's folder, else
// the file of that name nearest the top; "" when the vault has none.
export function linkedFile(target: string, from: string, files: { path: string; name: string; isFolder: boolean; isNote: boolean }[]): string {
  const name = target.trim();
  const dot = name.lastIndexOf(".");
  if (!name || dot <= name.lastIndexOf("/") || name.toLowerCase().endsWith(".md")) return "";
  const lower = name.toLowerCase();
  const here = folderOf(from);
  const relative = (here ? `${here}/${name}` : name).toLowerCase();
  const base = lower.slice(lower.lastIndexOf("/") + 1);
  let best = "";
  for (const f of files) {
    if (f.isFolder || f.isNote) continue;
    const path = f.path.toLowerCase();
    if (path === lower || path === relative) return f.path;
    if (!lower.includes("/") && f.name.toLowerCase() === base) {
      const depth = (p: string) => p.split("/").length;
      if (!best || depth(f.path) < depth(best) || (depth(f.path) === depth(best) && f.path < best)) best = f.path;
    }
  }
  return best;
}

export function LinksPane(props: {
  services: Services;
  files: VaultFiles;
  note: () => NoteState | undefined;
  open: (path: string, heading?: string | number) => void;
  offerCreate: (title: string, folder: string) => void;
}) {
  const path = () => props.note()?.path ?? "";
  // Asked once the note is read: its text and saved hash are known then,
  // and asking before would only be asked again.
  const asked = () => (props.note()?.read() ? path() : "");
  // Bumped by each change of the vault, a little after it settles.
  const [changes, setChanges] = createSignal(0);
  onCleanup(props.files.onChange(() => setChanges((n) => n + 1)));
  const vault = settled(changes, 150);
  const saved = () => props.note()?.baselineHash() ?? "";
  const typed = settled(() => props.note()?.edits() ?? 0, 300);

  // One call: the vault reads the linking notes' lines itself.
  const [backlinks] = createResource(
    () => (asked() ? { path: asked(), saved: saved(), vault: vault() } : false),
    async ({ path }) =>
      (await props.services.note.listLinkingNotes({ path, limit: kMaxBacklinks })).notes.map((n) => ({
        from: n.path,
        lines: [...n.lines, ...(n.inProperties ? ["in its properties"] : [])].slice(0, 3),
      })),
  );
  const [outgoing] = createResource(
    () => (asked() ? { path: asked(), typed: typed(), vault: vault() } : false),
    async ({ path }) => {
      const text = props.note()?.text() ?? "";
      const reply = await props.services.note.resolveAddresses({ from: path, text });
      const to = new Map(reply.resolved.map((r) => [r.written, r.path]));
      const listed = Object.values(props.files.folders).flat();
      return reply.found.map((f) => {
        // An embed ("![[...]]") is read as the link inside it.
        const target = parseWikiLink(f.raw.startsWith("!") ? f.raw.slice(1) : f.raw).target;
        // A picture or another file of the vault is no note the index
        // resolves: it is found among the vault's files.
        return { raw: f.raw, text: f.text, target, to: to.get(f.address) || linkedFile(target, path, listed) };
      });
    },
  );
  const [related] = createResource(
    () => (asked() ? { path: asked(), saved: saved(), vault: vault() } : false),
    async ({ path }) => (await props.services.note.listRelatedNotes({ paths: [path], depth: 1 })).graphs[0]?.related ?? [],
  );
  const [outline] = createResource(
    () => (asked() ? { path: asked(), saved: saved(), vault: vault() } : false),
    async ({ path }) => (await props.services.note.listHeadings({ paths: [path] })).headings[0]?.headings ?? [],
  );
  // What was last read stays shown while the next read runs.
  const latest = <T,>(r: { (): T | undefined; latest: T | undefined; error: unknown }) => createMemo(() => (r.error ? undefined : r.latest));
  const backlinkList = latest(backlinks);
  const outgoingList = latest(outgoing);
  const relatedList = latest(related);
  const outlineList = latest(outline);
  const failure = () => [backlinks, outgoing, related, outline].map((r) => r.error).find(Boolean);

  return (
    <aside class="q-panel flex h-full w-72 min-w-40 shrink flex-col overflow-auto border-l q-line text-sm" data-testid="links-pane" aria-label="Links">
      <Show when={path()} fallback={<p class="q-muted px-4 py-3">Open a note to see its links.</p>}>
        <Show when={failure()}>
          <p role="alert" class="px-4 py-2 text-red-600">
            {errorText(failure())}
          </p>
        </Show>
        <Section title="Backlinks" count={backlinkList()?.length} testId="backlinks">
          <ul>
            <Index each={backlinkList()} fallback={<li class="q-muted px-2">No note links here.</li>}>
              {(b) => (
                <li data-from={b().from}>
                  <button class={kRow} onClick={() => props.open(b().from)}>
                    <span class="font-medium">{noteName(b().from)}</span>
                    <Show when={folderOf(b().from)}>
                      <span class="q-muted ml-1 text-xs">{folderOf(b().from)}</span>
                    </Show>
                    <For each={b().lines}>
                      {(line) => <span class="q-muted block truncate text-xs">{line}</span>}
                    </For>
                  </button>
                </li>
              )}
            </Index>
          </ul>
        </Section>
        <Section title="Outgoing links" count={outgoingList()?.length} testId="outgoing">
          <ul>
            <Index each={outgoingList()} fallback={<li class="q-muted px-2">This note links nowhere.</li>}>
              {(l) => (
                <li data-target={l().target} data-unresolved={l().to ? "no" : "yes"}>
                  <button
                    class={kRow}
                    title={l().to ? l().to : `No note is named “${l().target}”`}
                    onClick={() => (l().to ? props.open(l().to, parseWikiLink(l().raw).heading || undefined) : props.offerCreate(l().target, folderOf(path())))}
                  >
                    <span classList={{ "q-muted line-through decoration-dotted": !l().to }}>{l().text || l().target}</span>
                    <Show when={l().text && l().target && l().text !== l().target && !l().text.startsWith(`${l().target}#`)}>
                      <span class="q-muted ml-1 text-xs">{l().target}</span>
                    </Show>
                    <Show when={!l().to}>
                      <span class="ml-1 text-xs text-red-600">not found</span>
                    </Show>
                  </button>
                </li>
              )}
            </Index>
          </ul>
        </Section>
        <Section title="Related notes" count={relatedList()?.length} testId="related">
          <ul>
            <Index each={relatedList()} fallback={<li class="q-muted px-2">No related notes.</li>}>
              {(r) => (
                <li data-path={r().note?.path}>
                  <button class={kRow} onClick={() => props.open(r().note?.path ?? "")}>
                    <span>{r().note?.title || noteName(r().note?.path ?? "")}</span>
                    <span class="q-muted ml-1 text-xs">{relationText(r())}</span>
                  </button>
                </li>
              )}
            </Index>
          </ul>
        </Section>
        <Section title="Outline" testId="outline">
          <ul>
            <Index each={outlineList()} fallback={<li class="q-muted px-2">No headings.</li>}>
              {(h) => (
                <li data-line={h().line}>
                  <button class={kRow} style={{ "padding-left": `${(h().level - 1) * 12 + 8}px` }} onClick={() => props.open(path(), h().line)}>
                    {h().text}
                  </button>
                </li>
              )}
            </Index>
          </ul>
        </Section>
      </Show>
    </aside>
  );
}
