// Commands, keybindings, handlers, triggers and frame origins.
#include <algorithm>
#include <map>
#include <set>

#include <re2/re2.h>

#include "base/format.h"
#include "base/unicode.h"
#include "plugin/catalog/manifest/errors.h"
#include "plugin/catalog/manifest/issues.h"
#include "plugin/catalog/manifest/vocabulary.h"
#include "shared/note/domain/link.h"

namespace quorl::plugin::catalog::manifest {
namespace issues {
namespace {

// Exactly one dot is allowed: "file.createText" matches, "file.create.text" and "File.create" do
// not. Like the other patterns here it is compiled once, on first use, and is meant for a full
// match, since it has no anchors of its own.
const RE2& CommandIDPattern() {
  static const RE2 re(R"([a-z][a-zA-Z0-9]*\.[a-z][a-zA-Z0-9]*)");
  return re;
}
const RE2& ArgumentNamePattern() {
  static const RE2 re(R"([a-z][a-z0-9]*(-[a-z0-9]+)*)");
  return re;
}
// Any number of modifiers in any order, each with its plus sign, then exactly one key name.
// "mod+shift+p" and "f12" match; "ctrl+" lacks the key, and "f13" fails because the function keys
// end at 12 and a full match leaves no room for the 3.
const RE2& KeyPattern() {
  static const RE2 re(
      R"(((mod|ctrl|alt|shift|meta)\+)*([a-z0-9]|f([1-9]|1[0-2])|enter|escape|tab|space|backspace|delete|home|end|)"
      R"(pageup|pagedown|up|down|left|right|comma|period|slash|backslash|semicolon|quote|minus|equal|backquote|)"
      R"(bracketleft|bracketright))");
  return re;
}

constexpr std::string_view kSharedCommands[] = {"app:file.createText"};

template <size_t N>
bool OneOf(const std::string_view (&list)[N], std::string_view item) {
  return std::find(std::begin(list), std::end(list), item) != std::end(list);
}

// Checks the condition first, because the second rule works on the names that parsing yields; a
// condition that does not parse is the one issue returned. A command with an argument "version-id"
// is refused only if its condition reads a name that starts with "version.", since the host then
// supplies that value.
Issues ListCommandWhenIssues(const Command& c) {
  auto names = ParseWhen(c.When);
  if (!names) return {base::Errorf("%w: %q: when: %w", ErrInvalidCommand(), c.ID, names.error())};
  if (!c.GetArgument("version-id")) return {};
  bool readsVersion = std::any_of(names->begin(), names->end(),
                                  [](const std::string& n) { return n.starts_with("version."); });
  if (!readsVersion) return {};
  return {base::Errorf("%w: %q declares %q, which the host gives", ErrInvalidCommandArgument(), c.ID, "version-id")};
}

// An empty permission means the command asks for none. The word is checked before the manifest's
// own list, so an unknown word is reported as unknown and not as missing from permissions. Both
// issues wrap the command error and the permission error.
Issues ListCommandPermissionIssues(const Manifest& m, const Command& c) {
  if (c.Permission.empty()) return {};
  if (!OneOf(kPermissionWords, c.Permission)) {
    return {base::Errorf("%w: %q: %w: %s", ErrInvalidCommand(), c.ID, ErrInvalidPermission(), c.Permission)};
  }
  if (!m.HasPermission(c.Permission)) {
    return {base::Errorf("%w: %q: %w: %s is missing from permissions", ErrInvalidCommand(), c.ID,
                         ErrInvalidPermission(), c.Permission)};
  }
  return {};
}

Issues ListCommandArgumentIssues(const Command& c) {
  Issues out;
  // The views point into the command's arguments, which stay in place while the set lives.
  std::set<std::string_view> seen;
  for (const CommandArgument& a : c.Arguments) {
    if (!RE2::FullMatch(a.Name, ArgumentNamePattern())) {
      out.push_back(base::Errorf("%w: %q takes %q, which is not lowercase words joined by hyphens",
                                 ErrInvalidCommandArgument(), c.ID, a.Name));
    } else if (seen.contains(a.Name)) {
      out.push_back(base::Errorf("%w: %q takes %q twice", ErrInvalidCommandArgument(), c.ID, a.Name));
    }
    // Malformed names are remembered too, but the shape test comes first: two arguments named
    // "Foo" give two shape issues and no "twice" issue.
    seen.insert(a.Name);
    if (IsBlank(a.Title)) {
      out.push_back(base::Errorf("%w: %q takes %q with no title", ErrInvalidCommandArgument(), c.ID, a.Name));
    }
    if (a.Type != "string" && a.Type != "number" && a.Type != "boolean") {
      out.push_back(base::Errorf("%w: %q takes %q of type %q, expected one of %s", ErrInvalidCommandArgument(), c.ID,
                                 a.Name, a.Type, "string, number, boolean"));
    }
  }
  return out;
}

// Checks one binding by itself: key, condition, then command and values. Bindings that clash with
// each other are the caller's concern, in ListKeybindingIssues.
Issues ListKeybindingEntryIssues(const Keybinding& k, const std::map<std::string, const Command*>& commands) {
  Issues out;
  if (!RE2::FullMatch(k.Key, KeyPattern())) {
    out.push_back(base::Errorf(
        "%w: key %q is not modifiers (mod, ctrl, alt, shift, meta) and one key name joined by plus signs",
        ErrInvalidKeybinding(), k.Key));
  }
  if (auto parsed = ParseWhen(k.When); !parsed) {
    out.push_back(base::Errorf("%w: key %q: when: %w", ErrInvalidKeybinding(), k.Key, parsed.error()));
  }
  auto own = commands.find(k.Command);
  // A short id is accepted only if this manifest declares it; a command from elsewhere has to be
  // written in full, as in "app:file.createText". With neither there is nothing to hold the values
  // against, so the check ends here.
  if (own == commands.end() && !IsFullCommandID(k.Command)) {
    out.push_back(base::Errorf("%w: key %q: command %q is neither declared by the manifest nor the full id of a command",
                               ErrInvalidKeybinding(), k.Key, k.Command));
    return out;
  }
  // For an own command the declaration is at hand and the values are checked against it. For a
  // foreign one only the id and the values can be passed on.
  Append(out, own != commands.end() ? ListSlotValueIssues(k.Command, k.Values, *own->second)
                                    : ListForeignValueIssues(k.Command, k.Values));
  return out;
}

}  // namespace

// The part before the colon may contain dots, the part after it is an object and an action as in
// CommandIDPattern. "app:file.createText" matches, "file.createText" does not for want of the
// colon.
bool IsFullCommandID(std::string_view id) {
  static const RE2 re(R"([a-z][a-zA-Z0-9.]*:[a-z][a-zA-Z0-9]*\.[a-z][a-zA-Z0-9]*)");
  return RE2::FullMatch(id, re);
}

// The pointers refer to elements of the manifest's command list, so the map is valid only while
// the manifest lives and that list is unchanged; do not pass a temporary.
std::map<std::string, const Command*> IndexCommands(const Manifest& m) {
  std::map<std::string, const Command*> out;
  for (const Command& c : m.Contributes.Commands) out[c.ID] = &c;  // a later one replaces an earlier
  return out;
}

// Runs each command through every check even after its id was refused, so that one pass reports
// all that is wrong with the manifest's commands.
Issues ListCommandIssues(const Manifest& m) {
  Issues out;
  std::set<std::string_view> seen;
  for (const Command& c : m.Contributes.Commands) {
    if (!RE2::FullMatch(c.ID, CommandIDPattern())) {
      out.push_back(base::Errorf("%w: id %q is not an object and an action, each in camelCase, with a dot between them",
                                 ErrInvalidCommand(), c.ID));
    } else if (seen.contains(c.ID)) {
      out.push_back(base::Errorf("%w: %q is declared twice", ErrInvalidCommand(), c.ID));
    }
    seen.insert(c.ID);
    if (IsBlank(c.Title)) out.push_back(base::Errorf("%w: %q has no title", ErrInvalidCommand(), c.ID));
    Append(out, ListCommandWhenIssues(c));
    Append(out, ListCommandPermissionIssues(m, c));
    Append(out, ListCommandArgumentIssues(c));
  }
  return out;
}

Issues ListKeybindingIssues(const Manifest& m) {
  auto commands = IndexCommands(m);
  Issues out;
  std::set<std::pair<std::string, std::string>> seen;
  for (const Keybinding& k : m.Contributes.Keybindings) {
    Append(out, ListKeybindingEntryIssues(k, commands));
    // Space around the condition does not make a binding different: the same key with "a" and with
    // " a " counts as bound twice. The key itself is compared as written, and the same key under
    // two conditions is allowed.
    auto pair = std::make_pair(k.Key, std::string(base::TrimSpace(k.When)));
    if (seen.contains(pair)) {
      out.push_back(base::Errorf("%w: key %q is bound twice under the same condition", ErrInvalidKeybinding(), k.Key));
    }
    seen.insert(std::move(pair));
  }
  return out;
}

Issues ListHandlerIssues(const Manifest& m) {
  Issues out;
  std::set<std::string_view> seen;
  for (const Handler& h : m.Contributes.Handlers) {
    // Only commands from the shared list can be handled. A name outside it gets this issue on each
    // occurrence and never the "twice" one.
    if (!OneOf(kSharedCommands, h.Command)) {
      out.push_back(base::Errorf("%w: %q is no shared command", ErrInvalidHandler(), h.Command));
    } else if (seen.contains(h.Command)) {
      out.push_back(base::Errorf("%w: %q is handled twice", ErrInvalidHandler(), h.Command));
    }
    seen.insert(h.Command);
    if (IsBlank(h.Title)) out.push_back(base::Errorf("%w: the handler of %q has no title", ErrInvalidHandler(), h.Command));
    if (auto parsed = ParseWhen(h.When); !parsed) {
      out.push_back(base::Errorf("%w: the handler of %q: when: %w", ErrInvalidHandler(), h.Command, parsed.error()));
    }
  }
  // Either side is enough to run a handler, and a backend with a blank entrypoint counts as no
  // backend. The issue concerns the manifest as a whole, so it is reported once, however many
  // handlers there are.
  if (!m.Contributes.Handlers.empty() && IsBlank(m.Backend.Entrypoint) && !m.Frontend) {
    out.push_back(
        base::Errorf("%w: the plugin declares handlers and has no frontend or backend to run them", ErrInvalidHandler()));
  }
  return out;
}

Issues ListTriggerIssues(const Manifest& m) {
  // A trigger may run a shared command the plugin handles or a command it declares itself.
  // Handlers are matched by the command they name, commands by their id, both exactly as written.
  auto handles = [&](const std::string& command) {
    const Contributes& c = m.Contributes;
    return std::any_of(c.Handlers.begin(), c.Handlers.end(), [&](const Handler& h) { return h.Command == command; }) ||
           std::any_of(c.Commands.begin(), c.Commands.end(), [&](const Command& d) { return d.ID == command; });
  };
  Issues out;
  for (const Trigger& t : m.Contributes.Triggers) {
    // Event, command and condition are judged independently, so a single trigger can add up to
    // three issues.
    if (!OneOf(kTriggerEvents, t.Event)) out.push_back(base::Errorf("%w: %q is no event", ErrInvalidTrigger(), t.Event));
    if (!handles(t.Command)) {
      out.push_back(base::Errorf("%w: on %q runs %q, which the plugin does not handle", ErrInvalidTrigger(), t.Event,
                                 t.Command));
    }
    if (auto parsed = ParseWhen(t.When); !parsed) {
      out.push_back(base::Errorf("%w: on %q: when: %w", ErrInvalidTrigger(), t.Event, parsed.error()));
    }
  }
  return out;
}

// The decision on what an origin is belongs to the note domain; this only turns each refusal into
// an issue that names the origin.
Issues ListFrameIssues(const Manifest& m) {
  Issues out;
  for (const std::string& origin : m.Contributes.FrameOrigins) {
    if (!shared::note::domain::IsHTTPSOrigin(origin)) {
      out.push_back(base::Errorf("%w: %q is not https://host", ErrInvalidFrameOrigin(), origin));
    }
  }
  return out;
}

}  // namespace issues

}  // namespace quorl::plugin::catalog::manifest
