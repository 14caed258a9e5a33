#include <stdlib.h>

#include <filesystem>
#include <system_error>

#include "platform/webshell/webshell.h"

namespace quorl::platform::webshell {

namespace {

// WebKit reads it when it starts a view's web process.
constexpr const char* kCpuPainting = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

}  // namespace

Painting PaintingFor(const std::filesystem::path& dev) {
  std::error_code ec;
  if (std::filesystem::exists(dev / "nvidiactl", ec)) return Painting::kGpu;
  // A folder we cannot list says nothing either way: the view's default.
  std::filesystem::directory_iterator it(dev / "dri", ec);
  if (ec) return std::filesystem::exists(dev / "dri", ec) ? Painting::kGpu : Painting::kCpu;
  // Stepped without exceptions; a listing that fails midway says nothing
  // either, as above.
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with("renderD")) return Painting::kGpu;
  }
  return ec ? Painting::kGpu : Painting::kCpu;
}

void ChoosePainting() {
  if (::getenv(kCpuPainting) != nullptr) return;
  if (PaintingFor("/dev") == Painting::kCpu) ::setenv(kCpuPainting, "1", 0);
}

}  // namespace quorl::platform::webshell
