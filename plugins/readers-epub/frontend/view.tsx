// The book tab: the table of contents beside one chapter at a time, the
// chapters in reading order, find in the book, and the reading position
// kept per book. A chapter is drawn inside a shadow root, so the page's
// styles and the reader's never meet.
import { createEffect, createSignal, For, on, onCleanup, onMount, Show, type JSX } from "solid-js";
import { errorText, Question, ReaderError, ReaderNotice, type ReaderHooks, type ReaderTab } from "@quorl/kit";
import type { Api, Book } from "./api";
import { drawChapter, kChapterStyle } from "./draw";
import { entryUrl, findAcross, findIn, parseMarkup, runAt, runsOf, type MarkupNode, type MarkupText } from "./markup";

// Where a reader stands: a chapter and a book-text offset in it.
export interface Place {
  document: string;
  offset: number;
}

// Places of the books read in this page, kept past their tabs: closing a
// book and opening it again starts where the reading stopped.
const kStorePrefix = "qx.quorl.readers.epub:place:";
const remembered = new Map<string, Place>();
const keyOf = (vault: string, path: string) => `${vault}\n${path}`;

function recall(vault: string, path: string): Place | undefined {
  const key = keyOf(vault, path);
  if (remembered.has(key)) return remembered.get(key);
  try {
    return readPlace(globalThis.localStorage?.getItem(kStorePrefix + key) ?? "");
  } catch {
    return undefined;
  }
}
function remember(vault: string, path: string, place: Place) {
  const key = keyOf(vault, path);
  remembered.set(key, place);
  try {
    globalThis.localStorage?.setItem(kStorePrefix + key, JSON.stringify(place));
  } catch {
    // A page without storage keeps the place for as long as it lives.
  }
}

// A place as kept in a tab: {"document", "offset"}; a search hit's
// {"cfi"} is read by the backend instead.
export function readPlace(text: string): Place | undefined {
  try {
    const v = JSON.parse(text) as Record<string, unknown>;
    if (typeof v === "object" && v && typeof v.document === "string" && Number.isSafeInteger(v.offset)) {
      return { document: v.document, offset: Number(v.offset) };
    }
  } catch {
    // Not a place of this reader.
  }
  return undefined;
}
function readCfi(text: string): string {
  try {
    const v = JSON.parse(text) as Record<string, unknown>;
    return typeof v?.cfi === "string" ? v.cfi : "";
  } catch {
    return "";
  }
}

interface Chapter {
  nodes: MarkupNode[];
  runs: MarkupText[];
}
// A hit of find: its chapter and its place among that chapter's marks.
interface Hit {
  chapter: number;
  nth: number;
}
// Where a chapter, once drawn, is scrolled to.
// A search hit arrives at its offset with the words it matched marked.
type Arrival = { fragment: string } | { offset: number; words?: string } | { hit: number } | { top: true };

export interface ReaderState {
  path: string;
  book: () => Book | undefined;
  problem: () => string;
  chapter: () => number;
  nodes: () => MarkupNode[] | undefined;
  query: () => string;
  setQuery: (q: string) => void;
  hits: () => Hit[];
  hit: () => number;
  searching: () => boolean;
  place: () => Place | undefined;
  placeText: () => string;
  go: (chapter: number, arrival?: Arrival) => void;
  goOffset: (offset: number) => void;
  step: (by: number) => void;
  nextHit: (by: number) => void;
  scrolledTo: (offset: number) => void;
  reveal: (at: { selector: string; text: string }) => void;
  arrival: () => Arrival | undefined;
  arrived: () => void;
  image: (entry: string) => string;
  // What the reader says of itself quietly: the book changed under it, say.
  notice: () => string;
  close: () => void;
}

