/*
 * Supplies the default OpenRead: the whole Read runs first, so its error fails the open, and the
 * bytes then stay in memory while the stream hands them out.
 */
#include "core/kernel/port/pluginfiles/files.h"

#include <algorithm>

namespace quorl::core::kernel::port::pluginfiles {

namespace {

// A whole read done at once, handed out in pieces.
class HeldContent final : public FileStream {
 public:
  explicit HeldContent(FileContent content) : content_(std::move(content)), left_(content_.bytes) {}
  const FileStat& Stat() const override { return content_.stat; }
  uint64_t Length() const override { return content_.bytes.size(); }
  base::Result<size_t> Read(char* buffer, size_t size) override {
    // With 5 bytes left and a size of 4, successive reads give 4, 1, then 0.
    const size_t n = std::min(size, left_.size());
    left_.copy(buffer, n);
    left_.remove_prefix(n);
    return n;
  }

 private:
  FileContent content_;
  // Views content_.bytes, so it must stay declared after content_, and moving or copying the
  // object could leave it dangling.
  std::string_view left_;
};

}  // namespace

base::Result<std::unique_ptr<FileStream>> FileReader::OpenRead(const base::Context& ctx, const Vault& vault,
                                                               std::string_view path) const {
  auto read = Read(ctx, vault, path);
  if (!read) return base::Fail(std::move(read).error());
  return std::unique_ptr<FileStream>(std::make_unique<HeldContent>(std::move(*read)));
}

}  // namespace quorl::core::kernel::port::pluginfiles
