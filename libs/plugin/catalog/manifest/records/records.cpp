// The plain queries of the manifest records.
#include "plugin/catalog/manifest/records/records.h"

#include <algorithm>

#include "base/format.h"
#include "base/unicode.h"
#include "shared/note/domain/handlers.h"

namespace quorl::plugin::catalog::manifest::records {
namespace {

constexpr std::string_view kFilesChanged = "onFilesChanged";
constexpr std::string_view kIndexChanged = "onIndexChanged";
constexpr std::string_view kNotePrefix = "note:";

// [a-zA-Z0-9_-]+
bool IsNoteTypeMask(std::string_view text) {
  // The empty text needs its own test, because all_of is true over nothing. Spelled-out ranges
  // keep the result independent of the locale and refuse non-ASCII bytes.
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// The mask an "onFilesChanged:" event carries: a content-type mask or a
// note-type mask, and whether the event carries a valid one at all.
struct FilesChangedMask {
  // Content and Note are alternatives: a valid mask with a non-empty Note is a note mask,
  // otherwise Content holds the mask.
  ContentType Content;
  std::string Note;
  bool IsValid = false;
};

FilesChangedMask GetFilesChangedMask(std::string_view event) {
  // The size is compared before the character after the name is read; "onFilesChangedX" fails on
  // the missing colon.
  if (!event.starts_with(kFilesChanged) || event.size() == kFilesChanged.size() ||
      event[kFilesChanged.size()] != ':') {
    return {};
  }
  std::string_view rest = event.substr(kFilesChanged.size() + 1);
  // Once the prefix is seen the rest must be a note mask; there is no falling back to a content
  // type.
  if (rest.starts_with(kNotePrefix)) {
    std::string_view note = rest.substr(kNotePrefix.size());
    if (!IsNoteTypeMask(note)) return {};
    return {{}, std::string(note), true};
  }
  auto content = shared::note::domain::ParseContentType(rest);
  if (!content) return {};
  return {*content, {}, true};
}

bool IsMatchingActivationEvent(std::string_view declared, std::string_view emitted) {
  // An invalid declaration wakes the plugin for nothing, even if the emitted text is identical.
  if (!IsValidActivationEvent(declared)) return false;
  // A masked declaration is cut back to the bare event name, since what an emitted event carries
  // after its colon is not compared with the mask.
  std::string_view base = GetFilesChangedMask(declared).IsValid ? kFilesChanged : declared;
  if (emitted == base) return true;
  // Accepts the base name, a colon and at least one more character, so "onFilesChanged:x" passes
  // and "onFilesChanged:" does not.
  return emitted.size() > base.size() + 1 && emitted.starts_with(base) && emitted[base.size()] == ':';
}

// Folds two spellings of one permission into one; HasPermission applies it to the wanted and to
// the declared name.
std::string_view CanonicalPermission(std::string_view permission) {
  return permission == "network" ? std::string_view("link:open") : permission;
}

bool Contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

bool IsValidActivationEvent(std::string_view event) {
  return event == kIndexChanged || event == kFilesChanged || GetFilesChangedMask(event).IsValid;
}

bool Manifest::HasBackend() const { return !base::TrimSpace(Backend.Entrypoint).empty(); }

bool Manifest::HasPermission(std::string_view permission) const {
  std::string_view want = CanonicalPermission(permission);
  return std::any_of(Permissions.begin(), Permissions.end(),
                     [&](const std::string& p) { return CanonicalPermission(p) == want; });
}

bool Manifest::HasCapability(std::string_view capability) const { return Contains(Capabilities, capability); }

bool Manifest::HasService(std::string_view service) const {
  return !service.empty() && Contains(Services, service);
}

bool Manifest::CanTarget(std::string_view target) const { return Targets.empty() || Contains(Targets, target); }

bool Manifest::IsActivatedBy(std::string_view event) const {
  return std::any_of(ActivationEvents.begin(), ActivationEvents.end(),
                     [&](const std::string& d) { return IsMatchingActivationEvent(d, event); });
}

bool Manifest::IsTakingFileTypes(const std::vector<FileType>& types) const {
  bool masked = false;
  for (const std::string& event : ActivationEvents) {
    // The bare event takes every file, so it wins over masks before and after it in the list.
    if (event == kFilesChanged) return true;
    FilesChangedMask mask = GetFilesChangedMask(event);
    // Invalid masks and other events are passed over without setting masked, so they do not
    // restrict the plugin.
    if (!mask.IsValid) continue;
    masked = true;
    for (const FileType& type : types) {
      if (!mask.Note.empty() ? type.Note.str() == mask.Note : mask.Content.Matches(type.Content)) return true;
    }
  }
  // A manifest without file masks is not restricted by file type.
  return !masked;
}

Requirements Manifest::GetRequirements() const {
  Requirements r;
  // Targets stays unset for a manifest that names none; Check treats unset and empty alike.
  if (!Targets.empty()) r.Targets = Targets;
  r.Protocol = GetProtocol();
  return r;
}

base::Error Manifest::CheckCompatibility(std::string_view target) const { return GetRequirements().Check(target); }

QUORL_DEFINE_ERROR(ErrIncompatible, kFailedPrecondition, "plugin is incompatible with the application")

std::string IncompatibleError::Message() const {
  return base::Sprintf("%s: %s: %s", ErrIncompatible().Message(), Reason, Detail);
}

std::vector<base::Error> IncompatibleError::Unwrap() const { return {ErrIncompatible()}; }

// Returns an empty error when compatible, otherwise the first mismatch, with "target" or
// "protocol" as its reason.
base::Error Requirements::Check(std::string_view target) const {
  if (Targets && !Targets->empty() && !Contains(*Targets, target)) {
    return base::MakeError<IncompatibleError>("target", base::Sprintf("runs in %v, not in %q", *Targets, target));
  }
  // A protocol of 0 means none was given and is read as 1, which matters for Requirements not
  // built by GetRequirements.
  int64_t protocol = Protocol == 0 ? 1 : Protocol;
  if (protocol != kHostProtocol) {
    return base::MakeError<IncompatibleError>(
        "protocol", base::Sprintf("uses protocol %d, the application uses %d", protocol, kHostProtocol));
  }
  return {};
}

// The list wins and the single address is then left out, not merged in; with neither the result is
// empty.
std::vector<std::string> DependencySource::GetURLs() const {
  if (!SourceURLs.empty()) return SourceURLs;
  if (!SourceURL.empty()) return {SourceURL};
  return {};
}

// Per-platform sources, if there are any, replace the requirement's own address fields entirely: a
// platform missing from them gets nothing, even when a general address is set.
std::optional<DependencySource> DependencyRequirement::GetSource(std::string_view os, std::string_view arch) const {
  if (!Sources.empty()) {
    // Must equal the Platform text exactly, for example "linux/amd64".
    std::string key = std::string(os) + "/" + std::string(arch);
    for (const DependencySource& s : Sources) {
      if (s.Platform != key) continue;
      // A copy, so filling in the single address below leaves the declaration untouched. The first
      // entry of a platform is the one used.
      DependencySource found = s;
      if (found.SourceURL.empty() && !found.SourceURLs.empty()) found.SourceURL = found.SourceURLs.front();
      return found;
    }
    return std::nullopt;
  }
  if (SourceURL.empty() && SourceURLs.empty()) return std::nullopt;
  DependencySource s;
  // One of the two is non-empty after the test above, so front() has an element to return.
  s.SourceURL = !SourceURL.empty() ? SourceURL : SourceURLs.front();
  s.SourceURLs = SourceURLs;
  s.ChecksumSHA256 = ChecksumSHA256;
  return s;
}

// Joins what distinguishes one dependency from another into a single text. A platform without a
// source still gets an identity, with the source parts empty.
std::string DependencyRequirement::GetIdentity(std::string_view os, std::string_view arch) const {
  DependencySource s = GetSource(os, arch).value_or(DependencySource{});
  std::string addresses;
  std::vector<std::string> urls = s.GetURLs();
  for (size_t i = 0; i < urls.size(); i++) {
    // Separators keep different lists apart: "ab", "c" and "a", "bc" would otherwise both read
    // "abc". The result contains zero bytes, so it must be handled by its length and not as a C
    // string.
    if (i > 0) addresses += '\0';
    addresses += urls[i];
  }
  // Order and number of the fields shape the result, so a change here changes every identity. The
  // addresses enter in their listed order, so swapping two of them gives another identity as well.
  const std::string* fields[] = {&Kind, &ID, &Version, &addresses, &s.ChecksumSHA256, &s.ArchiveMember,
                                 &s.MemberSHA256, &PluginDir};
  std::string out;
  for (size_t i = 0; i < std::size(fields); i++) {
    if (i > 0) out += '\0';
    out += *fields[i];
  }
  return out;
}

// Gives one entry per pair of reader and content type, in declaration order: a reader with three
// types adds three, one without types adds none.
std::vector<shared::note::domain::ContentHandler> Manifest::ListContentHandlers() const {
  std::vector<shared::note::domain::ContentHandler> out;
  for (const Reader& r : Contributes.Readers) {
    for (const ContentType& t : r.ContentTypes) out.push_back({ID, r.ID, t, r.Rank});
  }
  return out;
}

// Returns a copy of the first match, so changing the result does not alter the manifest.
std::optional<NoteType> Manifest::GetNoteType(std::string_view type) const {
  for (const NoteType& t : Contributes.NoteTypes) {
    if (t.Type == type) return t;
  }
  return std::nullopt;
}

bool Contributes::HasTabKind(std::string_view kind) const { return GetTabKind(kind).has_value(); }

std::optional<TabKind> Contributes::GetTabKind(std::string_view kind) const {
  for (const TabKind& k : TabKinds) {
    if (k.Kind == kind) return k;
  }
  return std::nullopt;
}

std::vector<std::string> Contributes::ListTabKinds() const {
  std::vector<std::string> out;
  for (const TabKind& k : TabKinds) out.push_back(k.Kind);
  return out;
}

// A kind declared with an empty title gives an empty text, which differs from the absent value for
// an undeclared kind.
std::optional<std::string> Contributes::GetTextKindTitle(std::string_view kind) const {
  for (const TextKind& k : TextKinds) {
    if (k.Kind == kind) return k.Title;
  }
  return std::nullopt;
}

std::optional<ConnectionField> ConnectionType::GetField(std::string_view key) const {
  for (const ConnectionField& f : Fields) {
    if (f.Key == key) return f;
  }
  return std::nullopt;
}

// Searches the row fields alone; a key declared among the ordinary fields is not found here, nor a
// row key by GetField.
std::optional<ConnectionField> ConnectionType::GetRowField(std::string_view key) const {
  for (const ConnectionField& f : RowFields) {
    if (f.Key == key) return f;
  }
  return std::nullopt;
}

bool ConnectionType::HasOperation(std::string_view operation) const {
  return Contains(Operations, operation);
}

std::optional<ConnectionType> Contributes::GetConnectionType(std::string_view id) const {
  for (const ConnectionType& t : ConnectionTypes) {
    if (t.ID == id) return t;
  }
  return std::nullopt;
}

// Splits "plugin/type" at its one slash: "acme/db" gives "acme" and "db", while "db", "/db",
// "acme/" and "a/b/c" give nothing.
std::optional<std::pair<std::string, std::string>> SplitConnectionTypeID(std::string_view full) {
  size_t slash = full.find('/');
  // Must come before the cuts below: npos + 1 wraps to 0, and the type would then be the whole
  // text.
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view plugin = full.substr(0, slash);
  std::string_view type = full.substr(slash + 1);
  if (plugin.empty() || type.empty() || type.find('/') != std::string_view::npos) return std::nullopt;
  return std::make_pair(std::string(plugin), std::string(type));
}

std::optional<CommandArgument> Command::GetArgument(std::string_view name) const {
  for (const CommandArgument& a : Arguments) {
    if (a.Name == name) return a;
  }
  return std::nullopt;
}

// The first handler of the command wins; later ones for the same command are not reached.
std::optional<Handler> Manifest::GetHandler(std::string_view command) const {
  for (const Handler& h : Contributes.Handlers) {
    if (h.Command == command) return h;
  }
  return std::nullopt;
}

// Compares the option's Value by exact text; an empty value is found only if an option declares
// it.
std::optional<SettingOption> Find(const SettingOptions& options, std::string_view value) {
  for (const SettingOption& o : options) {
    if (o.Value == value) return o;
  }
  return std::nullopt;
}

// The first setting of a key counts, the same rule the listener port check follows when it looks
// up its setting.
std::optional<Setting> Manifest::GetSetting(std::string_view key) const {
  for (const Setting& s : Settings) {
    if (s.Key == key) return s;
  }
  return std::nullopt;
}

}  // namespace quorl::plugin::catalog::manifest::records
