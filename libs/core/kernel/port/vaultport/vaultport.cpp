/*
 * Supplies the defaults a vault reader inherits, both built on its own Read, and the admission
 * step that also accepts having no gate.
 */
#include "core/kernel/port/vaultport/vaultport.h"

namespace quorl::core::kernel::port::vaultport {

QUORL_DEFINE_ERROR(ErrNoTrash, kFailedPrecondition, "this machine has no trash")

namespace {

// Bytes read whole, handed out in pieces.
class HeldBytes final : public base::Reader {
 public:
  explicit HeldBytes(std::string bytes) : bytes_(std::move(bytes)), reader_(bytes_) {}
  base::Result<size_t> Read(char* buffer, size_t max) override { return reader_.Read(buffer, max); }

 private:
  // Must stay declared before reader_: members are built in declaration order, and reader_ is
  // constructed from this string.
  std::string bytes_;
  base::StringReader reader_;
};

}  // namespace

base::Result<WholeFile> VaultReader::OpenWhole(const base::Context& ctx, std::string_view path) const {
  QUORL_ASSIGN_OR_RETURN(std::string bytes, Read(ctx, path));
  // Taken before the move below, which leaves bytes unspecified; a five-byte file gives Size 5.
  const auto size = static_cast<int64_t>(bytes.size());
  return WholeFile{std::make_unique<HeldBytes>(std::move(bytes)), size};
}

std::vector<base::Result<std::string>> VaultReader::ReadMany(const base::Context& ctx,
                                                             std::span<const std::string> paths) const {
  std::vector<base::Result<std::string>> out;
  out.reserve(paths.size());
  // A failed path keeps its error in its own slot, so out[i] answers paths[i].
  for (const std::string& path : paths) out.push_back(Read(ctx, path));
  return out;
}

base::Result<base::Hold> Begin(WriteAdmission* admission) {
  if (admission == nullptr) return base::Hold();
  return admission->AdmitWrite();
}

}  // namespace quorl::core::kernel::port::vaultport
