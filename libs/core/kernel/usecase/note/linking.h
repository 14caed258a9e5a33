// The notes that link to one note, each with the lines that hold those
// links: the index says which notes link there and by which written
// targets, and each linking note is read once for its lines.
#pragma once

#include <memory>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/port/notequery/links.h"
#include "core/kernel/port/notequery/window_queries.h"
#include "core/kernel/port/vaultport/vaultport.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::usecase::note {

// The most lines told for one linking note, and the most bytes of each.
inline constexpr size_t kMaxLinkingLines = 3;
inline constexpr size_t kMaxLinkingLineBytes = 400;

// Lent: both outlive the use case.
struct LinkingPorts {
  port::notequery::LinkQueries* links = nullptr;
  const port::vaultport::VaultReaders* readers = nullptr;
};

class ListLinkingNotes final : public port::notequery::LinkingNoteLists {
 public:
  explicit ListLinkingNotes(LinkingPorts ports) : p_(std::move(ports)) {}

  // A linking note that cannot be read (gone meanwhile) is listed without
  // lines: the index still says it links there.
  base::Result<port::notequery::LinkingNotes> Execute(const base::Context& ctx,
                                                      const shared::note::domain::Vault& vault,
                                                      const std::string& path, size_t limit) const override;

 private:
  LinkingPorts p_;
};

}  // namespace quorl::core::kernel::usecase::note
