/*
 * Stores text versions and content hashes per vault in SQLite, with statements looked up by name
 * among embedded SQL files. Repository does the work: plain listings go through read_, single
 * writes through write_, and the two operations that need several statements run in a transaction
 * on write_. IndexVersions hands out VaultVersions objects, which fix the vault and pass each call
 * on to their own Repository. Times are stored as nanoseconds, and ScanVersions turns the rows of
 * every listing into TextVersion values.
 */
#include "core/kernel/adapter/index/version/version.h"

#include "base/format.h"
#include "base/json.h"
#include "core/kernel/adapter/index/sqlfile/sqlfile.h"
#include "core/kernel/adapter/index/sqlwrite/sqlwrite.h"
#include "core/kernel/adapter/index/version/sql_files.h"
#include "platform/sqlite/errors.h"

namespace quorl::core::kernel::adapter::index::version {

namespace {

using platform::sqlite::Args;
using platform::sqlite::Querier;
using shared::note::domain::TextKind;
using shared::note::domain::TextVersionID;
using shared::note::domain::Vault;

using Statements = sqlfile::Statements<kEmbeddedFilesNames, EmbeddedFiles>;
using StatementName = Statements::Name;

std::string_view Statement(StatementName name) { return Statements::Text(name); }

// Nanoseconds since the epoch, 0 for no time.
base::Time TimeOf(int64_t ns) { return ns == 0 ? base::Time() : base::Time::FromUnixNanos(ns); }

// The bounds of the paths under path as a folder: at least path + "/" and
// below path + "0", the character after "/".
std::string Below(std::string_view path) { return std::string(path) + "/"; }
// For "notes/a" the range runs from "notes/a/" up to but not including "notes/a0". In byte order
// it takes in "notes/a/x.md" and leaves out both "notes/a.md", as "." sorts before "/", and
// "notes/ab.md".
std::string Above(std::string_view path) { return std::string(path) + "0"; }

base::Result<std::vector<TextVersion>> ScanVersions(platform::sqlite::Rows& rows) {
  return platform::sqlite::Collect<TextVersion>(
      rows, [](const platform::sqlite::Rows& row) -> base::Result<TextVersion> {
        TextVersion v;
        std::string source, kind;
        int64_t created = 0;
        // Columns are read by position, so every listing statement has to select these eleven in
        // this order. Source and kind are read as plain strings first and then turned into their
        // own types.
        QUORL_RETURN_IF_ERROR(row.Scan(v.Path, v.PluginID, v.Key, source, v.SourceProperty.Key,
                                       v.SourceProperty.Value, kind, v.File, v.InputHash, v.TextHash, created));
        v.Source = TextVersionID(std::move(source));
        v.Kind = TextKind(std::move(kind));
        v.CreateTime = TimeOf(created);
        return v;
      });
}

// Runs a listing statement on q and reads its versions.
base::Result<std::vector<TextVersion>> Query(const base::Context& ctx, Querier& q, StatementName name,
                                             const Args& args) {
  // q may be the read database or an open transaction; RemovePluginVersions passes its transaction
  // so that the listing belongs to the same unit of work as the delete.
  auto rows = q.QueryContext(ctx, Statement(name), args);
  if (!rows) return base::Fail(base::Errorf("read versions: %w", rows.error()));
  auto versions = ScanVersions(*rows);
  // A statement can start well and still fail while its rows are being read; both cases carry the
  // same prefix.
  if (!versions) return base::Fail(base::Errorf("read versions: %w", versions.error()));
  return versions;
}

// Runs fn in a write transaction. fn wraps its own failures; a failure to
// commit is wrapped by wrap.
base::Result<void> InTransaction(const base::Context& ctx, platform::sqlite::DB& db,
                                 const std::function<base::Result<void>(sqlwrite::Transaction&)>& fn,
                                 const std::function<base::Error(const base::Error&)>& wrap) {
  bool ran = false;
  auto done = sqlwrite::InTransaction(ctx, db, [&](sqlwrite::Transaction& tx) -> base::Result<void> {
    QUORL_RETURN_IF_ERROR(fn(tx));
    // Set only once fn has succeeded, so a failure seen with ran true came after fn, at the
    // commit.
    ran = true;
    return base::Ok();
  });
  // Errors from fn already have their prefix and pass through as they are; wrapping them again
  // would print "move the versions of ..." twice. A transaction that fails to start also passes
  // unwrapped, as ran is still false.
  if (!done && ran) return base::Fail(wrap(done.error()));
  return done;
}

// Binds one vault to the repository, so that callers of the three ports never pass a vault id. One
// class serves all three, and each caller sees only the interface it asked for.
class VaultVersions final : public port::textversion::VersionReader,
                            public port::textversion::VersionWriter,
                            public port::textversion::ContentHashes {
 public:
  VaultVersions(Repository repo, VaultID vault) : repo_(std::move(repo)), vault_(std::move(vault)) {}

  base::Result<std::vector<TextVersion>> GetVersions(const base::Context& ctx, std::string_view path) override {
    return repo_.GetVersions(ctx, vault_, path);
  }
  base::Result<std::vector<TextVersion>> GetVersionsUnder(const base::Context& ctx, std::string_view path) override {
    return repo_.GetVersionsUnder(ctx, vault_, path);
  }
  base::Result<void> SaveVersion(const base::Context& ctx, const TextVersion& version) override {
    return repo_.SaveVersion(ctx, vault_, version);
  }
  base::Result<void> RemoveVersion(const base::Context& ctx, std::string_view path, const TextVersionID& id) override {
    const std::string_view text = id.view();
    // Splits at the first slash only, so a key may contain slashes itself: "ocr/page/2" gives
    // plugin "ocr" and key "page/2". An id without a slash, such as "ocr", is a plugin with an
    // empty key.
    const size_t slash = text.find('/');
    if (slash == std::string_view::npos) return repo_.RemoveVersion(ctx, vault_, path, text, "");
    return repo_.RemoveVersion(ctx, vault_, path, text.substr(0, slash), text.substr(slash + 1));
  }
  base::Result<std::vector<TextVersion>> RemovePluginVersions(const base::Context& ctx,
                                                              std::string_view plugin_id) override {
    return repo_.RemovePluginVersions(ctx, vault_, plugin_id);
  }
  base::Result<std::optional<ContentHash>> FindContentHash(const base::Context& ctx, std::string_view path) override {
    return repo_.FindContentHash(ctx, vault_, path);
  }
  base::Result<void> SaveContentHash(const base::Context& ctx, const ContentHash& hash) override {
    return repo_.SaveContentHash(ctx, vault_, hash);
  }

 private:
  // Held by value, so the object does not refer back to the IndexVersions that made it.
  Repository repo_;
  VaultID vault_;
};

}  // namespace

base::Result<std::optional<ContentHash>> Repository::FindContentHash(const base::Context& ctx, const VaultID& vault,
                                                                     std::string_view path) {
  // The hash, file id and hash time may be NULL in the table, so they are read as optionals. NULL
  // becomes an empty hash, file id 0 and no time.
  auto got = read_.QueryRowContext(ctx, Statement("find_content_hash"), {vault.view(), path})
                 .Get<std::optional<std::string>, int64_t, int64_t, std::optional<int64_t>, std::optional<int64_t>>();
  if (!got) return base::Fail(base::Errorf("find the content hash of %s: %w", path, got.error()));
  // A path without a row is a normal answer, not an error.
  if (!*got) return std::nullopt;
  // The file id is cast back from the signed number SaveContentHash stored, so an id with its top
  // bit set, kept as a negative number, comes back unchanged.
  const auto& [hash, size, modified, file_id, hash_time] = **got;
  return ContentHash{
      .Path = std::string(path),
      .Hash = hash.value_or(""),
      .Size = size,
      .ModTime = TimeOf(modified),
      .FileID = static_cast<shared::note::domain::FileID>(file_id.value_or(0)),
      .HashTime = TimeOf(hash_time.value_or(0)),
  };
}

base::Result<void> Repository::SaveContentHash(const base::Context& ctx, const VaultID& vault,
                                               const ContentHash& hash) {
  // The file id's 64 bits are kept as SQLite's signed integer.
  const Args args = {vault.view(),          hash.Path, hash.Hash, hash.Size, hash.ModTime.UnixNanos(),
                     static_cast<int64_t>(hash.FileID), hash.HashTime.UnixNanos()};
  if (auto done = sqlwrite::Exec(ctx, write_, Statement("save_content_hash"), args); !done) {
    return base::Fail(base::Errorf("save the content hash of %s: %w", hash.Path, done.error()));
  }
  return base::Ok();
}

base::Result<std::vector<TextVersion>> Repository::GetVersions(const base::Context& ctx, const VaultID& vault,
                                                               std::string_view path) {
  return Query(ctx, read_, "get_path", {vault.view(), path});
}

base::Result<std::vector<TextVersion>> Repository::GetVersionsUnder(const base::Context& ctx, const VaultID& vault,
                                                                    std::string_view path) {
  // Passes the path itself as well as the two bounds of its folder, since the bounds alone do not
  // cover the path.
  return Query(ctx, read_, "list_under", {vault.view(), path, Below(path), Above(path)});
}

base::Result<std::vector<TextVersion>> Repository::ListVersions(const base::Context& ctx, const VaultID& vault) {
  return Query(ctx, read_, "list", {vault.view()});
}

base::Result<void> Repository::SaveVersion(const base::Context& ctx, const VaultID& vault, const TextVersion& v) {
  // After the vault, the values follow the same order in which ScanVersions reads them. A new
  // field has to be added in both places and in the SQL statements.
  const Args args = {vault.view(), v.Path,   v.PluginID,   v.Key,      v.Source.view(), v.SourceProperty.Key,
                     v.SourceProperty.Value, v.Kind.view(), v.File, v.InputHash, v.TextHash,
                     v.CreateTime.UnixNanos()};
  if (auto done = sqlwrite::Exec(ctx, write_, Statement("save"), args); !done) {
    return base::Fail(base::Errorf("save version %s of %s: %w", v.GetID().view(), v.Path, done.error()));
  }
  return base::Ok();
}

base::Result<void> Repository::RemoveVersion(const base::Context& ctx, const VaultID& vault, std::string_view path,
                                             std::string_view plugin_id, std::string_view key) {
  // The number of affected rows is not looked at, so a call that matches no version still
  // succeeds.
  if (auto done = sqlwrite::Exec(ctx, write_, Statement("remove"), {vault.view(), path, plugin_id, key}); !done) {
    // Prints plugin and key around a slash, so a version with an empty key shows as "ocr/".
    return base::Fail(base::Errorf("remove version %s/%s of %s: %w", plugin_id, key, path, done.error()));
  }
  return base::Ok();
}

base::Result<std::vector<TextVersion>> Repository::RemovePluginVersions(const base::Context& ctx,
                                                                        const VaultID& vault,
                                                                        std::string_view plugin_id) {
  // Used for a failed delete and a failed commit; a failed listing keeps the "read versions"
  // prefix from Query instead.
  auto wrap = [&](const base::Error& err) { return base::Errorf("remove the versions of %s: %w", plugin_id, err); };
  std::vector<TextVersion> removed;
  QUORL_RETURN_IF_ERROR(InTransaction(
      ctx, write_,
      [&](sqlwrite::Transaction& tx) -> base::Result<void> {
        // Has to run before the delete, while the rows still exist, and in the same transaction,
        // so that the answer matches what is deleted.
        QUORL_ASSIGN_OR_RETURN(removed, Query(ctx, tx, "list_plugin", {vault.view(), plugin_id}));
        if (auto done = tx.ExecContext(ctx, Statement("remove_plugin"), {vault.view(), plugin_id}); !done) {
          return base::Fail(wrap(done.error()));
        }
        return base::Ok();
      },
      wrap));
  // Reached only after the commit; on a failure the list read so far is dropped and the error
  // returned.
  return removed;
}

base::Result<void> Repository::MoveVersions(const base::Context& ctx, const VaultID& vault, std::string_view from,
                                            std::string_view to) {
  // With equal paths, the versions to clear at the target would be the very ones to move.
  if (from == to) return base::Ok();
  auto wrap = [&](const base::Error& err) { return base::Errorf("move the versions of %s to %s: %w", from, to, err); };
  return InTransaction(
      ctx, write_,
      [&](sqlwrite::Transaction& tx) -> base::Result<void> {
        // Moving "a" to "b" binds "b", "b/", "b0" and then "a", "a/", "a0". The two ranges can
        // overlap, as when "a" moves to "a/b", so the statement is given both.
        const Args clear = {vault.view(), to, Below(to), Above(to), from, Below(from), Above(from)};
        // Clears the target before the move, so that the moved versions do not meet older ones
        // under the same path.
        if (auto done = tx.ExecContext(ctx, Statement("clear_target"), clear); !done) {
          return base::Fail(base::Errorf("clear the versions at %s: %w", to, done.error()));
        }
        // The inner function lets each step return early with its bare error, which then gets the
        // prefix in one place below.
        auto moved = [&]() -> base::Result<void> {
          QUORL_ASSIGN_OR_RETURN(auto rows,
                                 tx.QueryContext(ctx, Statement("move"), {vault.view(), from, Below(from), Above(from), to}));
          // The move answers the ids of the rows it touched. They are all read before the next
          // statement uses them.
          QUORL_ASSIGN_OR_RETURN(std::vector<int64_t> ids, platform::sqlite::Collect<int64_t>(rows));
          // A statement has a fixed number of parameters, so the ids travel as a single JSON
          // array, such as [4,9].
          QUORL_RETURN_IF_ERROR(tx.ExecContext(ctx, Statement("settle_moved"), {vault.view(), base::JsonArray(ids)}));
          return base::Ok();
        }();
        // Wrapped here because InTransaction uses wrap only for failures after this function has
        // succeeded.
        if (!moved) return base::Fail(wrap(moved.error()));
        return base::Ok();
      },
      wrap);
}

base::Result<std::shared_ptr<port::textversion::ContentHashes>> IndexVersions::OpenContentHashes(
    const Vault& vault) const {
  // Runs no statement, so a database problem shows only when the returned object is used.
  return std::make_shared<VaultVersions>(repo_, vault.ID);
}

base::Result<std::shared_ptr<port::textversion::VersionReader>> IndexVersions::OpenVersionReader(
    const Vault& vault) const {
  return std::make_shared<VaultVersions>(repo_, vault.ID);
}

base::Result<std::shared_ptr<port::textversion::VersionWriter>> IndexVersions::OpenVersionWriter(
    const Vault& vault) const {
  // The writer is the same class as the reader with its own copy of the repository; both work on
  // the same tables.
  return std::make_shared<VaultVersions>(repo_, vault.ID);
}

}  // namespace quorl::core::kernel::adapter::index::version
