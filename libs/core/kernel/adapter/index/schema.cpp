#include "core/kernel/adapter/index/schema.h"

#include <charconv>

#include "base/format.h"
#include "core/kernel/adapter/index/embedded.h"

namespace quorl::core::kernel::adapter::index {

namespace {

constexpr std::string_view kSpace = " \t\n\r\f\v";

std::string_view Trim(std::string_view s) {
  const size_t start = s.find_first_not_of(kSpace);
  if (start == std::string_view::npos) return {};
  return s.substr(start, s.find_last_not_of(kSpace) - start + 1);
}

base::Result<void> Apply(const base::Context& ctx, sqlwrite::Transaction& tx, const Migration& m) {
  QUORL_RETURN_IF_ERROR(CreateBookkeeping(ctx, tx));
  for (const std::string& statement : SplitStatements(m.body)) {
    if (auto done = tx.ExecContext(ctx, statement); !done) {
      return base::Fail(base::Errorf("%w\nin statement:\n%s", done.error(), Trim(statement)));
    }
  }
  if (auto done = tx.ExecContext(ctx, "PRAGMA user_version = " + std::to_string(m.version)); !done) {
    return base::Fail(base::Errorf("set the index version to %d: %w", m.version, done.error()));
  }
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

const base::Error& ErrUnknownVersion() {
  static const base::Error err = base::NewError("the index is at an unknown version");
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
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || version <= 0) {
    return base::Fail(base::Errorf("migration %q does not start with a version number", name));
  }
  return version;
}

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

std::string StripComments(std::string_view text) {
  std::string out;
  for (;;) {
    const size_t nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    if (!Trim(line).starts_with("--")) {
      out += line;
      out += '\n';
    }
    if (nl == std::string_view::npos) return out;
    text.remove_prefix(nl + 1);
  }
}

std::vector<std::string> SplitStatements(std::string_view text) {
  std::vector<std::string> statements;
  for (;;) {
    const size_t semi = text.find(';');
    const std::string_view piece = text.substr(0, semi);
    if (!Trim(StripComments(piece)).empty()) statements.emplace_back(piece);
    if (semi == std::string_view::npos) return statements;
    text.remove_prefix(semi + 1);
  }
}

base::Result<int64_t> CheckVersion(const base::Context& ctx, platform::sqlite::DB& pool, const std::string& path,
                                   const std::vector<Migration>& migrations) {
  int64_t version = 0;
  if (auto got = pool.QueryRowContext(ctx, "PRAGMA user_version").Scan(version); !got) {
    return base::Fail(base::Errorf("what version this index is at: %w", got.error()));
  }
  for (const Migration& m : migrations) {
    if (m.version == version) return version;
  }
  const int64_t newest = migrations.empty() ? 0 : migrations.back().version;
  if (version == 0) {
    int64_t objects = 0;
    if (auto got = pool.QueryRowContext(ctx, "SELECT count(*) FROM sqlite_master").Scan(objects); !got) {
      return base::Fail(base::Errorf("what this index holds: %w", got.error()));
    }
    if (objects == 0) return 0;
  }
  if (version > newest) return base::Fail(base::MakeError<NewerIndexError>(path, version, newest));
  if (version <= 0) {
    return base::Fail(base::Errorf(
        "the database %s is at version %d and holds tables, and this build expects version %d: it is left as it is",
        path, version, newest));
  }
  // A version no migration carries. The file is rebuilt only when it is
  // recognisably an index this program made: the path may name any file.
  int64_t ours = 0;
  if (auto got = pool.QueryRowContext(ctx,
                                      "SELECT count(*) FROM sqlite_master "
                                      "WHERE type = 'table' AND name = 'schema_migrations'")
                     .Scan(ours);
      !got) {
    return base::Fail(base::Errorf("what this index holds: %w", got.error()));
  }
  if (ours == 0) {
    return base::Fail(base::Errorf(
        "the database %s is at version %d, which no index of this build has, and holds no schema_migrations "
        "table, so it is no index that this program made: it is left as it is",
        path, version));
  }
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
    if (m.version <= version) continue;
    auto done = sqlwrite::InTransaction(ctx, write, [&](sqlwrite::Transaction& tx) { return Apply(ctx, tx, m); });
    if (!done) return base::Fail(base::Errorf("migration %s: %w", m.name, done.error()));
  }
  return base::Ok();
}

base::Result<void> Migrate(const base::Context& ctx, platform::sqlite::DB& write, const std::string& path) {
  QUORL_ASSIGN_OR_RETURN(auto migrations, LoadMigrations(EmbeddedFiles()));
  return Migrate(ctx, write, path, migrations);
}

}  // namespace quorl::core::kernel::adapter::index