export function openReader(api: Api, tab: ReaderTab, { placeChanged, follow }: ReaderHooks): ReaderState {
  const [book, setBook] = createSignal<Book>();
  const [problem, setProblem] = createSignal("");
  const [chapter, setChapter] = createSignal(-1);
  const [nodes, setNodes] = createSignal<MarkupNode[]>();
  const [arrival, setArrival] = createSignal<Arrival>();
  const [place, setPlace] = createSignal<Place>();
  const [query, setQuery] = createSignal("");
  const [hits, setHits] = createSignal<Hit[]>([]);
  const [hit, setHit] = createSignal(-1);
  const [searching, setSearching] = createSignal(false);
  const [notice, setNotice] = createSignal("");
  const [stamp, setStamp] = createSignal("");
  const chapters = new Map<string, Promise<Chapter>>();
  let closed = false;
  let told: ReturnType<typeof setTimeout> | undefined;

  const readChapter = (path: string): Promise<Chapter> => {
    let found = chapters.get(path);
    if (!found) {
      const asked: Promise<Chapter> = api.readMarkup(tab.path, path).then((markup) => {
        const parsed = parseMarkup(markup);
        return { nodes: parsed, runs: runsOf(parsed) };
      });
      found = asked;
      // Only its own failure takes it out: the book read again may have put another in.
      asked.catch(() => chapters.get(path) === asked && chapters.delete(path));
      chapters.set(path, found);
    }
    return found;
  };
  const documents = () => book()?.documents ?? [];
  const chapterOf = (offset: number) => {
    const docs = documents();
    let at = 0;
    for (let i = 0; i < docs.length; i++) if (docs[i].offset <= offset) at = i;
    return at;
  };

  let loading = 0;
  const go = (index: number, to: Arrival = { top: true }) => {
    const docs = documents();
    if (index < 0 || index >= docs.length) return;
    // A word about the book read again stands until the reader moves on.
    setNotice("");
    const ticket = ++loading;
    void readChapter(docs[index].path).then(
      (c) => {
        if (closed || ticket !== loading) return;
        setProblem("");
        setArrival(to);
        setChapter(index);
        setNodes(c.nodes);
      },
      (err) => {
        if (!closed && ticket === loading) setProblem(errorText(err));
      },
    );
  };
  const goOffset = (offset: number) => go(chapterOf(offset), { offset });

  const scrolledTo = (offset: number) => {
    const doc = documents()[chapter()];
    if (!doc) return;
    const now = { document: doc.path, offset };
    const was = place();
    if (was && was.document === now.document && was.offset === now.offset) return;
    setPlace(now);
    remember(tab.vault, tab.path, now);
    clearTimeout(told);
    told = setTimeout(placeChanged, 500);
  };

  const ready = (async () => {
    try {
      const cfi = readCfi(tab.place);
      const kept = readPlace(tab.place) ?? recall(tab.vault, tab.path);
      // The chapter a book was left at is asked beside the book itself, not
      // after it: a book opened again most often shows that one, and the
      // two calls in a row were most of the time to its first drawing.
      if (!cfi && kept) void readChapter(kept.document);
      const [b, stamped] = await Promise.all([api.getBook(tab.path), api.stamp(tab.path)]);
      if (closed) return;
      setStamp(stamped);
      setBook(b);
      if (b.documents.length === 0) {
        setProblem("The book has no chapters to show.");
        return;
      }
      if (cfi) goOffset(await api.findOffset(tab.path, cfi));
      else if (kept) {
        const index = b.documents.findIndex((d) => d.path === kept.document);
        go(index >= 0 ? index : chapterOf(kept.offset), { offset: kept.offset });
      } else go(0);
    } catch (err) {
      if (!closed) setProblem(errorText(err));
    }
  })();

  // A search hit: its segment's selector names the place by its CFI,
  // which the backend turns into a book offset.
  const reveal = async (at: { selector: string; text: string }) => {
    await ready;
    const cfi = readCfi(at.selector);
    if (closed || !cfi || documents().length === 0) return;
    try {
      const offset = await api.findOffset(tab.path, cfi);
      if (!closed) go(chapterOf(offset), { offset, words: at.text });
    } catch (err) {
      if (!closed) setProblem(errorText(err));
    }
  };

  // Find runs over the text of every chapter, joined across its inline
  // elements: each chapter's hits, in reading order. It goes to the first
  // hit unless told to stay (the book read again keeps the reader's place).
  let finding = 0;
  const runFind = (q: string, show = true) => {
    const ticket = ++finding;
    setHit(-1);
    if (!q.trim()) {
      setHits([]);
      setSearching(false);
      return;
    }
    setSearching(true);
    void (async () => {
      const found: Hit[] = [];
      const docs = documents();
      for (let i = 0; i < docs.length; i++) {
        const c = await readChapter(docs[i].path).catch(() => undefined);
        if (ticket !== finding || closed) return;
        const n = c ? findAcross(c.nodes, q).count : 0;
        for (let k = 0; k < n; k++) found.push({ chapter: i, nth: k });
      }
      setHits(found);
      setSearching(false);
      // The first hit at or after the chapter read.
      const first = found.findIndex((h) => h.chapter >= chapter());
      if (found.length > 0 && show) showHit(first >= 0 ? first : 0);
    })();
  };
  createEffect(on(query, (q) => runFind(q), { defer: true }));
  const showHit = (index: number) => {
    const h = hits()[index];
    if (!h) return;
    setHit(index);
    if (h.chapter === chapter()) setArrival({ hit: h.nth });
    else go(h.chapter, { hit: h.nth });
  };

  // The book changed on disk: read it again and stay in the chapter read,
  // as far into it as before, while the new book still has that chapter
  // and that much of it; else say so and show what is nearest.
  let rereading = 0;
  const reread = async () => {
    const mine = ++rereading;
    await ready;
    try {
      const [b, stamped] = await Promise.all([api.getBook(tab.path), api.stamp(tab.path)]);
      if (closed || mine !== rereading) return;
      const before = documents();
      const index = chapter();
      const was = place() ?? (before[index] ? { document: before[index].path, offset: before[index].offset } : undefined);
      chapters.clear();
      setProblem("");
      setStamp(stamped);
      setBook(b);
      if (b.documents.length === 0) {
        setNodes(undefined);
        setChapter(-1);
        setProblem("The book has no chapters to show.");
        return;
      }
      const at = was ? b.documents.findIndex((d) => d.path === was.document) : -1;
      if (!was) {
        // Nothing was shown (the file did not read as a book before).
        go(0);
      } else if (at >= 0) {
        const old = before.find((d) => d.path === was.document);
        const into = old ? Math.max(0, was.offset - old.offset) : 0;
        const doc = b.documents[at];
        const kept = into === 0 || into < doc.length;
        go(at, kept ? { offset: doc.offset + into } : { top: true });
        if (!kept) setNotice("The book changed on disk; the place you were reading is no longer in this chapter.");
      } else {
        const nearest = Math.min(Math.max(0, index), b.documents.length - 1);
        go(nearest);
        setNotice("The book changed on disk; the chapter you were reading is no longer in it.");
      }
      if (query().trim()) runFind(query(), false);
    } catch (err) {
      if (!closed && mine === rereading) setProblem(errorText(err));
    }
  };
  const unfollow = follow(() => void reread());

  const nextHit = (by: number) => {
    const n = hits().length;
    if (n === 0) return;
    showHit((((hit() < 0 ? (by > 0 ? -1 : 0) : hit()) + by) % n + n) % n);
  };

  return {
    path: tab.path,
    book,
    problem,
    chapter,
    nodes,
    query,
    setQuery,
    hits,
    hit,
    searching,
    place,
    placeText: () => {
      const p = place();
      return p ? JSON.stringify(p) : "";
    },
    go,
    goOffset,
    step: (by) => go(chapter() + by),
    nextHit,
    scrolledTo,
    reveal: (at) => void reveal(at),
    arrival,
    arrived: () => setArrival(undefined),
    image: (entry) => entryUrl(api.pluginId, tab.path, entry, stamp()),
    notice,
    close: () => {
      closed = true;
      clearTimeout(told);
      unfollow();
    },
  };
}

