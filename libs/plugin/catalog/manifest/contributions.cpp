// Views, tab kinds, readers, text kinds, note types and themes, and the order
// in which every contribution is checked.
#include <algorithm>
#include <set>

#include <re2/re2.h>

#include "base/format.h"
#include "plugin/catalog/manifest/errors.h"
#include "plugin/catalog/manifest/issues.h"
#include "plugin/catalog/manifest/vocabulary.h"
#include "shared/note/domain/handlers.h"

namespace quorl::plugin::catalog::manifest {
namespace issues {
namespace {

// The message in ListViewCapabilityIssues spells these names out by hand, so a change here has to
// be made there too.
constexpr std::string_view kApplicationViewCapabilities[] = {"conversation", "note-editor", "vault-summary"};

const RE2& HyphenWordsPattern() {
  static const RE2 re(R"([a-z][a-z0-9]*(-[a-z0-9]+)*)");
  return re;
}
// Words separated by a single dot, colon or hyphen, as in "reader:pdf" or "a.b-c". "a..b" and "a-"
// fail because each separator needs a word after it.
const RE2& KindPattern() {
  static const RE2 re(R"([a-z][a-z0-9]*([.:-][a-z0-9]+)*)");
  return re;
}
const RE2& NoteTypePattern() {
  static const RE2 re(R"([a-zA-Z0-9_-]+)");
  return re;
}

// Ranks are compared by their text. The messages of both callers name the accepted ranks literally
// and have to follow any change to the table.
bool IsRank(const HandlerRank& r) {
  return std::find(std::begin(kRanks), std::end(kRanks), r.str()) != std::end(kRanks);
}

// Covers what needs a frontend and has no check elsewhere; readers, view capabilities and drop
// handlers test for it in their own functions. Slot entries count only if they place a view.
Issues ListFrontendIssues(const Manifest& m) {
  Issues out;
  if (m.Frontend) return out;
  const Contributes& c = m.Contributes;
  if (!c.TabKinds.empty()) {
    out.push_back(base::Errorf("%w: the plugin declares tab kinds and has no frontend to register them",
                               ErrInvalidContribution()));
  }
  if (std::any_of(c.Slots.begin(), c.Slots.end(), [](const SlotEntry& e) { return !e.View.empty(); })) {
    out.push_back(base::Errorf("%w: the plugin places views in slots and has no frontend to register them",
                               ErrInvalidContribution()));
  }
  return out;
}

// Checks the tab kinds within one manifest. Two plugins that claim the same kind are found by
// ListContributionConflicts instead.
Issues ListTabKindIssues(const std::vector<TabKind>& kinds) {
  Issues out;
  std::set<std::string_view> seen;
  for (const TabKind& k : kinds) {
    if (!RE2::FullMatch(k.Kind, KindPattern())) {
      out.push_back(base::Errorf("%w: tab kind %q is not lowercase words", ErrInvalidContribution(), k.Kind));
    } else if (seen.contains(k.Kind)) {
      out.push_back(base::Errorf("%w: tab kind %q is declared twice", ErrInvalidContribution(), k.Kind));
    }
    seen.insert(k.Kind);
    if (IsBlank(k.Title)) out.push_back(base::Errorf("%w: tab kind %q has no title", ErrInvalidContribution(), k.Kind));
    // The icon is optional, so an empty one is accepted before the pattern, which needs at least
    // one letter, is tried.
    if (!k.Icon.empty() && !RE2::FullMatch(k.Icon, HyphenWordsPattern())) {
      out.push_back(base::Errorf("%w: tab kind %q has icon %q, which is not lowercase words joined by hyphens",
                                 ErrInvalidContribution(), k.Kind, k.Icon));
    }
    if (!IsRank(k.Rank)) {
      out.push_back(base::Errorf("%w: tab kind %q has rank %q, expected %q or %q", ErrInvalidContribution(), k.Kind,
                                 k.Rank.str(), "default", "alternate"));
    }
    if (auto parsed = ParseWhen(k.When); !parsed) {
      out.push_back(base::Errorf("%w: tab kind %q: when: %w", ErrInvalidContribution(), k.Kind, parsed.error()));
    }
  }
  return out;
}

Issues ListThemeIssues(const Contributes& c) {
  Issues out;
  std::set<std::string_view> seen;
  for (const Theme& t : c.Themes) {
    if (!RE2::FullMatch(t.ID, HyphenWordsPattern())) {
      out.push_back(
          base::Errorf("%w: theme id %q is not lowercase words joined by hyphens", ErrInvalidContribution(), t.ID));
    } else if (seen.contains(t.ID)) {
      out.push_back(base::Errorf("%w: theme %q is declared twice", ErrInvalidContribution(), t.ID));
    }
    seen.insert(t.ID);
    if (IsBlank(t.Name)) out.push_back(base::Errorf("%w: theme %q has no name", ErrInvalidContribution(), t.ID));
    // An empty appearance is valid and is the "none" of the message; the word "none" itself is
    // refused.
    if (!t.Appearance.empty() && t.Appearance != "light" && t.Appearance != "dark") {
      out.push_back(base::Errorf("%w: theme %q has appearance %q, expected light, dark or none",
                                 ErrInvalidContribution(), t.ID, t.Appearance));
    }
    // An error converts to true when it holds something, so a default one means the file name was
    // accepted. Only the name is judged; the file is not opened.
    if (base::Error err = CheckThemeFile(t.File)) {
      out.push_back(base::Errorf("%w: theme %q: %w", ErrInvalidContribution(), t.ID, err));
    }
  }
  return out;
}

Issues ListReaderIssues(const Manifest& m) {
  Issues out;
  const auto& readers = m.Contributes.Readers;
  // One issue for the whole manifest, ahead of those about single readers.
  if (!readers.empty() && !m.Frontend) {
    out.push_back(
        base::Errorf("%w: the plugin declares readers and has no frontend to show them", ErrInvalidReader()));
  }
  std::set<std::string_view> seen;
  for (const Reader& r : readers) {
    // An id only has to be non-blank here. Blank ids are reported as missing each time and never
    // as duplicates.
    if (IsBlank(r.ID)) {
      out.push_back(base::Errorf("%w: a reader has no id", ErrInvalidReader()));
    } else if (seen.contains(r.ID)) {
      out.push_back(base::Errorf("%w: %q is declared twice", ErrInvalidReader(), r.ID));
    }
    seen.insert(r.ID);
    if (!IsRank(r.Rank)) {
      out.push_back(base::Errorf("%w: %q has rank %q, expected %q or %q", ErrInvalidReader(), r.ID, r.Rank.str(),
                                 "default", "alternate"));
    }
    if (r.ContentTypes.empty()) out.push_back(base::Errorf("%w: %q opens no content type", ErrInvalidReader(), r.ID));
    // Each content type is checked, so a reader with two bad ones gives two issues. They carry the
    // reader error and the cause, but not the reader's id.
    for (const ContentType& t : r.ContentTypes) {
      if (base::Error err = CheckContentType(t.str())) out.push_back(base::Errorf("%w: %w", ErrInvalidReader(), err));
    }
  }
  return out;
}

Issues ListTextKindIssues(const std::vector<TextKind>& kinds) {
  Issues out;
  std::set<std::string_view> seen;
  for (const TextKind& k : kinds) {
    if (IsBlank(k.Kind)) {
      out.push_back(base::Errorf("%w: a text kind has no kind", ErrInvalidContribution()));
    } else if (seen.contains(k.Kind)) {
      out.push_back(base::Errorf("%w: text kind %q is declared twice", ErrInvalidContribution(), k.Kind));
    }
    seen.insert(k.Kind);
    if (IsBlank(k.Title)) out.push_back(base::Errorf("%w: text kind %q has no title", ErrInvalidContribution(), k.Kind));
  }
  return out;
}

// Accepts one of the application's names or a name under the plugin's own id. For a plugin
// "org.x", "org.x.panel" passes; "org.x." has nothing after the prefix, and "org.xpanel" fails
// because the prefix includes the dot. Without that dot a plugin could claim names under a longer
// id that begins with its own.
bool IsViewCapabilityAllowed(const Manifest& m, std::string_view capability) {
  for (std::string_view a : kApplicationViewCapabilities) {
    if (capability == a) return true;
  }
  std::string prefix = m.ID + ".";
  if (!capability.starts_with(prefix)) return false;
  std::string_view rest = capability.substr(prefix.size());
  return !rest.empty() && RE2::FullMatch(rest, KindPattern());
}

Issues ListViewCapabilityIssues(const Manifest& m) {
  Issues out;
  const auto& caps = m.Contributes.ViewCapabilities;
  if (!caps.empty() && !m.Frontend) {
    out.push_back(base::Errorf("%w: the plugin declares view capabilities and has no frontend to register them",
                               ErrInvalidContribution()));
  }
  std::set<std::string_view> seen;
  for (const std::string& c : caps) {
    // A duplicate and a name that is not allowed are separate questions, so a bad name listed
    // twice gives three issues: two for the name and one for the repetition.
    if (seen.contains(c)) {
      out.push_back(base::Errorf("%w: view capability %q is declared twice", ErrInvalidContribution(), c));
    }
    seen.insert(c);
    if (!IsViewCapabilityAllowed(m, c)) {
      out.push_back(base::Errorf("%w: view capability %q is neither one of %s nor named %q followed by a name",
                                 ErrInvalidContribution(), c, "conversation, note-editor, vault-summary", m.ID + "."));
    }
  }
  return out;
}

Issues ListDropHandlerIssues(const Manifest& m) {
  Issues out;
  const auto& handlers = m.Contributes.DropHandlers;
  if (!handlers.empty() && !m.Frontend) {
    out.push_back(base::Errorf("%w: the plugin declares drop handlers and has no frontend to register them",
                               ErrInvalidContribution()));
  }
  // Shared by all drop handlers of the manifest, because a type may have one handler only:
  // "text/plain" in two handlers is as much a duplicate as twice in one.
  std::set<std::string_view> seen;
  for (const DropHandler& h : handlers) {
    if (h.Types.empty()) out.push_back(base::Errorf("%w: a drop handler lists no types", ErrInvalidContribution()));
    for (const std::string& t : h.Types) {
      if (IsBlank(t) || HasSurroundingSpace(t)) {
        out.push_back(
            base::Errorf("%w: drop type %q is empty or has surrounding space", ErrInvalidContribution(), t));
      } else if (seen.contains(t)) {
        out.push_back(base::Errorf("%w: drop type %q is declared twice", ErrInvalidContribution(), t));
      }
      seen.insert(t);
    }
  }
  return out;
}

}  // namespace

// Checks each note type's name, id pattern and heading levels. The pattern goes through the same
// CompileNotePattern that GetProfile uses, so what passes here also compiles there.
Issues ListNoteTypeIssues(const Manifest& m) {
  Issues out;
  std::set<std::string_view> seen;
  for (const NoteType& t : m.Contributes.NoteTypes) {
    if (!RE2::FullMatch(t.Type, NoteTypePattern())) {
      out.push_back(base::Errorf("%w: %q", ErrInvalidNoteType(), t.Type));
    } else if (seen.contains(t.Type)) {
      out.push_back(base::Errorf("%w: %q is declared twice", ErrInvalidNoteType(), t.Type));
    }
    seen.insert(t.Type);
    // An empty pattern compiles to nothing without an error, which makes the id pattern optional.
    if (base::Error err = CompileNotePattern(t.IDPattern).error) {
      out.push_back(base::Errorf("%w: %q has an id pattern that is no pattern: %w", ErrInvalidNoteType(), t.Type, err));
    }
    // Markdown and HTML know headings 1 to 6; 0 and 7 are each reported. The lambda is made inside
    // the loop because its message names the current type.
    auto level = [&](int64_t l) {
      if (l < 1 || l > 6) out.push_back(base::Errorf("%w: %q names heading level %d", ErrInvalidNoteType(), t.Type, l));
    };
    // Headings may be absent altogether, which is different from an empty list, so it is tested
    // before it is walked.
    if (t.Headings) std::for_each(t.Headings->begin(), t.Headings->end(), level);
    std::for_each(t.IDHeadingLevels.begin(), t.IDHeadingLevels.end(), level);
  }
  return out;
}

// The order of these calls is the order in which a reader of the issues sees them, and no check
// stops the ones after it. Commands and note types are not called from here; ListCommandIssues and
// ListNoteTypeIssues are entry points of their own.
Issues ListContributionIssues(const Manifest& m) {
  const Contributes& c = m.Contributes;
  Issues out;
  Append(out, ListFrontendIssues(m));
  Append(out, ListTabKindIssues(c.TabKinds));
  // An empty category means none was given. It has to be let through first, since the pattern does
  // not match empty text.
  if (!c.Category.empty() && !RE2::FullMatch(c.Category, HyphenWordsPattern())) {
    out.push_back(base::Errorf("%w: category %q is not lowercase words joined by hyphens", ErrInvalidContribution(),
                               c.Category));
  }
  // Unlike the category, a feature may hold any text, with spaces inside as well; only its edges
  // are checked.
  if (HasSurroundingSpace(c.Feature)) {
    out.push_back(base::Errorf("%w: feature %q has surrounding space", ErrInvalidContribution(), c.Feature));
  }
  Append(out, ListThemeIssues(c));
  Append(out, ListReaderIssues(m));
  Append(out, ListSlotIssues(m));
  Append(out, ListHandlerIssues(m));
  Append(out, ListTriggerIssues(m));
  Append(out, ListTextKindIssues(c.TextKinds));
  Append(out, ListListenerIssues(m));
  Append(out, ListKeybindingIssues(m));
  Append(out, ListViewCapabilityIssues(m));
  Append(out, ListDropHandlerIssues(m));
  Append(out, ListConnectionTypeIssues(m));
  Append(out, ListOperationIssues(m));
  Append(out, ListSearchFunctionIssues(m));
  Append(out, ListFrameIssues(m));
  return out;
}

}  // namespace issues

base::Error CheckContentType(std::string_view text) {
  auto parsed = shared::note::domain::ParseContentType(text);
  if (!parsed) return parsed.error();
  // Parsing may accept a spelling that it normalizes. Comparing the parsed form with the input
  // refuses such text, so manifests hold one spelling of each type and plain string comparison
  // works on them.
  if (parsed->str() != text) return base::Errorf("%w: %q is not written in lowercase", shared::note::domain::ErrInvalidContentType(), text);
  return {};
}

namespace {

// Lexical cleaning of a slash-separated path.
std::string CleanPath(std::string_view path) {
  bool rooted = path.starts_with('/');
  std::vector<std::string_view> parts;
  size_t i = 0;
  // The bound includes the size itself so that the last part, which has no slash behind it, is
  // still taken; the step past it then ends the loop. A trailing slash yields an empty part and
  // vanishes: "a/" becomes "a".
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." removes the folder before it, so "a/./b//../c" becomes "a/c". It cannot remove
      // another "..", which keeps "../../a" as it is.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
        continue;
      }
      // There is nothing above the root, so "/../a" becomes "/a". In a relative path the ".." is
      // kept.
      if (rooted) continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); k++) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  // A path that cancels itself out, such as "a/..", and an empty one both give ".", so the result
  // is never empty.
  return out.empty() ? "." : out;
}

}  // namespace

