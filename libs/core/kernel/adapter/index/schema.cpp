/*
 * Decides whether a database file is an index this build may touch, and brings it up to date by
 * running the migrations it lacks. The check only reads and comes before any write, so a refused
 * file stays unchanged. It weighs three things against each other: the version and the application
 * id in the file's header, and the rows of schema_migrations. Each migration updates all three in
 * the transaction that changes the tables, so they agree after a commit and after a rollback.
 * Versions must ascend through the list of migrations.
 */
#include "core/kernel/adapter/index/schema.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "base/format.h"
#include "base/unicode.h"
#include "core/kernel/adapter/index/embedded.h"
#include "core/kernel/adapter/index/trace.h"

namespace quorl::core::kernel::adapter::index {

namespace {

base::Result<void> Mark(const base::Context& ctx, sqlwrite::Transaction& tx) {
  if (auto done = tx.ExecContext(ctx, "PRAGMA application_id = " + std::to_string(kIndexApplicationId)); !done) {
    return base::Fail(base::Errorf("mark the index as this program's: %w", done.error()));
  }
  return base::Ok();
}

// Runs one migration inside the caller's transaction and returns at the first failure, leaving the
// rollback to that transaction. The bookkeeping table comes first because the last step writes to
// it.
base::Result<void> Apply(const base::Context& ctx, sqlwrite::Transaction& tx, const Migration& m) {
  QUORL_RETURN_IF_ERROR(CreateBookkeeping(ctx, tx));
  for (const std::string& statement : SplitStatements(m.body)) {
    if (auto done = tx.ExecContext(ctx, statement); !done) {
      // Quotes the failing statement, since a migration may hold many and the SQLite message alone
      // does not say which one failed.
      return base::Fail(base::Errorf("%w\nin statement:\n%s", done.error(), base::TrimSpace(statement)));
    }
  }
  if (auto done = tx.ExecContext(ctx, "PRAGMA user_version = " + std::to_string(m.version)); !done) {
    return base::Fail(base::Errorf("set the index version to %d: %w", m.version, done.error()));
  }
  QUORL_RETURN_IF_ERROR(Mark(ctx, tx));
  // A row already there for this version gets the new name instead of failing the migration,
  // because CheckVersion compares names as well as versions.
  auto recorded = tx.ExecContext(ctx,
                                 "INSERT INTO schema_migrations (version, name) VALUES (?, ?) "
                                 "ON CONFLICT (version) DO UPDATE SET name = excluded.name",
                                 {m.version, m.name});
  if (!recorded) return base::Fail(base::Errorf("record the migration: %w", recorded.error()));
  return base::Ok();
}

}  // namespace

std::string NewerIndexError::Message() const {
  return base::Sprintf("The index %s is at version %d and this Quorl supports up to version %d. Update Quorl.", File,
                       Found, Supported);
}

// Built on the first call and shared afterwards; CheckVersion wraps it to add the path and the
// versions.
const base::Error& ErrUnknownVersion() {
  static const base::Error err =
      base::NewError(base::ErrorCode::kFailedPrecondition, "the index is at an unknown version");
  return err;
}

base::Result<int64_t> ParseVersion(std::string_view name) {
  const size_t cut = name.find('_');
  if (cut == std::string_view::npos) {
    return base::Fail(base::Errorf("migration %q is not named <version>_<description>.sql", name));
  }
  const std::string_view digits = name.substr(0, cut);
  int64_t version = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), version);
  // The number must fill everything before the underscore: "0003_x.sql" gives 3, while "12a_x.sql"
  // stops at the "a" and fails. A number too large for int64_t fails through ec. Zero is refused
  // because it stands for a file that has no migration yet.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || version <= 0) {
    return base::Fail(base::Errorf("migration %q does not start with a version number", name));
  }
  return version;
}

