#include "platform/sqlite/vector_extension.h"

#include <dlfcn.h>
#include <sqlite3.h>

#include <filesystem>
#include <mutex>
#include <system_error>

#include "base/format.h"
#include "platform/sqlite/page_cache.h"
#include "platform/syserror.h"

#ifndef QUORL_VEC0_PATH
#define QUORL_VEC0_PATH "vec0.so"
#endif

namespace quorl::platform::sqlite {

namespace {

std::mutex registration_mu;
bool registered = false;

}  // namespace

base::Result<void> RegisterVectorExtension(const std::string& path) {
  std::lock_guard lock(registration_mu);
  if (registered) return base::Ok();
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    return base::Fail(base::Errorf("the vector extension %s is missing: %w", path, platform::ErrNotExist()));
  }
  // A name without a slash would be looked up on the library path instead.
  const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    return base::Fail(base::Errorf("the vector extension %s cannot be loaded: %s", path, why ? why : "unknown failure"));
  }
  void* init = dlsym(handle, "sqlite3_vec_init");
  if (init == nullptr) {
    dlclose(handle);
    return base::Fail(base::Errorf("the vector extension %s has no entry point sqlite3_vec_init", path));
  }
  UsePageCache();  // registering starts SQLite
  // The library stays loaded for the life of the process: every connection
  // calls into it.
  const int rc = sqlite3_auto_extension(reinterpret_cast<void (*)()>(init));
  if (rc != SQLITE_OK) {
    return base::Fail(base::Errorf("the vector extension %s cannot be registered: %s", path, sqlite3_errstr(rc)));
  }
  registered = true;
  return base::Ok();
}

std::string DefaultVectorExtensionPath() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const auto beside = exe.parent_path() / "vec0.so";
    if (std::filesystem::is_regular_file(beside, ec)) return beside.string();
  }
  return QUORL_VEC0_PATH;
}

}  // namespace quorl::platform::sqlite

#if defined(__SANITIZE_ADDRESS__)
// The pinned vec0.so leaks a small string each time a connection first
// opens a vec0 table (a known fault of that release, bounded by the number
// of connections). Keep it out of leak reports so ours stand out.
extern "C" const char* __lsan_default_suppressions() { return "leak:vec0.so\n"; }
#endif
