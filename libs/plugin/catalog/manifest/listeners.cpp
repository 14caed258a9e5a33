// Listeners and search functions.
#include <set>

#include <re2/re2.h>

#include "base/format.h"
#include "plugin/catalog/manifest/errors.h"
#include "plugin/catalog/manifest/issues.h"

namespace quorl::plugin::catalog::manifest {
namespace issues {
namespace {

// Both bounds are inclusive: 1024 and 65535 pass, 1023 and 65536 are refused.
constexpr int64_t kMinPort = 1024;
constexpr int64_t kMaxPort = 65535;
// Counted in bytes, which equal characters here because the name pattern admits ASCII alone.
constexpr size_t kMaxSearchFunctionName = 64;
// Bytes, not characters, as it is compared with std::string::size(); a text of two-byte letters
// reaches it after 150 of them.
constexpr int64_t kMaxDescription = 300;

// Gives at most one issue, the first that applies: both sources of a port named, then a bad
// setting, then a bad fixed port. A port of 0 counts as not given, so 0 with a port setting is the
// normal form for a configurable port.
std::optional<base::Error> CheckListenerPort(const Manifest& m, const Listener& l) {
  if (l.Port != 0 && !l.PortSetting.empty()) {
    return base::Errorf("%w: listener %q has both a port and a port setting", ErrInvalidContribution(), l.Name);
  }
  if (!l.PortSetting.empty()) {
    for (const Setting& s : m.Settings) {
      if (s.Key != l.PortSetting) continue;
      // The type alone decides; the range of the setting's value is not looked at here.
      if (s.Type == "number") return std::nullopt;
      break;  // only the first setting of the key counts
    }
    return base::Errorf("%w: listener %q has port setting %q, which is not a number setting of the plugin",
                        ErrInvalidContribution(), l.Name, l.PortSetting);
  }
  // Reached only without a port setting, so a listener that names neither comes here with port 0
  // and fails the lower bound. That is why the message also mentions the missing setting.
  if (l.Port < kMinPort || l.Port > kMaxPort) {
    return base::Errorf("%w: listener %q has port %d, outside %d to %d, and no port setting", ErrInvalidContribution(),
                        l.Name, l.Port, kMinPort, kMaxPort);
  }
  return std::nullopt;
}

bool IsSearchFunctionName(std::string_view name) {
  // Static, so the pattern is compiled once, on the first call.
  static const RE2 re(R"([a-z][a-zA-Z0-9]*)");
  // FullMatch anchors both ends: "fooBar2" passes, while "Foo", "foo_bar" and the empty name fail.
  return name.size() <= kMaxSearchFunctionName && RE2::FullMatch(name, re);
}

// The text goes in as an argument, not as part of the format, so a "%" in a plugin's own names is
// not read as a directive.
base::Error SearchFunctionIssue(std::string text) {
  return base::Errorf("%w: search function %s", ErrInvalidContribution(), text);
}

}  // namespace

Issues ListListenerIssues(const Manifest& m) {
  // Digits may open any word but the first: "web-2" matches, "2web", "web--ui" and "web-" do not.
  static const RE2 name(R"([a-z][a-z0-9]*(-[a-z0-9]+)*)");
  Issues out;
  const auto& listeners = m.Contributes.Listeners;
  // Reported once for the whole list, and the listeners are still checked one by one below.
  if (!listeners.empty() && IsBlank(m.Backend.Entrypoint)) {
    out.push_back(
        base::Errorf("%w: the plugin declares listeners and has no backend to serve them", ErrInvalidContribution()));
  }
  // Holds views into the names inside m, which outlives this call; no name is copied.
  std::set<std::string_view> seen;
  for (const Listener& l : listeners) {
    // A malformed name is reported as malformed each time it occurs and not also as a duplicate. A
    // well-formed name given three times yields two duplicate issues.
    if (!RE2::FullMatch(l.Name, name)) {
      out.push_back(base::Errorf("%w: listener %q is not lowercase words joined by hyphens", ErrInvalidContribution(),
                                 l.Name));
    } else if (seen.contains(l.Name)) {
      out.push_back(base::Errorf("%w: listener %q is declared twice", ErrInvalidContribution(), l.Name));
    }
    seen.insert(l.Name);
    if (auto issue = CheckListenerPort(m, l)) out.push_back(*issue);
    // The comparison is exact, so "TCP" and an empty protocol are refused too.
    if (l.Protocol != "tcp") {
      out.push_back(base::Errorf("%w: listener %q has protocol %q, want %q", ErrInvalidContribution(), l.Name,
                                 l.Protocol, "tcp"));
    }
  }
  return out;
}

Issues ListSearchFunctionIssues(const Manifest& m) {
  const SearchFunctions& sf = m.Contributes.SearchFunctions;
  // Comes before the version check, so a manifest without search functions passes whatever version
  // it carries.
  if (sf.Functions.empty()) return {};
  // The rules below are those of version 1, so under another version this is the single issue
  // returned and the functions are not judged.
  if (sf.Version != 1) return {SearchFunctionIssue(base::Sprintf("schema version %d is not supported", sf.Version))};
  Issues out;
  std::set<std::string_view> names;
  for (const SearchFunction& f : sf.Functions) {
    if (!IsSearchFunctionName(f.Name)) {
      out.push_back(SearchFunctionIssue(
          base::Sprintf("name %q is not a lowercase letter followed by letters and digits", f.Name)));
    } else if (names.contains(f.Name)) {
      out.push_back(SearchFunctionIssue(base::Sprintf("%q is declared twice", f.Name)));
    }
    names.insert(f.Name);
    // Starts empty for each function: two functions may both have an argument "query", one
    // function may not have it twice.
    std::set<std::string_view> args;
    for (const SearchFunctionArg& a : f.Args) {
      if (!IsSearchFunctionName(a.Name)) {
        out.push_back(SearchFunctionIssue(base::Sprintf(
            "%q has an argument name %q that is not a lowercase letter followed by letters and digits", f.Name,
            a.Name)));
      } else if (args.contains(a.Name)) {
        out.push_back(SearchFunctionIssue(base::Sprintf("%q names the argument %q twice", f.Name, a.Name)));
      }
      args.insert(a.Name);
      if (a.Type != "string" && a.Type != "int" && a.Type != "bool") {
        out.push_back(SearchFunctionIssue(
            base::Sprintf("%q has an argument of type %q; the type is string, int or bool", f.Name, a.Type)));
      }
    }
    // Has its own message to tell a known but unsupported level from an unknown one; an empty
    // level falls to the next branch.
    if (f.Level == "chunk") {
      out.push_back(SearchFunctionIssue(base::Sprintf("%q: chunk-level search functions are not supported", f.Name)));
    } else if (f.Level != "document") {
      out.push_back(SearchFunctionIssue(base::Sprintf("%q has the level %q; the level is document", f.Name, f.Level)));
    }
    // 300 bytes pass and 301 fail. A line break at the very end counts as well, so the text must
    // not end in a newline.
    if (IsBlank(f.Description) || f.Description.size() > static_cast<size_t>(kMaxDescription) ||
        f.Description.find_first_of("\r\n") != std::string::npos) {
      out.push_back(SearchFunctionIssue(
          base::Sprintf("%q needs a description of one line of 1 to %d bytes", f.Name, kMaxDescription)));
    }
    // Name and parenthesis must touch: for "rank", "rank(x)" counts as a call and "rank (x)" does
    // not.
    if (f.Example.find(f.Name + "(") == std::string::npos) {
      out.push_back(SearchFunctionIssue(base::Sprintf("%q needs an example that calls it", f.Name)));
    }
  }
  return out;
}

}  // namespace issues
}  // namespace quorl::plugin::catalog::manifest
