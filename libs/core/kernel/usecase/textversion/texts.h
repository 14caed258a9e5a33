// Reading the texts that plugins derive from vault files: the content hash
// of a file (kept in the index, trusted only once it cannot be racy), which
// version of a file is live, listings, the whole text of a version, pages of
// its segments and byte ranges of its text.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "core/kernel/domain/plugin/target_values.h"
#include "core/kernel/port/note/frontmatter.h"
#include "core/kernel/port/text/text.h"
#include "core/kernel/port/textversion/textversion.h"
#include "core/kernel/port/vaultport/vaultport.h"
#include "shared/note/domain/frontmatter.h"
#include "shared/note/domain/textversion.h"

namespace quorl::core::kernel::usecase::textversion {

using shared::note::domain::TextSegment;
using shared::note::domain::TextVersion;
using shared::note::domain::TextVersionID;
using shared::note::domain::Vault;
using shared::note::domain::VersionText;

// "the file cannot be read": every failure to stat, open or read a vault
// file while its content hash is taken wraps it.
const base::Error& ErrFileUnreadable();

struct TextsPorts {
  std::shared_ptr<port::textversion::VersionStores> stores;
  std::shared_ptr<port::textversion::TextFileStores> files;
  std::shared_ptr<port::vaultport::VaultReaders> readers;
  std::shared_ptr<base::Clock> clock;  // null: the system clock
  // A path's frontmatter, empty for a file that is no note; null: every
  // file has none.
  std::shared_ptr<const port::note::FrontmatterReader> notes;
};

using port::textversion::LiveFound;
using port::textversion::LiveVersions;

using port::textversion::TextListing;
using port::textversion::TextPage;
using port::textversion::TextRange;

using domain::plugin::TargetVersion;

// The most segments a page holds.
inline constexpr int64_t kPageSegments = 1000;

class Texts final : public port::text::Readers,
                    public port::textversion::LiveVersionFinder,
                    public port::textversion::TextReads,
                    public std::enable_shared_from_this<Texts> {
 public:
  explicit Texts(TextsPorts ports) : p_(std::move(ports)) {}

  base::Result<std::string> GetContentHash(const base::Context& ctx, const Vault& vault, std::string_view path) const;
  LiveFound FindLive(const base::Context& ctx, const Vault& vault, std::string_view path) const override;
  base::Result<TextListing> ListVersions(const base::Context& ctx, const Vault& vault, std::string_view path,
                                         std::string_view content_hash) const;
  base::Result<TextListing> ListFileVersions(const base::Context& ctx, const Vault& vault,
                                             std::string_view path) const override;
  base::Result<std::vector<TargetVersion>> ListTargetVersions(const base::Context& ctx, const Vault& vault,
                                                              std::string_view path) const;
  base::Result<bool> IsTextSource(const base::Context& ctx, const Vault& vault, std::string_view path) const;
  base::Result<VersionText> GetLiveText(const base::Context& ctx, const Vault& vault, std::string_view path,
                                        std::string_view content_hash) const;
  base::Result<VersionText> GetVersionText(const base::Context& ctx, const Vault& vault, std::string_view path,
                                           const TextVersionID& id) const;
  base::Result<TextPage> GetTextPage(const base::Context& ctx, const Vault& vault, std::string_view path,
                                     const TextVersionID& id, std::string_view cursor) const override;
  base::Result<TextRange> GetTextRange(const base::Context& ctx, const Vault& vault, std::string_view path,
                                       const TextVersionID& id, int64_t start, int64_t length) const override;

  // The texts of one vault; never fails. The Texts must be held by a shared_ptr.
  base::Result<std::shared_ptr<port::text::VaultTexts>> Open(const Vault& vault) const override;

 private:
  base::Result<std::vector<TextVersion>> GetVersions(const base::Context& ctx, const Vault& vault,
                                                     std::string_view path) const;
  base::Result<std::string> HashFile(const base::Context& ctx, const port::vaultport::VaultReader& reader,
                                     std::string_view path) const;
  base::Result<std::optional<shared::note::domain::Frontmatter>> ReadProperties(
      const base::Context& ctx, const Vault& vault, std::string_view path,
      const std::vector<TextVersion>& versions) const;
  std::optional<TextVersion> ChooseLive(const base::Context& ctx, const Vault& vault,
                                        const std::vector<TextVersion>& versions, std::string_view content_hash,
                                        const std::optional<shared::note::domain::Frontmatter>& properties) const;
  base::Result<VersionText> ReadText(const base::Context& ctx, const Vault& vault, const TextVersion& version) const;

  TextsPorts p_;
};

using port::textversion::TextEdit;

class Versions;

// The window's live text of a file, and its edits.
class FileText final : public port::textversion::LiveTexts {
 public:
  // Both outlive this.
  FileText(const Texts& texts, const Versions& versions) : texts_(texts), versions_(versions) {}

  // A file without a live text (none valid, or its segment file gone or
  // changed) reads as not found, without error.
  base::Result<std::optional<VersionText>> ReadLiveText(const base::Context& ctx, const Vault& vault,
                                                        std::string_view path) const override;
  base::Result<TextVersion> CreateEdit(const base::Context& ctx, const Vault& vault,
                                       const TextEdit& edit) const override;

 private:
  const Texts& texts_;
  const Versions& versions_;
};

}  // namespace quorl::core::kernel::usecase::textversion
