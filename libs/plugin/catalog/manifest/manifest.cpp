/*
 * Answers what a manifest allows: which events wake the plugin, which file types it takes, which
 * permissions it holds and whether it can run under a given target and protocol. Event questions
 * rest on one parser that splits a file event into its mask, so validation, activation and file
 * filtering agree on what a valid mask is. Compatibility is decided by copying targets and
 * protocol into a Requirements and checking that, which lets the same check run without a
 * manifest. The queries change nothing in the manifest.
 */
#include "plugin/catalog/manifest/manifest.h"

#include <algorithm>

#include <re2/re2.h>

#include "base/format.h"
#include "base/unicode.h"
#include "shared/note/domain/handlers.h"

namespace quorl::plugin::catalog::manifest {
namespace {

constexpr std::string_view kFilesChanged = "onFilesChanged";
constexpr std::string_view kIndexChanged = "onIndexChanged";
constexpr std::string_view kNotePrefix = "note:";

// Built on first use and kept, so no RE2 is constructed during static initialisation.
const RE2& NoteTypeMaskPattern() {
  static const RE2 re("[a-zA-Z0-9_-]+");
  return re;
}

// The mask an "onFilesChanged:" event carries: a content-type mask or a
// note-type mask, and whether the event carries a valid one at all.
struct FilesChangedMask {
  ContentType Content;
  std::string Note;
  // Stays false in the empty value that the parser returns for each kind of failure. When true, a
  // non-empty Note marks a note mask and an empty one a content mask.
  bool IsValid = false;
};

FilesChangedMask GetFilesChangedMask(std::string_view event) {
  // The size test must precede the index: for the bare "onFilesChanged" there is no character
  // after the name.
  if (!event.starts_with(kFilesChanged) || event.size() == kFilesChanged.size() ||
      event[kFilesChanged.size()] != ':') {
    return {};
  }
  std::string_view rest = event.substr(kFilesChanged.size() + 1);
  // Tested before content types, so "note:a/b" is refused as a bad note mask instead of being
  // tried as a content type.
  if (rest.starts_with(kNotePrefix)) {
    std::string_view note = rest.substr(kNotePrefix.size());
    if (!RE2::FullMatch(note, NoteTypeMaskPattern())) return {};
    return {{}, std::string(note), true};
  }
  auto content = shared::note::domain::ParseContentType(rest);
  if (!content) return {};
  return {*content, {}, true};
}

bool IsMatchingActivationEvent(std::string_view declared, std::string_view emitted) {
  if (!IsValidActivationEvent(declared)) return false;
  std::string_view base = GetFilesChangedMask(declared).IsValid ? kFilesChanged : declared;
  if (emitted == base) return true;
  // At least one character must follow the colon: "onIndexChanged:" has 15 characters, the base
  // 14, and 15 > 15 fails.
  return emitted.size() > base.size() + 1 && emitted.starts_with(base) && emitted[base.size()] == ':';
}

// Callers must map both sides of a comparison, so that either spelling finds the other.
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

// An empty target list means no restriction, not that nothing is supported.
bool Manifest::CanTarget(std::string_view target) const { return Targets.empty() || Contains(Targets, target); }

bool Manifest::IsActivatedBy(std::string_view event) const {
  return std::any_of(ActivationEvents.begin(), ActivationEvents.end(),
                     [&](const std::string& d) { return IsMatchingActivationEvent(d, event); });
}

bool Manifest::IsTakingFileTypes(const std::vector<FileType>& types) const {
  bool masked = false;
  for (const std::string& event : ActivationEvents) {
    if (event == kFilesChanged) return true;
    FilesChangedMask mask = GetFilesChangedMask(event);
    if (!mask.IsValid) continue;
    masked = true;
    for (const FileType& type : types) {
      // Note types compare exactly, content types through the mask's wildcards; one matching file
      // is enough.
      if (!mask.Note.empty() ? type.Note.str() == mask.Note : mask.Content.Matches(type.Content)) return true;
    }
  }
  // A manifest without file masks is not restricted by file type.
  return !masked;
}

Requirements Manifest::GetRequirements() const {
  Requirements r;
  // Left unset rather than set to an empty list, so a reader of the requirements can tell that no
  // target was named.
  if (!Targets.empty()) r.Targets = Targets;
  r.Protocol = GetProtocol();
  return r;
}

base::Error Manifest::CheckCompatibility(std::string_view target) const { return GetRequirements().Check(target); }

const base::Error& ErrIncompatible() {
  static const base::Error err = base::NewError("plugin is incompatible with the application");
  return err;
}

std::string IncompatibleError::Message() const {
  return base::Sprintf("%s: %s: %s", ErrIncompatible().Message(), Reason, Detail);
}

// Lets base::Is find the general error behind the typed one.
std::vector<base::Error> IncompatibleError::Unwrap() const { return {ErrIncompatible()}; }

base::Error Requirements::Check(std::string_view target) const {
  // The target is checked before the protocol, so when both are wrong the error names the target.
  if (Targets && !Targets->empty() && !Contains(*Targets, target)) {
    return base::MakeError<IncompatibleError>("target", base::Sprintf("runs in %v, not in %q", *Targets, target));
  }
  // Zero stands for a protocol not given and counts as 1; other values, such as -1, are compared
  // as they are.
  int64_t protocol = Protocol == 0 ? 1 : Protocol;
  if (protocol != kHostProtocol) {
    return base::MakeError<IncompatibleError>(
        "protocol", base::Sprintf("uses protocol %d, the application uses %d", protocol, kHostProtocol));
  }
  return {};
}

}  // namespace quorl::plugin::catalog::manifest
