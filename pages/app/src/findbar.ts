// Find in the open note: a bar at the top of the editor with the words to
// find, how many the note holds and which one the cursor is on, and steps to
// the next and the previous. The words are found as they are typed (no
// pattern), without regard to case.
import type { EditorView as EditorViewType, ViewUpdate } from "@quorl/codemirror";

type Editor = typeof import("@quorl/codemirror");

// Past this many the bar says "1000+": counting goes no further in a long note.
export const kMaxCounted = 1000;

// What the bar says for the matches of a query: "3 of 12", "12 matches"
// while the cursor is on none, "No match".
export function countText(count: number, at: number): string {
  if (count === 0) return "No match";
  const total = count > kMaxCounted ? `${kMaxCounted}+` : String(count);
  if (at > 0) return `${at} of ${total}`;
  return count === 1 ? "1 match" : `${total} matches`;
}

// The count of the query's matches in the view (up to one past the limit)
// and the 1-based number of the one selected (0 for none).
function countMatches(cm: Editor, view: EditorViewType): { count: number; at: number } {
  const query = cm.getSearchQuery(view.state);
  if (!query.valid) return { count: 0, at: 0 };
  const selected = view.state.selection.main;
  const cursor = query.getCursor(view.state);
  let count = 0;
  let at = 0;
  for (let next = cursor.next(); !next.done && count <= kMaxCounted; next = cursor.next()) {
    count += 1;
    if (next.value.from === selected.from && next.value.to === selected.to) at = count;
  }
  return { count, at };
}

// The search extension of the note's editor, with this bar as its panel and
// its keys: Ctrl+F opens it (or selects its words again), Enter and F3 go to
// the next match, Shift with either to the previous, Escape closes it.
export function findBar(cm: Editor) {
  const createPanel = (view: EditorViewType) => {
    const dom = document.createElement("div");
    dom.className = "flex items-center gap-2 border-b q-line q-panel px-3 py-1 text-sm";
    dom.dataset.testid = "find-bar";
    const field = document.createElement("input");
    field.className = "w-64 rounded border q-line bg-transparent px-2 py-0.5";
    field.placeholder = "Find in note";
    field.setAttribute("aria-label", "Find in note");
    field.setAttribute("main-field", "true");
    field.dataset.testid = "find-field";
    field.value = cm.getSearchQuery(view.state).search;
    const count = document.createElement("span");
    count.className = "q-muted min-w-20";
    count.setAttribute("role", "status");
    count.dataset.testid = "find-count";
    const button = (label: string, text: string, run: () => void) => {
      const b = document.createElement("button");
      b.type = "button";
      b.className = "rounded border q-line px-2";
      b.textContent = text;
      b.title = label;
      b.setAttribute("aria-label", label);
      b.addEventListener("click", run);
      return b;
    };
    const previous = button("Previous match (Shift+Enter)", "↑", () => void cm.findPrevious(view));
    const next = button("Next match (Enter)", "↓", () => void cm.findNext(view));
    const close = button("Close (Escape)", "✕", () => {
      cm.closeSearchPanel(view);
      view.focus();
    });
    const show = () => {
      if (field.value === "") {
        count.textContent = "";
        return;
      }
      const { count: n, at } = countMatches(cm, view);
      count.textContent = countText(n, at);
    };
    field.addEventListener("input", () => {
      view.dispatch({ effects: cm.setSearchQuery.of(new cm.SearchQuery({ search: field.value, literal: true })) });
    });
    field.addEventListener("keydown", (event) => {
      if (event.key === "Enter" || event.key === "F3") {
        event.preventDefault();
        if (event.shiftKey) cm.findPrevious(view);
        else cm.findNext(view);
      } else if (event.key === "Escape") {
        event.preventDefault();
        event.stopPropagation();
        cm.closeSearchPanel(view);
        view.focus();
      } else if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === "f") {
        event.preventDefault();
        field.select();
      }
    });
    dom.append(field, count, previous, next, close);
    return {
      dom,
      top: true,
      mount: () => {
        field.select();
        show();
      },
      update: (update: ViewUpdate) => {
        for (const tr of update.transactions) {
          for (const effect of tr.effects) {
            if (effect.is(cm.setSearchQuery) && effect.value.search !== field.value) field.value = effect.value.search;
          }
        }
        if (update.docChanged || update.selectionSet || update.transactions.some((tr) => tr.effects.length > 0)) show();
      },
    };
  };
  return [
    cm.search({ top: true, literal: true, createPanel }),
    cm.keymap.of([
      { key: "Mod-f", run: cm.openSearchPanel, scope: "editor search-panel", preventDefault: true },
      { key: "F3", run: cm.findNext, shift: cm.findPrevious, scope: "editor search-panel", preventDefault: true },
    ]),
  ];
}
