/*
 * Builds the application's settings declaration by hand, one block for each setting, appended in a
 * fixed order. Every block fills a new record, so a field it does not set keeps the record's own
 * default and nothing carries over from the block before. Default values are kept as JSON text,
 * made by dumping a typed Value. The settings folder of the tests uses the result both as the
 * store's app settings and as the answer for the owner "app", so a default, bound or option
 * changed here also changes what the store tests read.
 */
#include "core/kernel/adapter/settings/testing/app_declaration.h"

namespace quorl::core::kernel::adapter::settings::testing {

// Returns a new list by value on each call, so a caller can alter its own without touching
// another's.
AppSettings AppDeclaration() {
  AppSettings out;
  {
    // The record lives in its own scope because it is moved into the list at the end of the block
    // and must not be used after that.
    Declared s;
    s.Key = "appearance.theme";
    s.Type = "enum";
    s.Title = "Theme";
    s.Description = "The stylesheet the window is drawn with.";
    // Dumping a string adds the JSON quotes, so the stored text is "preset:quorl" with its quotes;
    // a bare word would not parse as JSON.
    s.Default = Value(std::string("preset:quorl")).dump();
    // The choices come from a list looked up by this name when the file is checked, in place of
    // fixed Options. The name has to match the one the registry answers to, as Themes in the store
    // tests does.
    s.OptionsFrom = "themes";
    s.Preview = true;
    s.Palette = true;
    s.Icon = "palette";
    out.push_back(std::move(s));
  }
  {
    Declared s;
    s.Key = "appearance.mode";
    s.Type = "enum";
    s.Title = "Light or dark";
    s.Description = "Which half of a color pair the theme is read as";
    // Repeats the sentence of the short description and adds to it, so a change of wording belongs
    // in both.
    s.Details = "Which half of a color pair the theme is read as. A theme that declares light and dark itself leaves this nothing to choose.";
    // The default has to stay one of the option values listed below.
    s.Default = Value(std::string("system")).dump();
    s.Options.push_back({.Value = "system", .Title = "System", .Detail = ""});
    s.Options.push_back({.Value = "light", .Title = "Light", .Detail = ""});
    s.Options.push_back({.Value = "dark", .Title = "Dark", .Detail = ""});
    s.Preview = true;
    s.Palette = true;
    s.Icon = "contrast";
    out.push_back(std::move(s));
  }
  {
    Declared s;
    s.Key = "appearance.interfaceScale";
    s.Type = "range";
    s.Title = "Interface size";
    s.Description = "Scale of controls and interface text. 1 is the default.";
    // The cast decides the text: a double 1 dumps as 1.0, an int as 1.
    s.Default = Value(double(1)).dump();
    // Bounds and step are plain doubles, not JSON text like the default. The default of 1 lies two
    // steps above this minimum.
    s.Min = 0.8;
    s.Max = 2.0;
    s.Step = 0.1;
    s.Preview = true;
    s.Palette = true;
    s.Icon = "ruler";
    out.push_back(std::move(s));
  }
  {
    Declared s;
    s.Key = "appearance.textScale";
    s.Type = "range";
    s.Title = "Reading size";
    s.Description = "Scale of book and document text. 1 is the default.";
    s.Default = Value(double(1)).dump();
    s.Min = 0.8;
    s.Max = 1.75;
    s.Step = 0.1;
    s.Preview = true;
    s.Palette = true;
    s.Icon = "a-large-small";
    out.push_back(std::move(s));
  }
  {
    Declared s;
    s.Key = "editor.fontSize";
    s.Type = "range";
    s.Title = "Font size";
    s.Description = "Size of editor text in px, whatever the interface size.";
    // With no font size in the file, GetValue returns this default as the number 14.0, which the
    // views test expects.
    s.Default = Value(double(14)).dump();
    s.Min = 10.0;
    s.Max = 32.0;
    s.Step = 1.0;
    s.Palette = true;
    s.Icon = "type";
    out.push_back(std::move(s));
  }
  {
    Declared s;
    s.Key = "editor.fontFamily";
    // The options below are presets offered beside free text, so the type is a string and not an
    // enum: an installed family outside the list is a valid value.
    s.Type = "string";
    s.Title = "Font family";
    s.Description = "Choose a preset or enter an installed font family.";
    s.Default = Value(std::string("")).dump();
    s.Options.push_back({.Value = "", .Title = "As in the theme", .Detail = ""});
    s.Options.push_back({.Value = "sans", .Title = "Sans", .Detail = ""});
    s.Options.push_back({.Value = "serif", .Title = "Serif", .Detail = ""});
    s.Options.push_back({.Value = "mono", .Title = "Mono", .Detail = ""});
    s.Palette = true;
    s.Icon = "case-sensitive";
    out.push_back(std::move(s));
  }
  {
    Declared s;
    s.Key = "editor.lineHeight";
    s.Type = "range";
    s.Title = "Line height";
    s.Description = "Height of a line of editor text as a multiple of the font size.";
    // 1.6 has no exact binary form, but the dump writes the shortest decimal that reads back to
    // the same double, so the text is 1.6.
    s.Default = Value(double(1.6)).dump();
    s.Min = 1.2;
    s.Max = 2.4;
    s.Step = 0.1;
    s.Palette = true;
    s.Icon = "line-height";
    out.push_back(std::move(s));
  }
  {
    Declared s;
    s.Key = "editor.lineNumbers";
    s.Type = "boolean";
    s.Title = "Line numbers";
    s.Description = "Number the lines in editors.";
    // A boolean dumps as the bare word false; quotes around it would make it a string and a
    // different type.
    s.Default = Value(false).dump();
    s.Palette = true;
    s.Icon = "list-ordered";
    out.push_back(std::move(s));
  }
  {
    Declared s;
    s.Key = "editor.highlightActiveLine";
    s.Type = "boolean";
    s.Title = "Highlight active line";
    s.Description = "Highlight the line containing the caret.";
    s.Default = Value(false).dump();
    s.Palette = true;
    s.Icon = "highlighter";
    out.push_back(std::move(s));
  }
  {
    Declared s;
    s.Key = "editor.softWrap";
    s.Type = "boolean";
    s.Title = "Soft wrap";
    s.Description = "Wrap long lines in editors instead of scrolling sideways.";
    // On by default, unlike the two other editor switches above.
    s.Default = Value(true).dump();
    s.Palette = true;
    s.Icon = "text-wrap";
    out.push_back(std::move(s));
  }
  {
    Declared s;
    s.Key = "naming.syncTitleAndFilename";
    s.Type = "boolean";
    s.Title = "Sync title and filename";
    s.Description = "Renaming one also renames the other.";
    s.Default = Value(true).dump();
    s.Palette = true;
    s.Icon = "refresh-cw";
    out.push_back(std::move(s));
  }
  {
    Declared s;
    s.Key = "performance.profile";
    s.Type = "enum";
    s.Title = "Performance profile";
    s.Description = "How much of the hardware indexing and models may use.";
    // Names the middle of the five options, which run from the least use of the machine to the
    // most.
    s.Default = Value(std::string("balanced")).dump();
    // The shares are words for the reader only; the record carries no figures, so a change to how
    // a profile is applied has to be repeated in these texts.
    s.Options.push_back({.Value = "eco", .Title = "Eco", .Detail = "One thread and a quarter of the memory, at the lowest priority."});
    s.Options.push_back({.Value = "low", .Title = "Low", .Detail = "A quarter of the performance cores and a quarter of the memory."});
    s.Options.push_back({.Value = "balanced", .Title = "Balanced", .Detail = "Half of the performance cores and half of the memory."});
    s.Options.push_back({.Value = "high", .Title = "High", .Detail = "Three quarters of the performance cores and of the memory."});
    s.Options.push_back({.Value = "maximum", .Title = "Maximum", .Detail = "All performance cores and 90% of the memory."});
    s.Palette = true;
    s.Icon = "gauge";
    out.push_back(std::move(s));
  }
  {
    Declared s;
    // No Default is set, so an unset value reads as nothing instead of an empty list.
    s.Key = "search.reranking";
    s.Type = "connections";
    s.Title = "Reranking";
    s.Description = "Services that order the results of a query, tried in order";
    s.Details = "Services that order the results of a query with a rerank stage by relevance, tried in order until one answers. With an OpenRouter key, add an OpenRouter connection and choose the model mongodb/rerank-3: it ranks best and answers in a few seconds. Without one, choose the Local reranker, which runs on this machine and takes tens of seconds for each run.";
    s.Max = 5.0;
    s.Operations = {"llm.rerank"};
    out.push_back(std::move(s));
  }
  {
    Declared s;
    s.Key = "search.rerankWindow";
    // From here on the search limits are of type "number" where the scales and sizes above are
    // "range", and they set no palette, icon or preview.
    s.Type = "number";
    s.Title = "Rerank window";
    s.Description = "Documents a rerank stage orders when the query names no window";
    // Reaches the rerank stage as RerankWindow 60 through GetLimits, which turns these doubles
    // into whole numbers by cutting the fraction.
    s.Default = Value(double(60)).dump();
    s.Min = 1.0;
    s.Max = 500.0;
    s.Step = 1.0;
    out.push_back(std::move(s));
  }
  {
    Declared s;
    s.Key = "search.maxReranked";
    s.Type = "number";
    s.Title = "Most reranked passages";
    s.Description = "Most passages one rerank stage sends to the reranking service";
    // Five times the default window above: the window counts documents, this one passages.
    s.Default = Value(double(300)).dump();
    s.Min = 1.0;
    s.Max = 2000.0;
    s.Step = 1.0;
    out.push_back(std::move(s));
  }
  {
    Declared s;
    s.Key = "search.maxRerankedBytes";
    s.Type = "number";
    s.Title = "Longest reranked text";
    s.Description = "Most bytes of one passage sent to the reranking service";
    // Counted in bytes, not characters, so text outside ASCII reaches the limit with fewer
    // letters.
    s.Default = Value(double(4096)).dump();
    s.Min = 256.0;
    s.Max = 32768.0;
    s.Step = 1.0;
    out.push_back(std::move(s));
  }
  {
    Declared s;
    s.Key = "search.defaultLimit";
    s.Type = "number";
    s.Title = "Default results";
    s.Description = "Results a query returns when it names no limit";
    // The views test expects this 20 both from the declaration and from the domain's own Limits,
    // so the two change together.
    s.Default = Value(double(20)).dump();
    s.Min = 1.0;
    // Equals the default of search.maxLimit below, but is a number of its own: raising that
    // default does not raise this bound.
    s.Max = 100.0;
    s.Step = 1.0;
    out.push_back(std::move(s));
  }
  {
    Declared s;
    s.Key = "search.maxLimit";
    s.Type = "number";
    s.Title = "Most results";
    s.Description = "Most results one query returns";
    s.Default = Value(double(100)).dump();
    s.Min = 1.0;
    s.Max = 1000.0;
    s.Step = 1.0;
    out.push_back(std::move(s));
  }
  {
    Declared s;
    s.Key = "search.candidatesPerCondition";
    s.Type = "number";
    s.Title = "Passages per condition";
    s.Description = "Passages the index returns for each meaning and words condition";
    s.Default = Value(double(300)).dump();
    s.Min = 1.0;
    s.Max = 5000.0;
    s.Step = 1.0;
    out.push_back(std::move(s));
  }
  {
    Declared s;
    s.Key = "search.maxCandidates";
    s.Type = "number";
    s.Title = "Most passages scored";
    s.Description = "Most passages the query is applied to";
    // With the defaults, three conditions can bring 3 x 300 = 900 passages, which fits; a fourth
    // would take the sum to 1200, above this limit.
    s.Default = Value(double(1000)).dump();
    s.Min = 1.0;
    s.Max = 10000.0;
    s.Step = 1.0;
    out.push_back(std::move(s));
  }
  {
    Declared s;
    s.Key = "search.maxPathPrefixes";
    s.Type = "number";
    s.Title = "Most folders";
    s.Description = "Most path.startsWith conditions one query joins";
    s.Default = Value(double(8)).dump();
    s.Min = 1.0;
    s.Max = 64.0;
    s.Step = 1.0;
    out.push_back(std::move(s));
  }
  {
    Declared s;
    s.Key = "search.mergeGapBytes";
    s.Type = "number";
    s.Title = "Merge gap";
    s.Description = "Largest gap in bytes between passages of one file that join";
    s.Default = Value(double(200)).dump();
    // The one number setting that may be 0; the others start at 1 or 256.
    s.Min = 0.0;
    s.Max = 4096.0;
    s.Step = 1.0;
    out.push_back(std::move(s));
  }
  {
    Declared s;
    s.Key = "logging.level";
    s.Type = "enum";
    s.Title = "Log level";
    s.Description = "Which entries are written to the application log.";
    // The same level that LogLevel falls back to for a word it does not know, so an unset and an
    // unknown level log alike.
    s.Default = Value(std::string("info")).dump();
    s.Options.push_back({.Value = "error", .Title = "Error", .Detail = ""});
    // The check compares with these exact values: "Warn " in a file is refused and the default
    // applies.
    s.Options.push_back({.Value = "warning", .Title = "Warning", .Detail = ""});
    s.Options.push_back({.Value = "info", .Title = "Info", .Detail = ""});
    s.Options.push_back({.Value = "debug", .Title = "Debug", .Detail = ""});
    out.push_back(std::move(s));
  }
  {
    // Stands after logging.level, apart from the other search settings. The list is ordered, so
    // moving the block changes the result for whoever compares whole lists.
    Declared s;
    s.Key = "search.maxQueryBytes";
    s.Type = "number";
    s.Title = "Longest query";
    s.Description = "Most bytes of the text of one query";
    s.Default = Value(double(16384)).dump();
    s.Min = 256.0;
    s.Max = 65536.0;
    s.Step = 1.0;
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace quorl::core::kernel::adapter::settings::testing
