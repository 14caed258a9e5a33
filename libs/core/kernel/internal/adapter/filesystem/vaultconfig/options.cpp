/*
 * Answers questions about a vault's options: the getters put a default in place of an unset field,
 * and the path tests tell service folder names and notes from everything else. Nothing is cached,
 * so a changed field counts from the next call.
 */
#include "core/kernel/internal/adapter/filesystem/vaultconfig/options.h"

#include "base/unicode.h"

namespace quorl::core::kernel::internal::adapter::filesystem::vaultconfig {

std::string Options::GetServiceDir() const { return ServiceDir.empty() ? std::string(kDefaultServiceDir) : ServiceDir; }

std::chrono::nanoseconds Options::GetDebounceDelay() const {
  return DebounceDelay > std::chrono::nanoseconds::zero() ? DebounceDelay : kDefaultDebounceDelay;
}

int64_t Options::GetMaxNoteBytes() const { return MaxNoteBytes > 0 ? MaxNoteBytes : kDefaultMaxNoteBytes; }

bool Options::IsService(std::string_view name) const {
  // A view of GetServiceDir()'s result would dangle, since that function returns a temporary
  // string.
  const std::string_view service = ServiceDir.empty() ? kDefaultServiceDir : std::string_view(ServiceDir);
  if (EqualFoldASCII(name, service)) return true;
  // Letters such as the Kelvin sign fold to ASCII ones; only then is the slow way needed.
  if (base::IsASCII(name) && base::IsASCII(service)) return false;
  return base::FoldCase(name) == base::FoldCase(service);
}

shared::note::domain::SourceKind Options::Kind(std::string_view path) const {
  return IsNote(path) ? kNoteKind : kFileKind;
}

bool Options::IsNote(std::string_view path) const {
  const size_t slash = path.find_last_of("/\\");
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // The length is that of the last element alone, so "notes/.md" is a file while "notes/a.MD" is a
  // note.
  return name.size() > 3 && EqualFoldASCII(name.substr(name.size() - 3), ".md");
}

Ignoring Options::CompileIgnoring() const { return Ignoring(Ignore); }

}  // namespace quorl::core::kernel::internal::adapter::filesystem::vaultconfig
