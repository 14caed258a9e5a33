// The cache of compiled WebAssembly modules (the PDFium build that the PDF
// reader and text recognition run), so that later starts skip the
// compilation. The runtime asks for a module's compiled bytes by a key that
// names the module and the compiler, and stores them after compiling.
//
// Kept in a sub-folder of the given folder reserved for it; without a
// folder, or when nothing can be made there, it lives in memory for the
// process's lifetime. It never fails: what cannot be kept on disk is kept in
// memory, and a stored module that does not read back whole is not there.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quorl::plugin::sdk::wasm {

// The sub-folder of compiled modules.
inline constexpr char kModulesFolder[] = "wasm-modules";
// Larger modules are not kept at all; the PDFium build is some tens of MiB.
inline constexpr size_t kMaxModuleBytes = 256u << 20;
// What the memory of one process holds at most; modules past it are compiled anew.
inline constexpr size_t kMaxMemoryBytes = 1u << 30;

class CompilationCache {
 public:
  // folder: where the reserved sub-folder goes; empty for memory only.
  explicit CompilationCache(const std::string& folder);
  CompilationCache(const CompilationCache&) = delete;
  CompilationCache& operator=(const CompilationCache&) = delete;

  // The compiled bytes of key, or nullopt.
  std::optional<std::string> Get(std::string_view key) const;
  // Keeps the compiled bytes of key, replacing earlier ones.
  void Put(std::string_view key, std::string_view compiled);

  // The folder of compiled modules; empty for a cache in memory only.
  const std::string& Folder() const { return dir_; }

 private:
  std::optional<std::string> ReadModule(std::string_view key) const;
  bool WriteModule(std::string_view key, std::string_view compiled) const;
  void Remember(std::string_view key, std::string_view compiled);

  std::string dir_;
  mutable std::mutex mu_;
  std::map<std::string, std::string, std::less<>> memory_;
  size_t memory_bytes_ = 0;
};

// A cache over the folder, or in memory only; never fails. Plugins pass
// cache::GetPluginDir's folder, or "" when the host granted none.
std::unique_ptr<CompilationCache> NewCompilationCache(const std::string& folder);

}  // namespace quorl::plugin::sdk::wasm
