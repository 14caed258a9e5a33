// The keys of the search box over its list of results: the arrows move the
// selection (it stays on the list, wrapping neither way), Enter opens the
// selected result. A new list selects its first result again.
export interface SearchKeyAnswer {
  selected: number;
  open: boolean; // open the selected result
  handled: boolean; // the key was the search box's, so the page's default is not wanted
}

export function searchKey(key: string, selected: number, count: number): SearchKeyAnswer {
  const at = count === 0 ? 0 : Math.min(Math.max(selected, 0), count - 1);
  switch (key) {
    case "ArrowDown":
      return { selected: count === 0 ? 0 : Math.min(at + 1, count - 1), open: false, handled: true };
    case "ArrowUp":
      return { selected: Math.max(at - 1, 0), open: false, handled: true };
    case "Enter":
      return { selected: at, open: count > 0, handled: true };
    default:
      return { selected: at, open: false, handled: false };
  }
}
