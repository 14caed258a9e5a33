// The tags front-end: the tag pane in the side panel, and a command (in the
// palette, and in the files pane's menu of a note) that puts the focus on
// the field that tags the open note or the note the menu was opened on.
import { createComponent, createSignal, onCleanup } from "solid-js";
import type { FrontendContext } from "@quorl/kit";
import { createTags, TagPane } from "./pane";
import { hasTagQuery, kService } from "./tags";

export function activate(ctx: FrontendContext) {
  const tabs = ctx.tabs as { active?: () => { kind: string; path: string } | undefined } | undefined;
  const openNote = () => {
    const tab = tabs?.active?.();
    return tab?.kind === "markdown" ? tab.path : "";
  };
  // A note picked in the files pane's menu, whose tags the pane then shows
  // in place of the open note's.
  const [picked, setPicked] = createSignal("");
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
      const stop = ctx.files?.onChange(() => tags.changed());
      onCleanup(() => stop?.());
      return createComponent(TagPane, {
        tags,
        activeNote: () => picked() || openNote(),
        picked,
        unpick: () => setPicked(""),
        search: (tag: string) => ctx.search?.show(hasTagQuery(tag)),
      });
    },
  });
  ctx.commands.register({
    id: "note.tag",
    title: "Tag the open note…",
    run: (target) => {
      setPicked(target?.path ?? "");
      focusField();
    },
  });
}