// Keeps the order in which ReadDir gives the names, and one bad name fails the whole load. Name
// order is version order only while the numbers are padded to one width: "10_x.sql" sorts before
// "9_x.sql".
base::Result<std::vector<Migration>> LoadMigrations(const platform::embed::Files& files) {
  QUORL_ASSIGN_OR_RETURN(auto names, files.ReadDir("migration"));
  std::vector<Migration> migrations;
  for (const std::string& name : names) {
    QUORL_ASSIGN_OR_RETURN(int64_t version, ParseVersion(name));
    QUORL_ASSIGN_OR_RETURN(std::string_view body, files.ReadFile("migration/" + name));
    migrations.push_back(Migration{version, name, std::string(body)});
  }
  return migrations;
}

// The cut knows no SQL syntax, so a migration must not hold a semicolon inside a string, a comment
// or a trigger body. Text after the last semicolon counts as a piece too, so the final statement
// may go without one.
std::vector<std::string> SplitStatements(std::string_view text) {
  std::vector<std::string> statements;
  for (;;) {
    const size_t semi = text.find(';');
    const std::string_view piece = text.substr(0, semi);
    if (!StripSQLComments(piece).empty()) statements.emplace_back(piece);
    if (semi == std::string_view::npos) return statements;
    text.remove_prefix(semi + 1);
  }
}

// Narrows down in steps: an empty file, a file with tables but no version, a file without records,
// and then a comparison of the records with the version. Only an empty file or a version carried
// by a migration returns a value; all else is an error.
base::Result<int64_t> CheckVersion(const base::Context& ctx, platform::sqlite::DB& pool, const std::string& path,
                                   const std::vector<Migration>& migrations) {
  int64_t version = 0;
  int64_t application = 0;
  if (auto got = pool.QueryRowContext(ctx, "PRAGMA user_version").Scan(version); !got) {
    return base::Fail(base::Errorf("what version this index is at: %w", got.error()));
  }
  if (auto got = pool.QueryRowContext(ctx, "PRAGMA application_id").Scan(application); !got) {
    return base::Fail(base::Errorf("what version this index is at: %w", got.error()));
  }
  const bool marked = application == kIndexApplicationId;
  // Relies on the last migration having the highest version; with no migrations, any version above
  // 0 counts as newer.
  const int64_t newest = migrations.empty() ? 0 : migrations.back().version;
  const bool known = std::any_of(migrations.begin(), migrations.end(),
                                 [&](const Migration& m) { return m.version == version; });
  auto foreign = [&] {
    return base::Fail(base::Errorf(
        "the database %s is at version %d and lacks the mark or the migration records of an index that this "
        "program made: it is left as it is",
        path, version));
  };
  if (version == 0 && !known) {
    int64_t objects = 0;
    if (auto got = pool.QueryRowContext(ctx, "SELECT count(*) FROM sqlite_master").Scan(objects); !got) {
      return base::Fail(base::Errorf("what this index holds: %w", got.error()));
    }
    if (objects == 0) {
      // An empty file is taken as a new index unless another program
      // claimed it.
      if (application != 0 && !marked) return foreign();
      return 0;
    }
  }
  if (version <= 0 && !known) {
    return base::Fail(base::Errorf(
        "the database %s is at version %d and holds tables, and this build expects version %d: it is left as it is",
        path, version, newest));
  }

  // The file is ours only when its records say so too: those of every
  // migration up to its version for a version this build knows, else at
  // least the one of its version. A file without the mark (made before
  // indexes carried it) is taken only at a known version with exactly the
  // records this build would have left.
  int64_t tables = 0;
  if (auto got = pool.QueryRowContext(ctx,
                                      "SELECT count(*) FROM sqlite_master "
                                      "WHERE type = 'table' AND name = 'schema_migrations'")
                     .Scan(tables);
      !got) {
    return base::Fail(base::Errorf("what this index holds: %w", got.error()));
  }
  if (tables == 0) {
    // Two wordings for a missing table: a known or newer version could belong to an index, so the
    // error speaks of missing records, while any other version is one this build never had.
    if (known || version > newest) return foreign();
    return base::Fail(base::Errorf(
        "the database %s is at version %d, which no index of this build has, and holds no schema_migrations "
        "table, so it is no index that this program made: it is left as it is",
        path, version));
  }
  if (application != 0 && !marked) return foreign();
  // A table of another shape reads as no records at all.
  std::optional<std::string> records;
  (void)pool
      .QueryRowContext(ctx,
                       "SELECT group_concat(version || ':' || name, ' ') FROM "
                       "(SELECT version, name FROM schema_migrations ORDER BY version)")
      .Scan(records);
  // Builds the text the query above gives for a file this build migrated. At version 3 with
  // migrations 1, 3 and 4 that is "1:0001_index.sql 3:0003_file_changes.sql", in the same order
  // and with the same separator.
  std::string expected;
  for (const Migration& m : migrations) {
    if (m.version > version) break;
    if (!expected.empty()) expected += ' ';
    expected += std::to_string(m.version) + ":" + m.name;
  }
  if (known) {
    // An empty table yields NULL and an unreadable one leaves records unset; both compare as empty
    // text and so are refused at a known version.
    if (records.value_or("") != expected) return foreign();
    return version;
  }
  // A failed count leaves this at 0, which is treated as having no row. The names of an unknown
  // version cannot be compared, so here the mark is required too.
  int64_t own = 0;
  (void)pool.QueryRowContext(ctx, "SELECT count(*) FROM schema_migrations WHERE version = ?", {version}).Scan(own);
  if (!marked || own == 0) return foreign();
  if (version > newest) return base::Fail(base::MakeError<NewerIndexError>(path, version, newest));
  return base::Fail(base::Errorf("the index %s is at version %d and this build expects version %d: %w", path, version,
                                 newest, ErrUnknownVersion()));
}

