// The issue list of a whole manifest and the checks of its identity, backend,
// permissions and services.
#include <algorithm>
#include <set>

#include <re2/re2.h>

#include "base/format.h"
#include "base/unicode.h"
#include "plugin/catalog/manifest/errors.h"
#include "plugin/catalog/manifest/issues.h"
#include "plugin/catalog/manifest/manifest.h"
#include "plugin/catalog/manifest/vocabulary.h"

namespace quorl::plugin::catalog::manifest {
namespace issues {
namespace {

constexpr std::string_view kConnectionsUse = "connections:use:";

// Needs at least two segments joined by single dots, which rules out "sample", "a..b" and "../x".
// Capitals, digits, underscores and hyphens are allowed anywhere in a segment.
const RE2& PluginIDPattern() {
  static const RE2 re(R"([a-zA-Z0-9_-]+(\.[a-zA-Z0-9_-]+)+)");
  return re;
}
// Stricter than a plugin id: each segment starts with a letter and no hyphen is allowed.
const RE2& ServiceNamePattern() {
  static const RE2 re(R"([A-Za-z][A-Za-z0-9_]*(\.[A-Za-z][A-Za-z0-9_]*)+)");
  return re;
}

bool IsPermissionWord(std::string_view p) {
  return std::find(std::begin(kPermissionWords), std::end(kPermissionWords), p) != std::end(kPermissionWords);
}

}  // namespace

bool IsBlank(std::string_view s) { return base::TrimSpace(s).empty(); }
bool HasSurroundingSpace(std::string_view s) { return base::TrimSpace(s) != s; }

// The id and the version give at most one issue each, from the most basic fault on. Length is
// tested before the pattern so that an overlong id is described by its size and not copied into
// the message.
Issues ListIdentityIssues(const Manifest& m) {
  Issues out;
  if (IsBlank(m.ID)) {
    out.push_back(ErrIDEmpty());
  } else if (m.ID.size() > kMaxPluginIDBytes) {
    out.push_back(base::Errorf("%w: an id of %d bytes, at most %d", ErrIDNotReverseDNS(), m.ID.size(),
                               kMaxPluginIDBytes));
  } else if (!IsPluginID(m.ID)) {
    out.push_back(base::Errorf("%w: %q", ErrIDNotReverseDNS(), m.ID));
  }
  if (IsBlank(m.Name)) out.push_back(ErrNameEmpty());
  if (IsBlank(m.Version)) {
    out.push_back(ErrVersionEmpty());
  } else if (!IsSemver(m.Version)) {
    out.push_back(base::Errorf("%w: %q", ErrVersionNotSemver(), m.Version));
  }
  return out;
}

Issues ListProtocolIssues(const Manifest& m) {
  if (m.GetProtocol() == kHostProtocol) return {};
  return {base::Errorf("%w: %d, this host uses %d", ErrUnsupportedProtocol(), m.GetProtocol(), kHostProtocol)};
}

Issues ListCapabilityIssues(const Manifest& m) {
  Issues out;
  for (const std::string& c : m.Capabilities) {
    if (std::find(std::begin(kCapabilities), std::end(kCapabilities), c) == std::end(kCapabilities)) out.push_back(base::Errorf("%w: %s", ErrInvalidCapability(), c));
  }
  return out;
}

Issues ListActivationEventIssues(const Manifest& m) {
  Issues out;
  for (const std::string& e : m.ActivationEvents) {
    if (!IsValidActivationEvent(e)) out.push_back(base::Errorf("%w: %s", ErrInvalidActivationEvent(), e));
  }
  return out;
}

// A backend equal to a default one counts as not declared. Setting any field declares it, so an
// idle limit without an entry point is reported.
Issues ListEntrypointIssues(const Manifest& m) {
  if (m.Backend == Backend{} || !IsBlank(m.Backend.Entrypoint)) return {};
  return {base::Errorf("%w: entrypoint cannot be empty", ErrInvalidBackend())};
}

// The reverse case: lists declarations that need a backend when there is none. The order of the
// labels is the order of the issues.
Issues ListBackendlessIssues(const Manifest& m) {
  if (m.Backend != Backend{}) return {};
  const Contributes& c = m.Contributes;
  bool runtime = std::any_of(m.Dependencies.begin(), m.Dependencies.end(),
                             [](const DependencyRequirement& d) { return d.Kind == "runtime"; });
  // Only search functions themselves count, so a version without functions passes, and only
  // dependencies of kind runtime are tested.
  const std::pair<const char*, bool> labels[] = {
      {"activationEvents", !m.ActivationEvents.empty()},
      {"services", !m.Services.empty()},
      {"runtime dependencies", runtime},
      {"contributes.triggers", !c.Triggers.empty()},
      {"contributes.connectionTypes", !c.ConnectionTypes.empty()},
      {"contributes.searchFunctions", !c.SearchFunctions.Functions.empty()},
  };
  Issues out;
  for (const auto& [label, declared] : labels) {
    if (declared) out.push_back(base::Errorf("%w: %s", ErrBackendOnly(), label));
  }
  return out;
}

// 0 means no limit was given and passes; otherwise both bounds are included, so 30 and 3600 pass
// while 29, 3601 and -5 do not.
Issues ListIdleStopIssues(const Backend& b) {
  if (b.IdleStopSeconds == 0 || (b.IdleStopSeconds >= kMinIdleStopSeconds && b.IdleStopSeconds <= kMaxIdleStopSeconds)) return {};
  return {base::Errorf("%w: idleStopSeconds %d is outside %d to %d", ErrInvalidIdleLimit(), b.IdleStopSeconds,
                       kMinIdleStopSeconds, kMaxIdleStopSeconds)};
}

Issues ListPermissionIssues(const Manifest& m) {
  Issues out;
  for (const std::string& p : m.Permissions) {
    if (ParseConnectionsUse(p).second) continue;
    // "network" is accepted as another spelling of "link:open". A malformed connection permission
    // such as "connections:use:Chat" also arrives here and is reported as an unknown word.
    if (IsPermissionWord(p == "network" ? std::string_view("link:open") : std::string_view(p))) continue;
    out.push_back(base::Errorf("%w: %s", ErrInvalidPermission(), p));
  }
  // An operation may be granted by permission or held by a connections setting, not both. Each
  // setting that holds it gives its own issue.
  for (const std::string& op : ListConnectionsUse(m)) {
    for (const Setting& s : m.Settings) {
      if (s.Type != "connections") continue;
      if (std::find(s.Operations.begin(), s.Operations.end(), op) == s.Operations.end()) continue;
      out.push_back(base::Errorf("%w: %s, and the setting %s holds rows for the operation", ErrInvalidPermission(),
                                 std::string(kConnectionsUse) + op, s.Key));
    }
  }
  return out;
}

Issues ListServiceIssues(const Manifest& m) {
  Issues out;
  // The views point into m.Services, which outlives the set.
  std::set<std::string_view> seen;
  for (const std::string& name : m.Services) {
    if (!RE2::FullMatch(name, ServiceNamePattern())) {
      out.push_back(base::Errorf("%w: %q", ErrInvalidServiceName(), name));
    } else if (seen.contains(name)) {
      out.push_back(base::Errorf("%w: %q is listed twice", ErrInvalidServiceName(), name));
    }
    // Malformed names are added too, but a repeat of one stops at the pattern again, so it is
    // reported as invalid and not as listed twice.
    seen.insert(name);
  }
  return out;
}

}  // namespace issues

bool IsPluginID(std::string_view id) {
  return id.size() <= kMaxPluginIDBytes && RE2::FullMatch(id, issues::PluginIDPattern());
}

// The flag is true only for the prefix followed by a well-formed operation, and callers must test
// it before using the text: "connections:use:Chat" gives "Chat" with false, and "vault:read" comes
// back whole with false.
std::pair<std::string, bool> ParseConnectionsUse(std::string_view permission) {
  static const RE2 operation(R"([a-z][a-z0-9]*(\.[a-z][a-z0-9]*)*)");
  if (!permission.starts_with(issues::kConnectionsUse)) return {std::string(permission), false};
  std::string_view rest = permission.substr(issues::kConnectionsUse.size());
  return {std::string(rest), RE2::FullMatch(rest, operation)};
}

// Keeps the order of the permissions and any repeats, and leaves out malformed ones.
std::vector<std::string> ListConnectionsUse(const Manifest& m) {
  std::vector<std::string> out;
  for (const std::string& p : m.Permissions) {
    auto [op, ok] = ParseConnectionsUse(p);
    if (ok) out.push_back(std::move(op));
  }
  return out;
}

// Runs every check even after one has failed, so an author sees all issues at once. The order of
// the calls is the order of the result, and the table tests compare it exactly.
std::vector<base::Error> ListIssues(const Manifest& m) {
  using namespace issues;
  Issues out;
  Append(out, ListIdentityIssues(m));
  Append(out, ListProtocolIssues(m));
  Append(out, ListCapabilityIssues(m));
  Append(out, ListActivationEventIssues(m));
  Append(out, ListEntrypointIssues(m));
  Append(out, ListBackendlessIssues(m));
  Append(out, ListIdleStopIssues(m.Backend));
  Append(out, ListPermissionIssues(m));
  Append(out, ListDependencyIssues(m));
  Append(out, ListServiceIssues(m));
  Append(out, ListNoteTypeIssues(m));
  Append(out, ListCommandIssues(m));
  Append(out, ListSettingsViewIssues(m));
  Append(out, ListContributionIssues(m));
  Append(out, ListSettingLinkIssues(m));
  Append(out, ListManifestSettingIssues(m.Settings));
  return out;
}

// The issues become one error with a line for each; a manifest without issues gives an error that
// tests false.
base::Error Validate(const Manifest& m) { return base::Join(ListIssues(m)); }

// Checks the permissions alone, so faults elsewhere in the manifest do not show.
base::Error ValidatePermissions(const Manifest& m) { return base::Join(issues::ListPermissionIssues(m)); }

}  // namespace quorl::plugin::catalog::manifest
