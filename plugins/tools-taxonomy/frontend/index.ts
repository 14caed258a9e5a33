// The tags front-end: the tag pane in the side panel, and a command (in the
// palette, and in the files pane's menu of a note) that puts the focus on
// the field that tags the open note, or the notes selected where the menu
// was opened.
import { createComponent, createEffect, createSignal, on, onCleanup } from "solid-js";
import type { FrontendContext } from "@quorl/kit";
import { createTags, TagPane } from "./pane";
import { hasTagQuery, kService } from "./tags";

export function activate(ctx: FrontendContext) {
  const tabs = ctx.tabs as { active?: () => { kind: string; path: string } | undefined } | undefined;
  const openNote = () => {
    const tab = tabs?.active?.();
    return tab?.kind === "markdown" ? tab.path : "";
  };
  // The notes picked in the files pane's menu, whose tags the pane then
  // shows in place of the open note's.
  const [picked, setPicked] = createSignal<string[]>([]);
  const focusField = () => queueMicrotask(() => document.querySelector<HTMLInputElement>("[data-testid=add-tag]")?.focus());
  ctx.slots.register({
    slot: "sidePanel",
    view: "tags",
    render: () => {
      const tags = createTags({
        getTags: () => ctx.api.call(kService, "GetTags", {}),
        getTagMap: () => ctx.api.call(kService, "GetTagMap", {}),
        setTags: (paths, toggles) => ctx.api.call(kService, "SetTags", { paths, toggles }),
      });
      void tags.refresh();
      // Opening another note ends the pick: the pane follows the open note.
      createEffect(on(openNote, () => setPicked([]), { defer: true }));
      const stop = ctx.files?.onChange(() => tags.changed());
      onCleanup(() => stop?.());
      return createComponent(TagPane, {
        tags,
        notes: () => {
          if (picked().length > 0) return picked();
          const open = openNote();
          return open ? [open] : [];
        },
        picked: () => picked().length > 0,
        unpick: () => setPicked([]),
        search: (tag: string) => ctx.search?.show(hasTagQuery(tag)),
      });
    },
  });
  ctx.commands.register({
    id: "note.tag",
    title: "Tag the open note…",
    run: (target) => {
      const paths = target?.paths?.length ? target.paths : target?.path ? [target.path] : [];
      setPicked([...new Set(paths)]);
      focusField();
    },
  });
}