base::Result<void> CreateBookkeeping(const base::Context& ctx, sqlwrite::Transaction& tx) {
  auto done = tx.ExecContext(ctx,
                             "CREATE TABLE IF NOT EXISTS schema_migrations "
                             "(version INTEGER PRIMARY KEY, name TEXT NOT NULL)");
  if (!done) return base::Fail(base::Errorf("what this index was migrated by: %w", done.error()));
  return base::Ok();
}

base::Result<void> Migrate(const base::Context& ctx, platform::sqlite::DB& write, const std::string& path,
                           const std::vector<Migration>& migrations) {
  QUORL_ASSIGN_OR_RETURN(int64_t version, CheckVersion(ctx, write, path, migrations));
  for (const Migration& m : migrations) {
    // Skips what the file already has, so a run after a failure resumes at the migration that
    // failed.
    if (m.version <= version) continue;
    auto done = sqlwrite::InTransaction(ctx, write, [&](sqlwrite::Transaction& tx) { return Apply(ctx, tx, m); });
    if (!done) return base::Fail(base::Errorf("migration %s: %w", m.name, done.error()));
  }
  // An index made before indexes carried the mark gets it now.
  int64_t application = 0;
  if (auto got = write.QueryRowContext(ctx, "PRAGMA application_id").Scan(application); !got) {
    return base::Fail(base::Errorf("what version this index is at: %w", got.error()));
  }
  // Apply marks the file as well, so after any migration this returns at once. Only a file that
  // needed none and has no mark goes on to the write below.
  if (application == kIndexApplicationId) return base::Ok();
  return sqlwrite::InTransaction(ctx, write, [&](sqlwrite::Transaction& tx) { return Mark(ctx, tx); });
}

base::Result<void> Migrate(const base::Context& ctx, platform::sqlite::DB& write, const std::string& path) {
  QUORL_ASSIGN_OR_RETURN(auto migrations, LoadMigrations(EmbeddedFiles()));
  return Migrate(ctx, write, path, migrations);
}

}  // namespace quorl::core::kernel::adapter::index
