// How the settings page shows the application's own settings: in groups, in
// the words of a person rather than of the settings file, with the limits
// that tune search behind an "Advanced" group. A setting the page has no
// words for keeps its declared title and description and goes to
// "Advanced", so nothing the program declares is hidden.

export interface SettingWords {
  group: string;
  label: string;
  description: string;
}

export const kGroups = ["Appearance", "Editor", "Notes", "Performance", "Search", "Advanced"] as const;

const kWords: Record<string, SettingWords> = {
  "appearance.theme": { group: "Appearance", label: "Theme", description: "The colours and type the window is drawn with." },
  "appearance.mode": {
    group: "Appearance",
    label: "Light or dark",
    description: "Draw the window light or dark, or follow your system. A theme with colours of its own keeps them.",
  },
  "appearance.interfaceScale": {
    group: "Appearance",
    label: "Interface size",
    description: "How large menus, tabs, buttons and lists are drawn.",
  },
  "appearance.textScale": {
    group: "Appearance",
    label: "Reading size",
    description: "How large the text of books and documents is drawn.",
  },
  "editor.fontSize": { group: "Editor", label: "Font size", description: "Size of the text in your notes, in pixels." },
  "editor.fontFamily": {
    group: "Editor",
    label: "Font",
    description: "The typeface of your notes: as the theme has it, sans, serif, monospaced, or the name of a font you installed.",
  },
  "editor.lineHeight": { group: "Editor", label: "Line spacing", description: "Space between lines, as a multiple of the font size." },
  "editor.lineNumbers": { group: "Editor", label: "Line numbers", description: "Show a number beside each line." },
  "editor.highlightActiveLine": { group: "Editor", label: "Highlight the current line", description: "Shade the line the cursor is on." },
  "editor.softWrap": {
    group: "Editor",
    label: "Wrap long lines",
    description: "Break long lines at the edge of the pane instead of scrolling sideways.",
  },
  "naming.syncTitleAndFilename": {
    group: "Notes",
    label: "Keep title and file name together",
    description: "Renaming a note's title renames its file too, and the other way round.",
  },
  "performance.profile": {
    group: "Performance",
    label: "Background work",
    description: "How much of this computer indexing and local models may use. Less keeps other programs quick; more finishes sooner.",
  },
  "search.reranking": {
    group: "Search",
    label: "Reranking",
    description: "Services that put the best matches of a search first, tried in order until one answers.",
  },
  "search.defaultLimit": { group: "Advanced", label: "Results per search", description: "How many results a search shows when it asks for no number." },
  "search.maxLimit": { group: "Advanced", label: "Most results", description: "The most results one search may ask for." },
  "search.rerankWindow": {
    group: "Advanced",
    label: "Results put in order",
    description: "How many of the first results reranking orders when a search names no number.",
  },
  "search.maxReranked": { group: "Advanced", label: "Most passages reranked", description: "The most passages one reranking sends to its service." },
  "search.maxRerankedBytes": {
    group: "Advanced",
    label: "Longest passage reranked",
    description: "The most bytes of one passage sent for reranking.",
  },
  "search.candidatesPerCondition": {
    group: "Advanced",
    label: "Passages per condition",
    description: "How many passages the index offers for each meaning or words condition of a search.",
  },
  "search.maxCandidates": { group: "Advanced", label: "Most passages weighed", description: "The most passages one search weighs." },
  "search.maxPathPrefixes": { group: "Advanced", label: "Most folders", description: "The most folder conditions one search may join." },
  "search.mergeGapBytes": {
    group: "Advanced",
    label: "Merge gap",
    description: "Passages of one file closer than this many bytes are shown as one.",
  },
  "search.maxQueryBytes": { group: "Advanced", label: "Longest search", description: "The most bytes of text one search may hold." },
  "logging.level": {
    group: "Advanced",
    label: "Log detail",
    description: "Which messages the program writes to its log: errors, warnings too, information too, or everything for finding faults.",
  },
};

export function settingWords(setting: { key: string; title: string; description: string }): SettingWords {
  return kWords[setting.key] ?? { group: "Advanced", label: setting.title || setting.key, description: setting.description };
}

// The settings in the page's groups, in the groups' order and, within one,
// in the order given; groups without settings are left out.
export function groupSettings<S extends { key: string; title: string; description: string }>(
  settings: S[],
): { group: string; items: { setting: S; words: SettingWords }[] }[] {
  const items = settings.map((setting) => ({ setting, words: settingWords(setting) }));
  return kGroups
    .map((group) => ({ group: group as string, items: items.filter((i) => i.words.group === group) }))
    .filter((g) => g.items.length > 0);
}
