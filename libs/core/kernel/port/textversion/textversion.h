// What the text-version use cases keep of plugins' derived texts and of the
// content hashes of vault files, one vault at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/domain/text/content_hash.h"
#include "shared/note/domain/note.h"
#include "shared/note/domain/textversion.h"

namespace quorl::core::kernel::port::textversion {

using shared::note::domain::TextVersion;
using shared::note::domain::TextVersionID;

class VersionReader {
 public:
  virtual ~VersionReader() = default;
  // The versions of exactly that path, in the order they were first recorded.
  virtual base::Result<std::vector<TextVersion>> GetVersions(const base::Context& ctx, std::string_view path) = 0;
  // The versions of that path and of every path under it as a folder.
  virtual base::Result<std::vector<TextVersion>> GetVersionsUnder(const base::Context& ctx,
                                                                  std::string_view path) = 0;
};

class VersionWriter {
 public:
  virtual ~VersionWriter() = default;
  virtual base::Result<void> SaveVersion(const base::Context& ctx, const TextVersion& version) = 0;
  // Removing a version that is not recorded succeeds.
  virtual base::Result<void> RemoveVersion(const base::Context& ctx, std::string_view path,
                                           const TextVersionID& id) = 0;
  // Removes every version of the plugin and answers them, so that their
  // segment files can be dropped.
  virtual base::Result<std::vector<TextVersion>> RemovePluginVersions(const base::Context& ctx,
                                                                      std::string_view plugin_id) = 0;
};

class ContentHashes {
 public:
  virtual ~ContentHashes() = default;
  // The recorded hash of the file at path; none when none is recorded.
  virtual base::Result<std::optional<domain::text::ContentHash>> FindContentHash(const base::Context& ctx,
                                                                                 std::string_view path) = 0;
  // Records the hash while the file's stored stat is still the hashed one.
  virtual base::Result<void> SaveContentHash(const base::Context& ctx, const domain::text::ContentHash& hash) = 0;
};

class VersionStores {
 public:
  virtual ~VersionStores() = default;
  virtual base::Result<std::shared_ptr<ContentHashes>> OpenContentHashes(
      const shared::note::domain::Vault& vault) const = 0;
  virtual base::Result<std::shared_ptr<VersionReader>> OpenVersionReader(
      const shared::note::domain::Vault& vault) const = 0;
  virtual base::Result<std::shared_ptr<VersionWriter>> OpenVersionWriter(
      const shared::note::domain::Vault& vault) const = 0;
};

using shared::note::domain::TextSegment;

// A read segment file: its segments and the lower-case hex SHA-256 of its bytes.
struct SegmentFile {
  std::shared_ptr<const std::vector<TextSegment>> Segments;
  std::string TextHash;
};

// The segment files of one vault, each in the store area of the plugin that
// made it, named by a plain file name.
class TextFiles {
 public:
  virtual ~TextFiles() = default;
  // A missing file wraps "there is no such text"; lines that do not decode fail.
  virtual base::Result<SegmentFile> ReadTextFile(const base::Context& ctx, std::string_view plugin,
                                                 std::string_view file) const = 0;
  // Writes the segments as JSON lines; answers the hash a later read reports.
  virtual base::Result<std::string> WriteTextFile(const base::Context& ctx, std::string_view plugin,
                                                  std::string_view file,
                                                  const std::vector<TextSegment>& segments) const = 0;
  // A file that does not exist counts as deleted.
  virtual base::Result<void> DeleteTextFile(const base::Context& ctx, std::string_view plugin,
                                            std::string_view file) const = 0;
};

class TextFileStores {
 public:
  virtual ~TextFileStores() = default;
  virtual std::shared_ptr<const TextFiles> Open(const shared::note::domain::Vault& vault) const = 0;
};

// Which plugins may put texts: the installed and enabled ones.
class TextPlugins {
 public:
  virtual ~TextPlugins() = default;
  virtual bool IsEnabled(std::string_view plugin_id) const = 0;
};

// Told when the versions or the live version of a path changed.
class VersionListener {
 public:
  virtual ~VersionListener() = default;
  virtual void ReportVersionsChanged(const shared::note::domain::Vault& vault, const std::string& path) = 0;
};

// The checks of the text versions of changed files, as the window's change
// reports run them; the text-version changes use case implements it.
class VersionChecks {
 public:
  virtual ~VersionChecks() = default;
  virtual base::Result<void> ReportFilesChanged(const base::Context& ctx, const shared::note::domain::Vault& vault,
                                                const std::vector<std::string>& paths) = 0;
  // Null stops the reports.
  virtual void SetListener(std::shared_ptr<VersionListener> listener) = 0;
};

// Drops the text versions filed at or under a path with their segment files.
class TrashedVersions {
 public:
  virtual ~TrashedVersions() = default;
  // Deletes the versions whose path is prefix or lies under it, except those
  // at or under a path of keep.
  virtual base::Result<void> DeleteUnder(const base::Context& ctx, const shared::note::domain::Vault& vault,
                                         std::string_view prefix, const std::vector<std::string>& keep) = 0;
};

// A path's versions with the live one among them.
struct LiveVersions {
  std::vector<TextVersion> Versions;
  std::optional<TextVersion> Live;
};
// The versions are kept also when the live one could not be chosen.
using LiveFound = base::Partial<LiveVersions>;

// A path's versions and the live one, as the command palette offers them.
class LiveVersionFinder {
 public:
  virtual ~LiveVersionFinder() = default;
  virtual LiveFound FindLive(const base::Context& ctx, const shared::note::domain::Vault& vault,
                             std::string_view path) const = 0;
};

// Deletes one version of a path with its segment file.
class VersionDeleter {
 public:
  virtual ~VersionDeleter() = default;
  virtual base::Result<void> DeleteVersion(const base::Context& ctx, const shared::note::domain::Vault& vault,
                                           std::string_view path, const TextVersionID& id) const = 0;
};

// Told of every path whose versions a write changed.
class VersionWrites {
 public:
  virtual ~VersionWrites() = default;
  virtual void Report(const base::Context& ctx, const shared::note::domain::Vault& vault,
                      const std::string& path) = 0;
};

// An edited copy of a version that the window asks for.
struct TextEdit {
  std::string PluginID;  // owns the new version
  std::string Path;
  TextVersionID Source;  // the version edited
  std::vector<shared::note::domain::TextSegment> Segments;
};

// The window's live text of a file (the version of a plugin's derived text
// that counts for the file's content), and the page's edits of versions.
class LiveTexts {
 public:
  virtual ~LiveTexts() = default;
  // None when the file has no live text.
  virtual base::Result<std::optional<shared::note::domain::VersionText>> ReadLiveText(
      const base::Context& ctx, const shared::note::domain::Vault& vault, std::string_view path) const = 0;
  // A new version that fails the checks fails with ErrInvalidVersion.
  virtual base::Result<TextVersion> CreateEdit(const base::Context& ctx, const shared::note::domain::Vault& vault,
                                               const TextEdit& edit) const = 0;
};

// What a plugin sends to record a text version; the host adds the text hash
// and the time.
struct TextPut {
  std::string path;
  std::string key;
  TextVersionID source;  // the version it was made from, or empty
  shared::note::domain::TextSourceProperty source_property;
  shared::note::domain::TextKind kind;
  std::string input_hash;
  std::string file;  // the segment file in the plugin's store
};

// Records the text versions plugins put; the versions use case implements it.
class VersionPuts {
 public:
  virtual ~VersionPuts() = default;
  // A version that fails the checks fails with ErrInvalidVersion, one of a
  // plugin that may not put texts with ErrNoTextPlugin.
  virtual base::Result<TextVersion> PutVersion(const base::Context& ctx, const shared::note::domain::Vault& vault,
                                               std::string_view plugin_id, const TextPut& put) const = 0;
};

struct TextListing {
  std::vector<TextVersion> versions;
  TextVersionID live;  // empty when none is live
};

struct TextPage {
  std::vector<TextSegment> segments;
  std::string next_cursor;  // empty on the last page
};

struct TextRange {
  std::vector<TextSegment> segments;
  int64_t start = 0;
  int64_t size = 0;  // of the whole text
};

// The text versions of a vault file as plugins read them; the texts use
// case implements it.
class TextReads {
 public:
  virtual ~TextReads() = default;
  virtual base::Result<TextListing> ListFileVersions(const base::Context& ctx,
                                                     const shared::note::domain::Vault& vault,
                                                     std::string_view path) const = 0;
  // Up to 1000 segments from the cursor ("" is the first).
  virtual base::Result<TextPage> GetTextPage(const base::Context& ctx, const shared::note::domain::Vault& vault,
                                             std::string_view path, const TextVersionID& id,
                                             std::string_view cursor) const = 0;
  virtual base::Result<TextRange> GetTextRange(const base::Context& ctx, const shared::note::domain::Vault& vault,
                                               std::string_view path, const TextVersionID& id, int64_t start,
                                               int64_t length) const = 0;
};

}  // namespace quorl::core::kernel::port::textversion
