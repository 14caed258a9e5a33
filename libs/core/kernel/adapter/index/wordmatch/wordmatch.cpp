#include "core/kernel/adapter/index/wordmatch/wordmatch.h"

#include <memory>

#include "base/format.h"
#include "core/kernel/adapter/index/sqlfile/sqlfile.h"
#include "core/kernel/adapter/index/wordmatch/sql_files.h"
#include "core/kernel/port/search/errors.h"
#include "platform/sqlite/errors.h"
#include "platform/sqlite/sqlite_driver.h"

namespace quorl::core::kernel::adapter::index::wordmatch {

namespace {

using platform::sqlite::DriverConn;
using platform::sqlite::Value;

using Statements = sqlfile::Statements<kEmbeddedFilesNames, EmbeddedFiles>;
using StatementName = Statements::Name;

std::string_view Statement(StatementName name) { return Statements::Text(name); }

// err, or err joined with the failure of closing; the closing failure alone
// when err is null.
base::Error WithClose(base::Error err, const base::Result<void>& closed) {
  if (closed) return err;
  return base::Join({std::move(err), closed.error()});
}

base::Result<void> InsertTexts(const base::Context& ctx, DriverConn& conn, const std::vector<std::string>& texts) {
  if (auto made = conn.Exec(ctx, Statement("create_texts"), {}); !made) {
    return base::Fail(base::Errorf("create the word table: %w", made.error()));
  }
  auto insert = conn.Prepare(ctx, Statement("insert_text"));
  if (!insert) return base::Fail(base::Errorf("prepare the word table: %w", insert.error()));
  base::Error err;
  for (size_t i = 0; i < texts.size(); ++i) {
    const Value args[] = {static_cast<int64_t>(i + 1), std::string_view(texts[i])};
    if (auto done = (*insert)->Exec(ctx, args); !done) {
      err = base::Errorf("fill the word table: %w", done.error());
      break;
    }
  }
  if (base::Error failed = WithClose(std::move(err), (*insert)->Close())) return base::Fail(failed);
  return base::Ok();
}

base::Result<std::vector<bool>> ReadMatches(const base::Context& ctx, DriverConn& conn, std::string_view expression,
                                            size_t count) {
  const Value args[] = {expression};
  auto rows = conn.Query(ctx, Statement("match"), args);
  if (!rows) return base::Fail(rows.error());
  std::vector<bool> matches(count, false);
  std::vector<Value> row;
  base::Error err;
  for (;;) {
    auto next = (*rows)->Next(row);
    if (!next) {
      err = next.error();
      break;
    }
    if (!*next) break;
    if (row.size() != 1 || row[0].kind() != Value::Kind::kInteger) continue;
    const int64_t rowid = row[0].integer();
    if (rowid >= 1 && static_cast<uint64_t>(rowid) <= count) matches[static_cast<size_t>(rowid - 1)] = true;
  }
  if (base::Error failed = WithClose(std::move(err), (*rows)->Close())) return base::Fail(failed);
  return matches;
}

base::Result<std::vector<bool>> Match(const base::Context& ctx, DriverConn& conn, std::string_view expression,
                                      const std::vector<std::string>& texts) {
  // One transaction for the whole table: committed text by text, the
  // full-text table would write a segment for each. Nothing is committed;
  // the database ends with the connection.
  if (auto begun = conn.Begin(ctx, {}); !begun) {
    return base::Fail(base::Errorf("begin the word table: %w", begun.error()));
  }
  QUORL_RETURN_IF_ERROR(InsertTexts(ctx, conn, texts));
  auto matches = ReadMatches(ctx, conn, expression, texts.size());
  if (!matches && platform::sqlite::IsFullTextQueryError(matches.error())) {
    return base::Fail(base::Errorf("%w: %w", port::search::ErrInvalidWordsQuery(), matches.error()));
  }
  return matches;
}

}  // namespace

base::Result<std::vector<bool>> Matcher::MatchWords(const base::Context& ctx, std::string_view expression,
                                                    const std::vector<std::string>& texts) {
  if (ctx.Done()) return base::Fail(ctx.Err());
  if (texts.empty()) return std::vector<bool>{};
  // Every connection to ":memory:" is a database of its own, so the whole
  // call runs on this one connection, and the database ends with it.
  auto connector = platform::sqlite::NewConnector({":memory:"});
  auto conn = connector->Connect(ctx);
  if (!conn) return base::Fail(base::Errorf("open the word matcher: %w", conn.error()));
  auto matches = Match(ctx, **conn, expression, texts);
  auto closed = (*conn)->Close();
  if (!closed) {
    return base::Fail(WithClose(matches ? base::Error() : matches.error(), closed));
  }
  return matches;
}

}  // namespace quorl::core::kernel::adapter::index::wordmatch