// Judges the name alone and returns an empty error when it is acceptable. "themes/dark.css" passes
// all the steps.
base::Error CheckThemeFile(std::string_view file) {
  if (file.empty()) return base::NewError("file is empty");
  // A backslash separates folders on Windows and a NUL ends a path in system calls, so either
  // could make the path mean something else than the slash-based steps below assume.
  if (file.find('\\') != std::string_view::npos || file.find('\0') != std::string_view::npos) {
    return base::Errorf("file %q is not a slash-separated path", file);
  }
  // A path has to equal its cleaned form: "themes/../a.css" cleans to "a.css" and is refused.
  // After this a ".." can stand only at the front, which is why the next test looks nowhere else.
  if (file.starts_with('/') || CleanPath(file) != file) return base::Errorf("file %q is not a clean relative path", file);
  if (file == ".." || file.starts_with("../")) return base::Errorf("file %q leaves the plugin folder", file);
  // The last part is taken to tell a real name from a bare extension: "themes/.css" ends in ".css"
  // but names no stylesheet.
  std::string_view last = file.substr(file.rfind('/') == std::string_view::npos ? 0 : file.rfind('/') + 1);
  if (!file.ends_with(".css") || last == ".css") return base::Errorf("file %q is not a %s stylesheet", file, ".css");
  return {};
}

