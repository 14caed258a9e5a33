// Whether a note's title and its file name follow each other when one of
// them is renamed.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace quorl::core::kernel::domain::naming {

// Where a note's title comes from: "filename" (the file name is the title) or
// "frontmatter" (the title is stored in the note).
using Source = std::string;
inline constexpr std::string_view kSourceFilename = "filename";
inline constexpr std::string_view kSourceFrontmatter = "frontmatter";

struct RenameEffects {
  bool RenamesFile = false;   // renaming the title renames the file
  bool RenamesTitle = false;  // renaming the file renames the stored title
};

// The user's choice that title and file name follow each other.
struct SyncTitleAndFilename {
  bool Value = true;

  RenameEffects GetRenameEffects(std::string_view source) const;
};

// Gives the current choice; absent means on.
struct SyncSetting {
  std::function<SyncTitleAndFilename()> Get;

  SyncTitleAndFilename GetSetting() const;
};

// The settings key, title and description of the choice, default on.
inline constexpr std::string_view kSyncSettingKey = "naming.syncTitleAndFilename";
inline constexpr std::string_view kSyncSettingTitle = "Sync title and filename";
inline constexpr std::string_view kSyncSettingDescription = "Renaming one also renames the other.";

}  // namespace quorl::core::kernel::domain::naming
