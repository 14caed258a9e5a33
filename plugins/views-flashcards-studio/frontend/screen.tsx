// The frame of each of the view's screens beside the review: a column with
// the way back to the decks and the screen's title.
import type { JSX } from "solid-js";
import { kButton } from "./look";

export function Screen(props: {
  testid: string;
  title: JSX.Element;
  back: () => void;
  narrow?: boolean;
  deck?: string;
  children: JSX.Element;
}) {
  return (
    <section
      class="mx-auto flex w-full flex-col px-6 py-8"
      classList={{ "max-w-3xl gap-4": !props.narrow, "max-w-2xl gap-5": props.narrow }}
      data-testid={props.testid}
      data-deck={props.deck}
    >
      <header class="flex items-center gap-3">
        <button class={kButton} onClick={() => props.back()}>
          ← Decks
        </button>
        <h1 class="flex-1 truncate text-2xl font-semibold">{props.title}</h1>
      </header>
      {props.children}
    </section>
  );
}

// What a failed call says, for a line of the screen.
export const failureText = (err: unknown) => (err instanceof Error ? err.message : String(err));