// Marks the first stretch that matches words (case aside) in the run or
// the runs after it: a hit's segment begins where its passage does, its
// words may lie further on. Answers the mark, or undefined.
const kRunsAhead = 64;
function markWords(page: HTMLElement, from: HTMLElement, words: string): HTMLElement | undefined {
  page.querySelectorAll("mark[data-found]").forEach((m) => m.replaceWith(...m.childNodes));
  const runs = [...page.querySelectorAll<HTMLElement>("[data-offset]")];
  const start = Math.max(0, runs.indexOf(from));
  for (const run of runs.slice(start, start + kRunsAhead)) {
    for (const node of run.childNodes) {
      if (node.nodeType !== Node.TEXT_NODE) continue;
      const [first] = findIn(node.textContent ?? "", words);
      if (!first) continue;
      const range = document.createRange();
      range.setStart(node, first.start);
      range.setEnd(node, first.end);
      const mark = document.createElement("mark");
      mark.dataset.found = "";
      range.surroundContents(mark);
      return mark;
    }
  }
  return undefined;
}

// The part of the table of contents a place lies in.
function currentPart(book: Book, offset: number): number {
  let at = -1;
  book.parts.forEach((p, i) => {
    if (p.offset <= offset) at = i;
  });
  return at;
}

export function ReaderView(props: { state: ReaderState; toolbar?: () => JSX.Element }) {
  const s = props.state;
  let scroller: HTMLDivElement | undefined;
  let find: HTMLInputElement | undefined;
  let root: ShadowRoot | undefined;
  let page: HTMLDivElement | undefined;
  let host: HTMLDivElement | undefined;
  const [leaving, setLeaving] = createSignal("");

  // Once the host is in the page's document: a shadow root made while the
  // element still belongs to the template's could not take the page's
  // style sheet.
  const attach = (host: HTMLDivElement) => {
    root = host.attachShadow({ mode: "open" });
    const sheet = new CSSStyleSheet();
    sheet.replaceSync(kChapterStyle);
    root.adoptedStyleSheets = [sheet];
    page = document.createElement("div");
    page.className = "chapter";
    page.dataset.testid = "epub-chapter";
    root.append(page);
    root.addEventListener("click", follow);
    root.addEventListener("keydown", (e) => {
      const ke = e as KeyboardEvent;
      if (ke.key === "Enter" || ke.key === " ") follow(e);
    });
  };

  // A link of the book: to a place of the book at once, to the web only
  // once the reader said yes, and then in the desktop's browser.
  const follow = (event: Event) => {
    const link = (event.target as Element | null)?.closest?.(".link") as HTMLElement | null;
    if (!link) return;
    event.preventDefault();
    const web = link.dataset.web;
    if (web) return void setLeaving(web);
    const target = link.dataset.document ?? "";
    const index = (s.book()?.documents ?? []).findIndex((d) => d.path === target);
    if (index < 0) return;
    const fragment = link.dataset.fragment ?? "";
    if (index === s.chapter()) arrive(fragment ? { fragment } : { top: true });
    else s.go(index, fragment ? { fragment } : { top: true });
  };

  onMount(() => host && attach(host));

  // Scrolls the drawn chapter to where it was asked to arrive.
  const arrive = (to: Arrival) => {
    if (!page || !scroller) return;
    if ("fragment" in to) {
      const el = root?.getElementById(to.fragment);
      if (el) {
        el.scrollIntoView({ block: "start" });
        el.classList.remove("arrived");
        void (el as HTMLElement).offsetWidth;
        el.classList.add("arrived");
      }
    } else if ("offset" in to) {
      const runs = runsOf(s.nodes() ?? []);
      const run = runAt(runs, to.offset);
      const el = run ? page.querySelector<HTMLElement>(`[data-offset="${run.offset}"]`) : null;
      if (el) {
        const found = "words" in to && to.words ? markWords(page, el, to.words) : undefined;
        (found ?? el).scrollIntoView({ block: found ? "center" : "start" });
      } else scroller.scrollTop = 0;
    } else if ("hit" in to) {
      page.querySelectorAll("mark[data-hit].current").forEach((m) => m.classList.remove("current"));
      // A hit over inline elements is marked in pieces, all of them current.
      const pieces = [...page.querySelectorAll(`mark[data-hit="${to.hit}"]`)];
      pieces.forEach((m) => m.classList.add("current"));
      pieces[0]?.scrollIntoView({ block: "center" });
    } else scroller.scrollTop = 0;
    noteScroll();
  };

  // The offset of the first text run in view.
  const noteScroll = () => {
    if (!page || !scroller) return;
    const top = scroller.getBoundingClientRect().top;
    for (const el of page.querySelectorAll<HTMLElement>("[data-offset]")) {
      if (el.getBoundingClientRect().bottom > top + 1) {
        s.scrolledTo(Number(el.dataset.offset));
        return;
      }
    }
  };
  let frame = 0;
  const onScroll = () => {
    if (frame) return;
    frame = requestAnimationFrame(() => {
      frame = 0;
      noteScroll();
    });
  };
  onCleanup(() => cancelAnimationFrame(frame));

  // The chapter drawn again when it or the find changes, then scrolled.
  createEffect(
    on([s.nodes, s.query], ([list, q]) => {
      if (!page || !list) return;
      const docs = s.book()?.documents ?? [];
      page.replaceChildren(
        drawChapter(document, list, {
          document: docs[s.chapter()]?.path ?? "",
          documents: docs.map((d) => d.path),
          image: s.image,
          query: q,
        }),
      );
      page.dataset.document = docs[s.chapter()]?.path ?? "";
    }),
  );
  createEffect(
    on([s.arrival, s.nodes], ([to]) => {
      if (!to || !page) return;
      // After the chapter's layout, so that the place has its position.
      requestAnimationFrame(() => {
        arrive(to);
        s.arrived();
      });
    }),
  );

  const onKey = (event: KeyboardEvent) => {
    const inFind = event.target === find;
    const ctrl = event.ctrlKey || event.metaKey;
    if (ctrl && !event.shiftKey && event.key.toLowerCase() === "f") {
      event.preventDefault();
      event.stopPropagation();
      find?.focus();
      find?.select();
      return;
    }
    if (inFind) {
      if (event.key === "Enter") {
        event.preventDefault();
        s.nextHit(event.shiftKey ? -1 : 1);
      } else if (event.key === "Escape") {
        event.preventDefault();
        s.setQuery("");
        if (find) find.value = "";
        scroller?.focus();
      }
      return;
    }
    if (ctrl || event.altKey) return;
    if (event.key === "ArrowRight") {
      event.preventDefault();
      s.step(1);
    } else if (event.key === "ArrowLeft") {
      event.preventDefault();
      s.step(-1);
    }
  };

  let typing: ReturnType<typeof setTimeout> | undefined;
  onCleanup(() => clearTimeout(typing));
  const docCount = () => s.book()?.documents.length ?? 0;
  const part = () => {
    const b = s.book();
    const p = s.place();
    return b && p ? currentPart(b, p.offset) : -1;
  };

  return (
    <div class="flex h-full min-h-0 w-full" data-testid="epub-reader" data-path={s.path} data-place={s.place()?.offset} onKeyDown={onKey}>
      <nav class="q-panel flex w-64 max-w-[35%] shrink-0 flex-col overflow-auto border-r q-line p-2 text-sm" aria-label="Contents">
        <div class="mb-2 px-2 font-semibold" data-testid="epub-title">
          {s.book()?.title || s.path.slice(s.path.lastIndexOf("/") + 1)}
        </div>
        <ol data-testid="epub-toc" class="flex flex-col">
          <Show
            when={(s.book()?.parts.length ?? 0) > 0}
            fallback={
              <For each={s.book()?.documents ?? []}>
                {(d, i) => (
                  <li>
                    <button
                      class="w-full truncate rounded px-2 py-1 text-left hover:bg-black/10"
                      classList={{ "bg-black/10 font-medium": i() === s.chapter() }}
                      data-offset={d.offset}
                      onClick={() => s.go(i())}
                    >
                      {`Section ${i() + 1}`}
                    </button>
                  </li>
                )}
              </For>
            }
          >
            <For each={s.book()?.parts ?? []}>
              {(p, i) => (
                <li>
                  <button
                    class="w-full truncate rounded px-2 py-1 text-left hover:bg-black/10"
                    classList={{ "bg-black/10 font-medium": i() === part() }}
                    style={{ "padding-left": `${0.5 + p.level}rem` }}
                    data-offset={p.offset}
                    title={p.title}
                    onClick={() => s.goOffset(p.offset)}
                  >
                    {p.title}
                  </button>
                </li>
              )}
            </For>
          </Show>
        </ol>
      </nav>
      <div class="flex min-w-0 flex-1 flex-col">
        <div class="flex flex-wrap items-center gap-x-2 gap-y-1 whitespace-nowrap border-b q-line px-3 py-1 text-sm">
          <button
            class="rounded px-2 hover:bg-black/10 disabled:opacity-40"
            aria-label="Previous chapter"
            title="Previous chapter (←)"
            disabled={s.chapter() <= 0}
            onClick={() => s.step(-1)}
          >
            ←
          </button>
          <span class="q-muted tabular-nums" data-testid="epub-position">
            {docCount() > 0 && s.chapter() >= 0 ? `${s.chapter() + 1} / ${docCount()}` : ""}
          </span>
          <button
            class="rounded px-2 hover:bg-black/10 disabled:opacity-40"
            aria-label="Next chapter"
            title="Next chapter (→)"
            disabled={s.chapter() < 0 || s.chapter() >= docCount() - 1}
            onClick={() => s.step(1)}
          >
            →
          </button>
          <ReaderNotice text={s.notice()} testId="epub-notice" />
          {props.toolbar?.()}
          <div class="ml-auto flex items-center gap-2">
            <span class="q-muted tabular-nums" data-testid="epub-hits">
              {s.searching() ? "Finding…" : s.query().trim() ? `${s.hit() >= 0 ? s.hit() + 1 : 0} of ${s.hits().length}` : ""}
            </span>
            <input
              ref={find}
              type="search"
              class="w-48 rounded border q-line bg-transparent px-2 py-0.5"
              placeholder="Find in book"
              aria-label="Find in book"
              data-testid="epub-find"
              onInput={(e) => {
                const value = e.currentTarget.value;
                clearTimeout(typing);
                typing = setTimeout(() => s.setQuery(value), 200);
              }}
            />
          </div>
        </div>
        <ReaderError text={s.problem()} testId="epub-error" />
        <div ref={scroller} class="min-h-0 flex-1 overflow-auto outline-none" tabindex="-1" data-testid="epub-page" onScroll={onScroll}>
          <div ref={host} />
        </div>
      </div>
      <Question
        open={leaving() !== ""}
        text={`Open ${leaving()} in your browser? The link leads out of the book.`}
        testId="epub-leave"
        choices={[
          {
            label: "Open in browser",
            pick: () => {
              const url = leaving();
              setLeaving("");
              window.open(url, "_blank", "noopener,noreferrer");
            },
          },
          { label: "Cancel", pick: () => setLeaving("") },
        ]}
      />
    </div>
  );
}
