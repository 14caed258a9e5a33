// The texts that plugins derive from vault files, as the indexing pipeline
// reads them: which files have one, the content hash a text is live for, the
// live text of a file's content, and one named version's whole text.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/domain/vault/errors.h"
#include "shared/note/domain/note.h"
#include "shared/note/domain/textversion.h"

namespace quorl::core::kernel::port::text {

using shared::note::domain::TextVersionID;
using shared::note::domain::Vault;
using shared::note::domain::VersionText;

// "there is no such text", tested by identity through any wrapping.
using domain::vault::ErrNoSuchText;

// The text versions of one vault.
class VaultTexts {
 public:
  virtual ~VaultTexts() = default;
  // True when a version of any plugin exists for the path.
  virtual base::Result<bool> IsTextSource(const base::Context& ctx, std::string_view path) = 0;
  // The lower-case hexadecimal SHA-256 of the file's content. A missing file
  // keeps the not-exist condition in the error's chain.
  virtual base::Result<std::string> GetContentHash(const base::Context& ctx, std::string_view path) = 0;
  // The newest version of the path that is live for the content; none wraps
  // ErrNoSuchText() ("%s has no live version").
  virtual base::Result<VersionText> GetLiveText(const base::Context& ctx, std::string_view path,
                                                std::string_view content_hash) = 0;
  // The identifier (plugin id, "/", key) of the same version.
  virtual base::Result<TextVersionID> FindLiveVersion(const base::Context& ctx, std::string_view path,
                                                      std::string_view content_hash) = 0;
  // The whole text of one version of the path; an unknown version wraps
  // ErrNoSuchText().
  virtual base::Result<VersionText> GetVersionText(const base::Context& ctx, std::string_view path,
                                                   const TextVersionID& version) = 0;
};

// Opens the text versions of a vault.
class Readers {
 public:
  virtual ~Readers() = default;
  virtual base::Result<std::shared_ptr<VaultTexts>> Open(const Vault& vault) const = 0;
};

}  // namespace quorl::core::kernel::port::text
