// A plugin's contributions as the window's plugin page lists them, the
// rules every plugin health item must pass, and the embedding state the
// host reports to plugins.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/kernel/domain/plugin/failure.h"
#include "plugin/catalog/manifest/records/records.h"

namespace quorl::core::kernel::domain::plugin {

// The sections, in listing order.
enum class ContributionKind : int {
  kCommands = 0,
  kKeybindings,
  kTabKinds,
  kReaders,
  kHandlers,
  kTriggers,
  kTextKinds,
  kNoteTypes,
  kThemes,
  kSlots,
  kListeners,
  kViewCapabilities,
  kDropHandlers,
  kFrameOrigins,
  kConnectionTypes,
  kOperations,
  kPermissions,
  kDependencies,
  kServices,
  kCapabilities,
  kActivationEvents,
};

struct ContributionItem {
  std::string Text;
  std::string Detail;
  std::string Keys;
  friend bool operator==(const ContributionItem&, const ContributionItem&) = default;
};

struct Contribution {
  ContributionKind Kind;
  std::vector<ContributionItem> Items;
  friend bool operator==(const Contribution&, const Contribution&) = default;
};

// The non-empty sections of the manifest, in kind order.
std::vector<Contribution> ListContributions(const quorl::plugin::catalog::manifest::records::Manifest& manifest);

// "invalid health item".
const base::Error& ErrInvalidHealthItem();
inline constexpr size_t kMaxHealthKeyBytes = 32;
inline constexpr size_t kMaxHealthText = 120;
inline constexpr size_t kMaxHealthDetail = 500;

// The key of the core's notice that a plugin's process ended by itself.
inline constexpr std::string_view kExitHealthKey = "exit";
// The key of the core's notice that a model file a plugin asked for could
// not be downloaded.
inline constexpr std::string_view kDownloadHealthKey = "download";

// The keys the core writes itself ("start", "configure", "search", "exit",
// "download"):
// plugins neither report nor clear them, and they count toward no plugin's
// quota.
bool IsCoreHealthKey(std::string_view key);

base::Error CheckHealthKey(std::string_view key);
base::Error CheckHealthItem(const HealthItem& item);

// How far the vault's vectors are.
struct EmbeddingState {
  std::string Recipe;
  std::string Model;
  double FloorHint = 0;
  int64_t ChunkCount = 0;
  int64_t EmbeddedCount = 0;

  // Every chunk has a vector; an empty index is never ready.
  bool IsReady() const { return ChunkCount > 0 && EmbeddedCount >= ChunkCount; }
};

}  // namespace quorl::core::kernel::domain::plugin
