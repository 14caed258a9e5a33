// The six "editor." settings the note tab follows, with their defaults.
export interface EditorSettings {
  fontFamily: string;
  fontSize: number;
  highlightActiveLine: boolean;
  lineHeight: number;
  lineNumbers: boolean;
  softWrap: boolean;
}

export const kEditorDefaults: EditorSettings = {
  fontFamily: "",
  fontSize: 14,
  highlightActiveLine: false,
  lineHeight: 1.6,
  lineNumbers: false,
  softWrap: true,
};

const kFamilies: Record<string, string> = {
  sans: "system-ui, sans-serif",
  serif: "Georgia, 'Times New Roman', serif",
  mono: "ui-monospace, 'DejaVu Sans Mono', monospace",
};

// The CSS font stack of the setting: a preset's, the name of an installed
// font before the interface's own, or the interface's own ("", or a name
// that holds what no font name does).
export function fontStack(family: string): string {
  const preset = kFamilies[family];
  if (preset) return preset;
  const name = family.trim();
  if (name === "" || name.length > 100 || !/^[\p{L}\p{N} ._-]+$/u.test(name)) return "inherit";
  return `"${name}", system-ui, sans-serif`;
}

// Reads "editor.<name>" values (JSON texts) over the defaults; a value of the
// wrong kind keeps the default.
export function readEditorSettings(values: { key: string; valueJson: string }[]): EditorSettings {
  const out: EditorSettings = { ...kEditorDefaults };
  for (const { key, valueJson } of values) {
    if (!key.startsWith("editor.") || valueJson === "") continue;
    const name = key.slice("editor.".length) as keyof EditorSettings;
    if (!(name in out)) continue;
    let value: unknown;
    try {
      value = JSON.parse(valueJson);
    } catch {
      continue;
    }
    if (typeof value === typeof kEditorDefaults[name]) (out as unknown as Record<string, unknown>)[name] = value;
  }
  return out;
}