NotePattern CompileNotePattern(const std::string& pattern) {
  // Neither a pattern nor an error comes back, so callers have to read a null pattern without an
  // error as "none given".
  if (pattern.empty()) return {};
  RE2::Options options;
  options.set_log_errors(false);
  // A pattern from a manifest gets RE2's default memory bound; a refusal is an issue.
  // Checked as written first: wrapping could balance a pattern that is not.
  RE2 bare(pattern, options);
  // For example "a)(b" is refused here, although wrapped it would read "^(?:a)(b)$" and compile.
  if (!bare.ok()) return {nullptr, base::NewError(bare.error())};
  // The group makes the anchors hold for the whole pattern. "a|b" becomes "^(?:a|b)$"; without the
  // group, "^a|b$" would also find a match in "ax". It does not capture, so the numbers of the
  // pattern's own groups stay the same.
  auto re = std::make_shared<RE2>("^(?:" + pattern + ")$", options);
  if (!re->ok()) return {nullptr, base::NewError(re->error())};
  return {std::move(re), {}};
}

// Turns a declared note type into the profile the note domain works with. The pattern is compiled
// again on each call.
shared::note::domain::NoteProfile GetProfile(const NoteType& type) {
  shared::note::domain::NoteProfile p;
  // A manifest that says nothing about chunks gets them; only an explicit false turns them off.
  p.HasChunks = type.Chunks.value_or(true);
  p.HeadingLevels = type.Headings;
  p.IDHeadingLevels = type.IDHeadingLevels;
  // Only the pattern is taken over, so a refused one looks the same as none here. The reason for a
  // refusal is reported by ListNoteTypeIssues.
  p.IDPattern = CompileNotePattern(type.IDPattern).pattern;
  return p;
}

}  // namespace quorl::plugin::catalog::manifest
