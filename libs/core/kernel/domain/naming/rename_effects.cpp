#include "core/kernel/domain/naming/rename_effects.h"

namespace quorl::core::kernel::domain::naming {

RenameEffects SyncTitleAndFilename::GetRenameEffects(std::string_view source) const {
  // A title that is the file name always moves with it; a stored title only
  // when the user asked for it.
  if (source == kSourceFilename) return {.RenamesFile = true, .RenamesTitle = false};
  return {.RenamesFile = Value, .RenamesTitle = Value};
}

SyncTitleAndFilename SyncSetting::GetSetting() const { return Get ? Get() : SyncTitleAndFilename{}; }

}  // namespace quorl::core::kernel::domain::naming
