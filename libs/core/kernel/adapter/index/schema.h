// The schema of the index: numbered migration files applied in order, each
// in its own write transaction, and the check of a file's version.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "core/kernel/adapter/index/sqlwrite/sqlwrite.h"
#include "platform/embed/embed.h"
#include "platform/sqlite/db.h"

namespace quorl::core::kernel::adapter::index {

struct Migration {
  int64_t version = 0;
  std::string name;  // the file name, "0003_file_changes.sql"
  std::string body;

  friend bool operator==(const Migration&, const Migration&) = default;
};

// The mark in the file's header ("PRAGMA application_id") of every index this
// program makes: "QrlI".
inline constexpr int64_t kIndexApplicationId = 0x51726C49;

// The file is at a schema version newer than this build knows.
class NewerIndexError : public base::ErrorNode {
 public:
  NewerIndexError(std::string file, int64_t found, int64_t supported)
      : File(std::move(file)), Found(found), Supported(supported) {}
  std::string Message() const override;

  std::string File;
  int64_t Found;
  int64_t Supported;
};

// "the index is at an unknown version": a version no migration carries. Such
// a file is deleted and built anew.
const base::Error& ErrUnknownVersion();

// The migrations of the folder "migration" of files, in file-name order.
base::Result<std::vector<Migration>> LoadMigrations(const platform::embed::Files& files);

// The version at the start of a migration's file name ("0003_x.sql" is 3).
base::Result<int64_t> ParseVersion(std::string_view name);

// The statements of a migration: the text cut at every ";", keeping each
// piece (comments included, without its ";") that holds more than comments
// and white space.
std::vector<std::string> SplitStatements(std::string_view text);

// The version of the file that pool opens, when this build can work with it:
// a version one of the migrations carries, or 0 for an empty file. The file
// must be an index this program made: it carries kIndexApplicationId and the
// schema_migrations rows of its version (every migration up to a known
// version; a row of its own version otherwise), or, made before indexes
// carried the mark, no application id and exactly the rows of a known
// version. Fails with NewerIndexError, with the "left as it is" errors for a
// file holding tables at version 0 or below and for any file that is no
// index of ours, and with ErrUnknownVersion (wrapped) for an index of ours at
// a version no migration carries. Writes nothing.
base::Result<int64_t> CheckVersion(const base::Context& ctx, platform::sqlite::DB& pool, const std::string& path,
                                   const std::vector<Migration>& migrations);

// Makes sure the table schema_migrations exists.
base::Result<void> CreateBookkeeping(const base::Context& ctx, sqlwrite::Transaction& tx);

// Brings the file to the newest version of migrations, each newer migration
// in its own write transaction that also marks the file as this program's;
// the first failure ends it ("migration <name>: ...") with the migrations
// before it committed. A current file without the mark gets it in a
// transaction of its own.
base::Result<void> Migrate(const base::Context& ctx, platform::sqlite::DB& write, const std::string& path,
                           const std::vector<Migration>& migrations);
// The same with the embedded migrations.
base::Result<void> Migrate(const base::Context& ctx, platform::sqlite::DB& write, const std::string& path);

}  // namespace quorl::core::kernel::adapter::index
