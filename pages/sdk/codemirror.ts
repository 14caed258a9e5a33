// The editor modules the note tab uses, shared with plugin front-ends.
export { EditorView, basicSetup, minimalSetup } from "codemirror";
export { EditorState, Compartment, StateEffect, StateField, Transaction, Annotation, Prec } from "@codemirror/state";
export { keymap, ViewPlugin, type ViewUpdate, Decoration, placeholder, lineNumbers, highlightActiveLine, highlightActiveLineGutter } from "@codemirror/view";
export { markdown, markdownLanguage } from "@codemirror/lang-markdown";
export { indentUnit, syntaxHighlighting, defaultHighlightStyle } from "@codemirror/language";
export { indentWithTab, history, defaultKeymap, historyKeymap } from "@codemirror/commands";
export { autocompletion, startCompletion, type Completion, type CompletionContext, type CompletionResult } from "@codemirror/autocomplete";
export {
  search,
  SearchQuery,
  setSearchQuery,
  getSearchQuery,
  findNext,
  findPrevious,
  openSearchPanel,
  closeSearchPanel,
  searchPanelOpen,
} from "@codemirror/search";
