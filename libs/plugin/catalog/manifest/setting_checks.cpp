// Checks of the declared settings, the links between them and settings views.
#include <cmath>
#include <map>
#include <set>

#include <re2/re2.h>

#include "base/format.h"
#include "base/unicode.h"
#include "plugin/catalog/manifest/errors.h"
#include "plugin/catalog/manifest/issues.h"
#include "plugin/catalog/manifest/vocabulary.h"

namespace quorl::plugin::catalog::manifest {

// Reads the settings and settings views of a manifest and collects what breaks the rules as a list
// of issues, so that one pass can report several faults; an empty list means nothing was found.
// Three functions are open to other code: one for each setting on its own plus operations shared
// between settings, one for the links from a setting to earlier settings and to dependencies, and
// one for settings views. The helpers before them return lists that the callers append in order.
// Each issue wraps one of the errors defined here, so a caller can tell the kinds apart while the
// text names the key.
QUORL_DEFINE_ERROR(ErrSettingKeyEmpty, kInvalidArgument, "setting key cannot be empty")
QUORL_DEFINE_ERROR(ErrSettingKeyKept, kInvalidArgument, "the setting key is kept by the host")
QUORL_DEFINE_ERROR(ErrDuplicateSettingKey, kInvalidArgument, "duplicate setting key")
QUORL_DEFINE_ERROR(ErrInvalidSettingKey, kInvalidArgument, "invalid setting key")
QUORL_DEFINE_ERROR(ErrSettingTitleEmpty, kInvalidArgument, "setting title cannot be empty")
QUORL_DEFINE_ERROR(ErrSettingDescriptionTooLong, kInvalidArgument, "setting description is longer than one line")
QUORL_DEFINE_ERROR(ErrInvalidSettingType, kInvalidArgument, "invalid setting type")
QUORL_DEFINE_ERROR(ErrEnumWithoutOptions, kInvalidArgument, "enum setting must define options")
QUORL_DEFINE_ERROR(ErrRangeReversed, kInvalidArgument, "range min cannot exceed max")
QUORL_DEFINE_ERROR(ErrInvalidSetting, kInvalidArgument, "invalid setting")
QUORL_DEFINE_ERROR(ErrInvalidSettingsView, kInvalidArgument, "invalid settings view")

namespace issues {
namespace {

// Counted in characters rather than bytes, so accented or non-Latin text gets the same room as
// ASCII.
constexpr int64_t kMaxSettingDescription = 64;

// Compiled once, on first use, and shared after that. The pattern carries no anchors, so it must
// be used with a full match: "text.embed" and "ocr2" pass, while "Text", "a..b" and "a.1b" fail.
const RE2& SettingOperationPattern() {
  static const RE2 re(R"([a-z][a-z0-9]*(\.[a-z][a-z0-9]*)*)");
  return re;
}

bool IsSettingType(std::string_view t) {
  return std::find(std::begin(kSettingTypes), std::end(kSettingTypes), t) != std::end(kSettingTypes);
}

// The checks do not exclude one another: a number setting that generates "uuid" and has a default
// yields three issues.
Issues ListGenerateSettingIssues(const std::string& key, const Setting& s) {
  Issues out;
  if (s.Generate.empty()) return out;
  if (s.Generate != "token") {
    out.push_back(base::Errorf("%w: %s generates %q, and the host generates only %q", ErrInvalidSetting(), key,
                               s.Generate, "token"));
  }
  if (s.Type != "string") {
    out.push_back(base::Errorf("%w: %s generates a value and is no string setting", ErrInvalidSetting(), key));
  }
  // A default would compete with the generated value, so the two cannot be declared together.
  if (s.Default) out.push_back(base::Errorf("%w: %s generates a value and declares a default", ErrInvalidSetting(), key));
  return out;
}

// Accept and Multiple have a meaning for file settings alone. The extensions are checked whatever
// the type, so a wrong type does not hide a malformed entry.
Issues ListFileSettingIssues(const std::string& key, const Setting& s) {
  Issues out;
  if (!s.Accept.empty() && s.Type != "file") {
    out.push_back(base::Errorf("%w: %s accepts extensions and holds no file", ErrInvalidSetting(), key));
  }
  if (s.Multiple && s.Type != "file") {
    out.push_back(base::Errorf("%w: %s holds several paths and is no file setting", ErrInvalidSetting(), key));
  }
  for (const std::string& ext : s.Accept) {
    // The size test comes first, so the first character is read only when there is one. ".pdf"
    // passes; "pdf", "." and the empty string do not.
    if (ext.size() <= 1 || ext[0] != '.') {
      out.push_back(base::Errorf("%w: %s accepts %q, which is no extension", ErrInvalidSetting(), key, ext));
    }
  }
  return out;
}

// Splits on the type: other settings may not use the connection fields and return early, while a
// connections setting must name operations and a row limit and may not use the fields of plain
// settings.
Issues ListConnectionsSettingIssues(const std::string& key, const Setting& s) {
  Issues out;
  if (s.Type != "connections") {
    if (!s.Operations.empty()) {
      out.push_back(
          base::Errorf("%w: %s names operations and holds no rows of connections", ErrInvalidSetting(), key));
    }
    if (s.Discover) {
      out.push_back(
          base::Errorf("%w: %s discovers connections and holds no rows of connections", ErrInvalidSetting(), key));
    }
    return out;
  }
  if (s.Operations.empty()) out.push_back(base::Errorf("%w: %s names no operation", ErrInvalidSetting(), key));
  // The views point into s.Operations, which outlives the set and is not changed here.
  std::set<std::string_view> seen;
  for (const std::string& op : s.Operations) {
    if (seen.contains(op)) {
      out.push_back(base::Errorf("%w: %s names the operation %q twice", ErrInvalidSetting(), key, op));
    }
    // Inserted after the test, so an operation listed three times gives two issues. A repeated
    // name still goes through the pattern check below.
    seen.insert(op);
    if (!RE2::FullMatch(op, SettingOperationPattern())) {
      out.push_back(base::Errorf("%w: %s needs operations of lowercase words joined by dots, got %q",
                                 ErrInvalidSetting(), key, op));
    }
  }
  // Here max is the row count and is required. The test for absence comes first because the others
  // read the value; 3 passes, 0 and 2.5 do not.
  if (!s.Max || *s.Max < 1 || std::trunc(*s.Max) != *s.Max) {
    out.push_back(base::Errorf("%w: %s needs max, the number of rows, as a whole number of at least 1",
                               ErrInvalidSetting(), key));
  }
  // Fields with no meaning for rows of connections. Max is left out because it is required above;
  // each declared field gets its own issue, under its name in the manifest.
  const std::pair<const char*, bool> extras[] = {
      {"default", s.Default.has_value()}, {"options", !s.Options.empty()}, {"optionsBy", s.OptionsBy.has_value()},
      {"optionsFrom", !s.OptionsFrom.empty()}, {"min", s.Min.has_value()}, {"step", s.Step.has_value()},
      {"preview", s.Preview},
  };
  for (const auto& [name, declared] : extras) {
    if (declared) {
      out.push_back(
          base::Errorf("%w: %s holds rows of connections and declares %s", ErrInvalidSetting(), key, name));
    }
  }
  return out;
}

// Checks that need nothing but the setting itself. The key is passed in because the caller has
// trimmed it, and messages should show that form.
Issues ListManifestSettingIssue(const std::string& key, const Setting& s) {
  Issues out;
  if (IsBlank(s.Title)) out.push_back(base::Errorf("%w: %s", ErrSettingTitleEmpty(), key));
  // A description of 64 characters passes and one of 65 is reported.
  if (int64_t n = static_cast<int64_t>(base::RuneCount(s.Description)); n > kMaxSettingDescription) {
    out.push_back(base::Errorf("%w: %s has %d characters, at most %d; the full text goes in details",
                               ErrSettingDescriptionTooLong(), key, n, kMaxSettingDescription));
  }
  if (!IsSettingType(s.Type)) out.push_back(base::Errorf("%w: %q for %s", ErrInvalidSettingType(), s.Type, key));
  // An enum can get its choices in three ways: its own list, a list picked by another setting, or
  // OptionsFrom. It is at fault only when all three are missing.
  if (s.Type == "enum" && s.Options.empty() && !s.OptionsBy && s.OptionsFrom.empty()) {
    out.push_back(base::Errorf("%w: %s", ErrEnumWithoutOptions(), key));
  }
  // Equal bounds are allowed, and a range with one bound or none has nothing to compare.
  if (s.Type == "range" && s.Min && s.Max && *s.Min > *s.Max) {
    out.push_back(base::Errorf("%w: %s", ErrRangeReversed(), key));
  }
  Append(out, ListGenerateSettingIssues(key, s));
  Append(out, ListFileSettingIssues(key, s));
  Append(out, ListConnectionsSettingIssues(key, s));
  return out;
}

// Finds operations claimed by more than one connections setting. The map keeps the first holder,
// so if settings a, b and c all name one operation, the issues pair a with b and a with c.
Issues ListDuplicateOperationIssues(const std::vector<Setting>& settings) {
  Issues out;
  std::map<std::string, std::string> first;
  for (const Setting& s : settings) {
    if (s.Type != "connections") continue;
    for (const std::string& op : s.Operations) {
      auto [it, inserted] = first.emplace(op, s.Key);
      // A repeat under the same key is passed over here, since the check of the single setting
      // reports it.
      if (!inserted && it->second != s.Key) {
        out.push_back(base::Errorf("%w: %s and %s both hold rows for the operation %q", ErrInvalidSetting(),
                                   it->second, s.Key, op));
      }
    }
  }
  return out;
}

// Requires s.OptionsBy to be set. The map holds only settings declared earlier, which matters
// because resolution works in declaration order and needs the selector's value first.
Issues ListOptionsByIssues(const Setting& s, const std::map<std::string, const Setting*>& before) {
  const OptionsBy& by = *s.OptionsBy;
  if (!((s.Type == "enum" || s.Type == "string") && s.Options.empty())) {
    return {base::Errorf("%w: %s takes its options from %s and is no enum or string without options of its own",
                         ErrInvalidSetting(), s.Key, by.Setting)};
  }
  auto named = before.find(by.Setting);
  // The selector must have a fixed list of its own. One that takes its options from yet another
  // setting is refused, so selection goes one level deep.
  if (named == before.end() || named->second->Type != "enum" || named->second->OptionsBy ||
      named->second->Options.empty()) {
    return {base::Errorf("%w: %s takes its options from %q, which is no enum with options declared before it",
                         ErrInvalidSetting(), s.Key, by.Setting)};
  }
  Issues out;
  // A string setting can hold free text, so it may leave some selections without a list; an enum
  // would have nothing to choose from. If the selector offers a and b and only a has a list, an
  // enum gets one issue, for b.
  if (s.Type != "enum") return out;
  for (const SettingOption& o : named->second->Options) {
    auto list = by.Options.find(o.Value);
    if (list == by.Options.end() || list->second.empty()) {
      out.push_back(base::Errorf("%w: %s lists no options under %s %q", ErrInvalidSetting(), s.Key,
                                 named->second->Key, o.Value));
    }
  }
  return out;
}

// Requires s.When to be set. Only earlier settings can be named, so with unique keys a chain of
// conditions cannot loop back on itself.
Issues ListConditionIssues(const Setting& s, const std::map<std::string, const Setting*>& before) {
  const Condition& when = *s.When;
  std::string subject = "setting " + s.Key;
  auto named = before.find(when.Setting);
  if (named == before.end()) {
    return {base::Errorf("%w: %s is shown by %q, which is no setting declared before it", ErrInvalidSetting(), subject,
                         when.Setting)};
  }
  if (when.Is.empty()) {
    return {base::Errorf("%w: %s is shown by %s and lists no values", ErrInvalidSetting(), subject, when.Setting)};
  }
  Issues out;
  const Setting& other = *named->second;
  for (const std::string& v : when.Is) {
    // Conditions compare text, so a boolean is matched by the words true and false. A setting with
    // no options of its own, such as free text, has no list to check the value against.
    if (other.Type == "boolean" && v != "true" && v != "false") {
      out.push_back(base::Errorf("%w: %s is shown by %s holding %q, and it holds true or false", ErrInvalidSetting(),
                                 subject, when.Setting, v));
    } else if (!other.Options.empty() && !Find(other.Options, v)) {
      out.push_back(base::Errorf("%w: %s is shown by %s holding %q, which is none of its options", ErrInvalidSetting(),
                                 subject, when.Setting, v));
    }
  }
  return out;
}

// Covers the setting's own options and those under every selection, since any of them may come
// into force later.
Issues ListOptionIssues(const Manifest& m, const Setting& s) {
  std::vector<const SettingOptions*> lists = {&s.Options};
  if (s.OptionsBy) {
    for (const auto& [value, options] : s.OptionsBy->Options) lists.push_back(&options);
  }
  Issues out;
  for (const SettingOptions* list : lists) {
    for (const SettingOption& o : *list) {
      if (auto parsed = ParseWhen(o.When); !parsed) {
        out.push_back(base::Errorf("%w: %s option %q: when %q: %w", ErrInvalidSetting(), s.Key, o.Value, o.When,
                                   parsed.error()));
      }
      for (const std::string& dep : o.Dependencies) {
        // A dependency id that no declaration matches could not be provisioned when the option is
        // chosen.
        bool declared = std::any_of(m.Dependencies.begin(), m.Dependencies.end(),
                                    [&](const DependencyRequirement& d) { return d.ID == dep; });
        if (!declared) {
          out.push_back(base::Errorf("%w: %s option %q provisions %q, which the manifest does not declare",
                                     ErrInvalidSetting(), s.Key, o.Value, dep));
        }
      }
    }
  }
  return out;
}

}  // namespace

// Keys are compared after trimming, so " a " and "a" count as duplicates. An empty, kept or
// repeated key ends the checks for that setting, as its further messages would have no clear
// subject.
Issues ListManifestSettingIssues(const std::vector<Setting>& settings) {
  Issues out;
  std::set<std::string> seen;
  for (const Setting& s : settings) {
    std::string key(base::TrimSpace(s.Key));
    if (key.empty()) {
      out.push_back(ErrSettingKeyEmpty());
      continue;
    }
    if (key == "enabled" || key == "discover") {
      out.push_back(base::Errorf("%w: %s", ErrSettingKeyKept(), key));
      continue;
    }
    if (seen.contains(key)) {
      out.push_back(base::Errorf("%w: %s", ErrDuplicateSettingKey(), key));
      continue;
    }
    seen.insert(key);
    // A dotted key is reported but the setting is still checked in full.
    if (key.find('.') != std::string::npos) {
      out.push_back(base::Errorf("%w: %s holds a dot, and a key is one segment of a path", ErrInvalidSettingKey(), key));
    }
    Append(out, ListManifestSettingIssue(key, s));
  }
  // Runs over the whole list, including settings the loop above skipped.
  Append(out, ListDuplicateOperationIssues(settings));
  return out;
}

Issues ListSettingLinkIssues(const Manifest& m) {
  Issues out;
  std::map<std::string, const Setting*> before;
  for (const Setting& s : m.Settings) {
    if (s.OptionsBy) Append(out, ListOptionsByIssues(s, before));
    if (s.When) Append(out, ListConditionIssues(s, before));
    Append(out, ListOptionIssues(m, s));
    // Added only after its own checks, so a setting that names itself is treated as undeclared.
    // The pointers stay valid because m.Settings is not changed during the loop.
    before[s.Key] = &s;
  }
  return out;
}

Issues ListSettingsViewIssues(const Manifest& m) {
  Issues out;
  if (!m.SettingsViews.empty() && !m.Frontend) {
    out.push_back(base::Errorf("%w: the plugin declares settings views and has no frontend to draw them",
                               ErrInvalidSettingsView()));
  }
  std::set<std::string_view> seen;
  for (const SettingsView& v : m.SettingsViews) {
    // Blank ids are tested first, so two views without an id are both reported as lacking one and
    // not as duplicates.
    if (IsBlank(v.ID)) {
      out.push_back(base::Errorf("%w: a view has no id", ErrInvalidSettingsView()));
    } else if (seen.contains(v.ID)) {
      out.push_back(base::Errorf("%w: %q is declared twice", ErrInvalidSettingsView(), v.ID));
    }
    seen.insert(v.ID);
    if (IsBlank(v.Title)) out.push_back(base::Errorf("%w: %q has no title", ErrInvalidSettingsView(), v.ID));
  }
  return out;
}

}  // namespace issues
}  // namespace quorl::plugin::catalog::manifest
