/*
 * Keeps the coarse index in step with the stored vectors. A fitting reads two facts, the width
 * declared in the table's own CREATE statement and the recipe in coarse_recipe, and stops there
 * when both match. Otherwise one transaction drops, recreates and refills the table and records
 * the recipe, so rows, width and recipe change together or not at all. The minimum chunk length
 * lives outside the database in a shared object, so a failed deletion has to put it back by hand.
 */
#include "core/kernel/adapter/index/vector_index.h"

#include <cctype>
#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "base/format.h"
#include "core/kernel/adapter/index/sqlwrite/sqlwrite.h"
#include "core/kernel/domain/vector/vector.h"
#include "platform/sqlite/errors.h"

namespace quorl::core::kernel::adapter::index {

namespace {

using platform::sqlite::Blob;

constexpr char kVectorTable[] = "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'chunks_vec'";
constexpr char kCoarseRecipe[] = "SELECT recipe FROM coarse_recipe WHERE id = 1";
constexpr char kDropCoarse[] = "DROP TABLE IF EXISTS chunks_vec";
// The vectors of a recipe and width with every chunk whose text they were
// made from, large or small.
constexpr char kRecipeVectors[] =
    "SELECT c.id, c.vault_id, v.embedding FROM chunks c "
    "JOIN vectors v ON v.hash = unhex(c.hash) AND v.recipe = ?1 "
    "WHERE length(v.embedding) = ?2";
// vec_bit makes the extension read the blob as packed bits, eight dimensions to a byte, instead of
// as floats.
constexpr char kInsertCoarse[] = "INSERT INTO chunks_vec (chunk_id, vault_id, coarse) VALUES (?, ?, vec_bit(?))";
// The row always has id 1, so a later fitting takes the conflict branch and overwrites the recipe
// instead of adding a second one.
constexpr char kRecordRecipe[] =
    "INSERT INTO coarse_recipe (id, recipe) VALUES (1, ?) ON CONFLICT (id) DO UPDATE SET recipe = excluded.recipe";
// A parent_id marks a small chunk; large chunks have none and keep their rows however short they
// are.
constexpr char kForgetShortCoarse[] =
    "DELETE FROM chunks_vec WHERE chunk_id IN (SELECT id FROM chunks WHERE parent_id IS NOT NULL AND length < ?)";
// Vectors are keyed by text, not by chunk, so this drops a short text's vectors under every recipe
// at once. unhex turns the hex hash in chunks into the raw bytes used as key here.
constexpr char kForgetShortVectors[] =
    "DELETE FROM vectors WHERE hash IN (SELECT unhex(hash) FROM chunks WHERE parent_id IS NOT NULL AND length < ?)";
constexpr char kForgetOtherRecipes[] = "DELETE FROM vectors WHERE recipe <> ?";

// The table with its width; the width is checked before it gets here.
std::string CreateCoarse(int64_t dimensions) {
  return "CREATE VIRTUAL TABLE chunks_vec USING vec0 (chunk_id integer primary key, vault_id integer, coarse bit[" +
         std::to_string(dimensions) + "])";
}

// The digits after the first "bit[" when a "]" closes them.
std::optional<int64_t> DeclaredWidth(std::string_view sql) {
  const size_t open = sql.find("bit[");
  if (open == std::string_view::npos) return std::nullopt;
  const size_t start = open + 4;
  size_t end = start;
  while (end < sql.size() && std::isdigit(static_cast<unsigned char>(sql[end]))) ++end;
  // "bit[]", "bit[12" and "bit[12x]" all end here; "bit[1024]" goes on with the digits 1024.
  if (end == start || end >= sql.size() || sql[end] != ']') return std::nullopt;
  int64_t width = 0;
  const auto [ptr, ec] = std::from_chars(sql.data() + start, sql.data() + end, width);
  // A run of digits too large for 64 bits is reported through ec and counts as no width.
  if (ec != std::errc()) return std::nullopt;
  return width;
}

// The width of the coarse index; 0 when there is none.
base::Result<int64_t> VectorWidth(const base::Context& ctx, platform::sqlite::DB& db) {
  auto got = db.QueryRowContext(ctx, kVectorTable).Get<std::string>();
  if (!got) return base::Fail(base::Errorf("what the vector index holds: %w", got.error()));
  // No row means no table. The 0 can never equal a width FitVectors accepts, so a missing table
  // leads to a rebuild.
  if (!*got) return int64_t{0};
  const std::string& sql = **got;
  auto width = DeclaredWidth(sql);
  // An error rather than 0, because 0 would make FitVectors drop a table whose layout it could not
  // read.
  if (!width) return base::Fail(base::Errorf("the vector index does not say how wide it is: %s", sql));
  return *width;
}

// The recipe recorded as the one that filled the coarse index, if any.
base::Result<std::optional<std::string>> CoarseRecipe(const base::Context& ctx, platform::sqlite::DB& db) {
  auto got = db.QueryRowContext(ctx, kCoarseRecipe).Get<std::string>();
  if (!got) return base::Fail(base::Errorf("which recipe filled the vector index: %w", got.error()));
  return std::move(*got);
}

struct CoarseRow {
  int64_t chunk = 0;
  int64_t vault = 0;
  Blob bits;
};

// Reads every row before the first insert, so that no read is open on the
// table being written.
base::Result<std::vector<CoarseRow>> ReadCoarseRows(const base::Context& ctx, sqlwrite::Transaction& tx,
                                                    int64_t dimensions, std::string_view recipe) {
  auto fail = [](const base::Error& err) { return base::Fail(base::Errorf("the vectors the recipe holds: %w", err)); };
  // An embedding has one signed byte per dimension, so its length in bytes is its width. Vectors
  // of the recipe with another length are left out without an error.
  auto rows = tx.QueryContext(ctx, kRecipeVectors, {recipe, dimensions});
  if (!rows) return fail(rows.error());
  auto out = platform::sqlite::Collect<CoarseRow>(*rows, [](const platform::sqlite::Rows& r) -> base::Result<CoarseRow> {
    CoarseRow row;
    Blob embedding;
    QUORL_RETURN_IF_ERROR(r.Scan(row.chunk, row.vault, embedding));
    // The sign matters: the byte 0xFF has to count as -1, which leaves its bit clear, and not as
    // 255, which would set it.
    const auto* bytes = reinterpret_cast<const int8_t*>(embedding.bytes.data());
    const auto bits = domain::vector::CoarseBits(std::span<const int8_t>(bytes, embedding.bytes.size()));
    row.bits.bytes.assign(bits.begin(), bits.end());
    return row;
  });
  if (!out) return fail(out.error());
  return out;
}

base::Result<void> FillCoarse(const base::Context& ctx, sqlwrite::Transaction& tx, int64_t dimensions,
                              std::string_view recipe) {
  QUORL_ASSIGN_OR_RETURN(auto rows, ReadCoarseRows(ctx, tx, dimensions, recipe));
  for (const CoarseRow& row : rows) {
    if (auto done = tx.ExecContext(ctx, kInsertCoarse, {row.chunk, row.vault, row.bits}); !done) {
      return base::Fail(base::Errorf("fill the vector index for chunk %d: %w", row.chunk, done.error()));
    }
  }
  return base::Ok();
}

}  // namespace

base::Result<void> VectorIndex::FitVectors(const base::Context& ctx, int64_t dimensions, std::string_view recipe) {
  if (dimensions <= 0) return base::Fail(base::Errorf("a vector of %d dimensions is not a vector", dimensions));
  // The extension would take such a table and then refuse every row.
  if (dimensions % 8 != 0 || dimensions > kMaxCoarseWidth) {
    return base::Fail(base::Errorf(
        "the vector index cannot hold vectors of %d dimensions: its width must be a multiple of 8 and at most %d",
        dimensions, kMaxCoarseWidth));
  }
  QUORL_ASSIGN_OR_RETURN(int64_t width, VectorWidth(ctx, db_));
  QUORL_ASSIGN_OR_RETURN(auto filled_by, CoarseRecipe(ctx, db_));
  // The width alone is not enough: a table that has the right width but no recorded recipe is
  // still rebuilt and filled.
  if (width == dimensions && filled_by && *filled_by == recipe) return base::Ok();
  return sqlwrite::InTransaction(ctx, db_, [&](sqlwrite::Transaction& tx) -> base::Result<void> {
    for (const std::string& sql : {std::string(kDropCoarse), CreateCoarse(dimensions)}) {
      if (auto done = tx.ExecContext(ctx, sql); !done) {
        return base::Fail(base::Errorf("fit the vector index to %d dimensions: %w", dimensions, done.error()));
      }
    }
    // An error from here or from the recording below makes the transaction fail, which brings the
    // dropped table back with its rows.
    QUORL_RETURN_IF_ERROR(FillCoarse(ctx, tx, dimensions, recipe));
    if (auto done = tx.ExecContext(ctx, kRecordRecipe, {recipe}); !done) {
      return base::Fail(base::Errorf("record the recipe that filled the vector index: %w", done.error()));
    }
    return base::Ok();
  });
}

base::Result<int64_t> VectorIndex::ApplyMinChunkLength(const base::Context& ctx, int64_t length) {
  const int64_t minimum = length < 0 ? 0 : length;
  // The new minimum is in force before any row is deleted. The old one is kept to detect an
  // unchanged value and to restore after a failure.
  const int64_t previous = minimum_->Swap(minimum);
  // With a minimum of 40, a length of -5 stores 0 and returns here, since no chunk is shorter than
  // 0.
  if (minimum == previous || length <= 0) return int64_t{0};
  int64_t removed = 0;
  auto done = sqlwrite::InTransaction(ctx, db_, [&](sqlwrite::Transaction& tx) -> base::Result<void> {
    auto coarse = tx.ExecContext(ctx, kForgetShortCoarse, {minimum});
    if (!coarse) {
      return base::Fail(
          base::Errorf("forget the coarse rows of the chunks shorter than %d: %w", minimum, coarse.error()));
    }
    // Only coarse rows are counted; the stored vectors deleted next do not add to the answer.
    removed = coarse->rows_affected;
    if (auto vectors = tx.ExecContext(ctx, kForgetShortVectors, {minimum}); !vectors) {
      return base::Fail(base::Errorf("forget the vectors of the chunks shorter than %d: %w", minimum, vectors.error()));
    }
    return base::Ok();
  });
  if (!done) {
    // The rollback covers the database only, so the shared minimum is set back here.
    minimum_->Swap(previous);
    return base::Fail(done.error());
  }
  return removed;
}

base::Result<int64_t> VectorIndex::DeleteVectorsOfOtherRecipes(const base::Context& ctx, std::string_view recipe) {
  // With an empty recipe the condition recipe <> ? would match every named recipe and delete all
  // their vectors.
  if (recipe.empty()) return int64_t{0};
  auto done = sqlwrite::Exec(ctx, db_, kForgetOtherRecipes, {recipe});
  if (!done) return base::Fail(base::Errorf("forget the vectors of every other recipe: %w", done.error()));
  return done->rows_affected;
}

base::Result<void> VectorIndex::Compact(const base::Context& ctx) {
  // SQLite refuses VACUUM inside a transaction, so it must not be moved into InTransaction.
  if (auto done = sqlwrite::Exec(ctx, db_, "VACUUM"); !done) {
    return base::Fail(base::Errorf("give back the space the index no longer holds: %w", done.error()));
  }
  return base::Ok();
}

}  // namespace quorl::core::kernel::adapter::index
