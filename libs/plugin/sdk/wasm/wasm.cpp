#include "plugin/sdk/wasm/wasm.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/hash.h"
#include "plugin/sdk/cache/folders.h"
#include "shared/atomicfile/atomicfile.h"

namespace quorl::plugin::sdk::wasm {

namespace {

// Each module is one file named by its key's digest, holding a line of
// format, the key's digest and the bytes' digest before the bytes, so that
// a file cut short, changed or left by another key reads as absent: running
// damaged compiled code would be far worse than compiling again.
constexpr std::string_view kFormat = "quorl-wasm-module 1\n";
constexpr size_t kDigestLine = 65;  // 64 hexadecimal digits and a line feed

std::string FileName(std::string_view key) { return base::Sha256Hex(key) + ".bin"; }

// The folder made owner-only, or false.
bool MakeFolder(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st{};
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::access(dir.c_str(), W_OK | X_OK) == 0;
}

}  // namespace

CompilationCache::CompilationCache(const std::string& folder) {
  if (folder.empty()) return;
  std::string dir = folder;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (dir != "/") dir += '/';
  dir += kModulesFolder;
  if (MakeFolder(dir)) dir_ = std::move(dir);
}

std::optional<std::string> CompilationCache::Get(std::string_view key) const {
  {
    std::lock_guard lock(mu_);
    if (auto it = memory_.find(key); it != memory_.end()) return it->second;
  }
  if (dir_.empty()) return std::nullopt;
  return ReadModule(key);
}

void CompilationCache::Put(std::string_view key, std::string_view compiled) {
  if (compiled.size() > kMaxModuleBytes) return;
  if (!dir_.empty() && WriteModule(key, compiled)) {
    // The file holds the newer bytes now; an older copy in memory must not hide them.
    std::lock_guard lock(mu_);
    if (auto it = memory_.find(key); it != memory_.end()) {
      memory_bytes_ -= it->second.size();
      memory_.erase(it);
    }
    return;
  }
  Remember(key, compiled);
}

std::optional<std::string> CompilationCache::ReadModule(std::string_view key) const {
  auto text = cache::ReadWholeFile(dir_ + "/" + FileName(key), kMaxModuleBytes + kFormat.size() + 2 * kDigestLine);
  if (!text) return std::nullopt;
  std::string_view rest = *text;
  if (!rest.starts_with(kFormat)) return std::nullopt;
  rest.remove_prefix(kFormat.size());
  if (rest.size() < 2 * kDigestLine) return std::nullopt;
  const std::string_view key_digest = rest.substr(0, kDigestLine - 1);
  const std::string_view bytes_digest = rest.substr(kDigestLine, kDigestLine - 1);
  if (rest[kDigestLine - 1] != '\n' || rest[2 * kDigestLine - 1] != '\n') return std::nullopt;
  const std::string_view bytes = rest.substr(2 * kDigestLine);
  if (key_digest != base::Sha256Hex(key) || bytes_digest != base::Sha256Hex(bytes)) return std::nullopt;
  return std::string(bytes);
}

bool CompilationCache::WriteModule(std::string_view key, std::string_view compiled) const {
  std::string content;
  content.reserve(kFormat.size() + 2 * kDigestLine + compiled.size());
  content += kFormat;
  content += base::Sha256Hex(key);
  content += '\n';
  content += base::Sha256Hex(compiled);
  content += '\n';
  content += compiled;
  return static_cast<bool>(shared::atomicfile::WriteFile(dir_ + "/" + FileName(key), content, 0600));
}

void CompilationCache::Remember(std::string_view key, std::string_view compiled) {
  std::lock_guard lock(mu_);
  auto it = memory_.find(key);
  const size_t old = it == memory_.end() ? 0 : it->second.size();
  if (memory_bytes_ - old + compiled.size() > kMaxMemoryBytes) {
    // Forgotten rather than kept at an older version.
    if (it != memory_.end()) {
      memory_bytes_ -= old;
      memory_.erase(it);
    }
    return;
  }
  memory_bytes_ = memory_bytes_ - old + compiled.size();
  if (it == memory_.end()) {
    memory_.emplace(std::string(key), std::string(compiled));
  } else {
    it->second.assign(compiled);
  }
}

std::unique_ptr<CompilationCache> NewCompilationCache(const std::string& folder) {
  return std::make_unique<CompilationCache>(folder);
}

}  // namespace quorl::plugin::sdk::wasm
