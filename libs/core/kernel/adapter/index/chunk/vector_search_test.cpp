#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <random>

#include "base/format.h"
#include "base/hash.h"
#include "base/json.h"
#include "base/testing/eventually.h"
#include "base/unicode.h"
#include "core/kernel/adapter/index/chunk/chunk.h"
#include "core/kernel/adapter/index/chunk/coarse.h"
#include "core/kernel/adapter/index/chunk/search.h"
#include "core/kernel/adapter/index/chunk/vectors.h"
#include "core/kernel/adapter/index/sqlwrite/sqlwrite.h"
#include "core/kernel/adapter/index/testing/temp_index.h"
#include "core/kernel/port/search/errors.h"

namespace quorl::core::kernel::adapter::index::chunk {
namespace {

using domain::searchquery::Document;
using domain::searchquery::DocumentQuery;
using domain::searchquery::DocumentVectorQuery;
using domain::searchquery::KindVectorQuery;
using domain::searchquery::PathVector;
using domain::source::CoarseQuery;
using domain::source::StoredVector;
using domain::source::StoredVectorQuery;
using shared::note::domain::SourceKind;

using index::testing::kV1;
using index::testing::kV2;
constexpr char kRecipe[] = "model|int8@0.4";
constexpr size_t kBytes = 128;  // 1024 dimensions

using Bits = std::array<uint8_t, kBytes>;

// One chunk the tests lay down: its vault row, its source's path and its
// coarse bits.
struct Laid {
  int64_t vault = 1;
  std::string path;
  Bits bits{};
};

// A float query whose coarse bits are bits: set bits positive, clear ones
// zero, negative or not a number.
std::vector<float> QueryOf(const Bits& bits, std::mt19937_64& rng) {
  std::vector<float> v(kBytes * 8);
  const float clear[] = {-0.25f, 0.0f, -0.0f, std::numeric_limits<float>::quiet_NaN()};
  for (size_t i = 0; i < v.size(); ++i) {
    const bool set = (bits[i / 8] >> (7 - i % 8)) & 1;
    v[i] = set ? 0.01f + static_cast<float>(rng() % 100) / 100.0f : clear[rng() % 4];
  }
  return v;
}

int Hamming(const Bits& a, const Bits& b) {
  int d = 0;
  for (size_t i = 0; i < kBytes; ++i) d += std::popcount(static_cast<unsigned>(a[i] ^ b[i]));
  return d;
}

// Every case runs twice: through the vector table's statements alone, and
// through the coarse bits in memory that the open index hands out, brought
// up to date once the test has written (a search never waits for them).
class VectorSearchTest : public testing::IndexTest, public ::testing::WithParamInterface<bool> {
 protected:
  Search search() { return GetParam() ? db_->ChunkSearch() : Search(db_->read()); }

  // Brings the memory up to date with what the test wrote.
  void Refresh() {
    if (!GetParam()) return;
    auto refreshed = db_->CoarseBits()->Refresh(ctx_);
    ASSERT_TRUE(refreshed) << refreshed.error().Message();
  }

  // Lays the chunks down in order (row numbers from 1), one small chunk each
  // under a large chunk of its source, with a coarse row of its bits.
  void Lay(const std::vector<Laid>& chunks) {
    std::map<std::pair<int64_t, std::string>, int64_t> sources;
    auto made = sqlwrite::InTransaction(ctx_, db_->write(), [&](sqlwrite::Transaction& tx) -> base::Result<void> {
      for (size_t i = 0; i < chunks.size(); ++i) {
        const Laid& c = chunks[i];
        auto [it, is_new] = sources.try_emplace({c.vault, c.path}, 0);
        if (is_new) {
          QUORL_ASSIGN_OR_RETURN(auto src, tx.ExecContext(ctx_,
                                                          "INSERT INTO sources (vault_id, path, kind, size, modified_at) "
                                                          "VALUES (?, ?, 'note', 1, 1)",
                                                          {c.vault, c.path}));
          it->second = src.last_insert_id;
        }
        const int64_t id = static_cast<int64_t>(i) + 1;
        QUORL_RETURN_IF_ERROR(tx.ExecContext(ctx_,
                                             "INSERT INTO chunks (id, source_id, vault_id, start, length, parent_id, hash) "
                                             "VALUES (?, ?, ?, 0, 1, NULL, ?)",
                                             {id, it->second, c.vault, "h" + std::to_string(id)}));
        QUORL_RETURN_IF_ERROR(tx.ExecContext(
            ctx_, "INSERT INTO chunks_vec (chunk_id, vault_id, coarse) VALUES (?, ?, vec_bit(?))",
            {id, c.vault, platform::sqlite::Blob{std::string(c.bits.begin(), c.bits.end())}}));
      }
      return base::Ok();
    });
    ASSERT_TRUE(made) << made.error().Message();
    laid_ = chunks;
    Refresh();
  }

  // The top k of the laid chunks that pass keep, by distance then row.
  std::vector<std::string> Oracle(const Bits& query, int64_t k, const std::function<bool(const Laid&)>& keep) {
    std::vector<std::pair<int, int64_t>> all;
    for (size_t i = 0; i < laid_.size(); ++i) {
      if (keep(laid_[i])) all.emplace_back(Hamming(query, laid_[i].bits), static_cast<int64_t>(i) + 1);
    }
    std::sort(all.begin(), all.end());
    std::vector<std::string> out;
    for (size_t i = 0; i < all.size() && static_cast<int64_t>(i) < k; ++i) out.push_back(std::to_string(all[i].second));
    return out;
  }

  // The candidates' ids as text.
  std::vector<std::string> Find(const VaultID& vault, const std::vector<float>& vector, int64_t limit,
                                const std::string& prefix = "") {
    auto got = search().FindCoarseCandidates(ctx_, vault, CoarseQuery{kRecipe, vector, prefix, limit});
    EXPECT_TRUE(got) << got.error().Message();
    std::vector<std::string> ids;
    for (const ChunkID& id : got.value_or(std::vector<ChunkID>{})) ids.push_back(id.str());
    return ids;
  }

  std::vector<Laid> laid_;
};

TEST_P(VectorSearchTest, CoarseCandidatesEqualABruteForceTopKWithAndWithoutAPrefix) {
  std::mt19937_64 rng(20240611);
  const std::string folders[] = {"alpha/", "alphabet/", "beta/", base::ToNFC("caf\u00e9/"), base::ToNFD("caf\u00e9/")};
  std::vector<Laid> chunks;
  for (int i = 0; i < 10000; ++i) {
    Laid c;
    const int source = i / 25;  // 25 chunks a source, 400 sources
    c.vault = source % 2 + 1;
    c.path = folders[source % 5] + "f" + std::to_string(source) + ".md";
    for (auto& b : c.bits) b = static_cast<uint8_t>(rng());
    chunks.push_back(std::move(c));
  }
  Lay(chunks);

  const std::string cafe = base::ToNFC("caf\u00e9");
  for (int q = 0; q < 20; ++q) {
    Bits bits;
    for (auto& b : bits) b = static_cast<uint8_t>(rng());
    const std::vector<float> vector = QueryOf(bits, rng);
    auto in = [](int64_t vault, std::string prefix = "") {
      return [vault, prefix](const Laid& c) {
        return c.vault == vault && (c.path.starts_with(prefix) || c.path.starts_with(base::ToNFD(prefix)));
      };
    };
    for (int64_t k : {1, 37, 100, 400}) {
      EXPECT_EQ(Find(kV1, vector, k), Oracle(bits, k, in(1))) << "query " << q << " k " << k;
    }
    EXPECT_EQ(Find(kV2, vector, 100), Oracle(bits, 100, in(2))) << "query " << q;
    for (const std::string& prefix : {std::string("alpha"), std::string("beta/f1"), cafe}) {
      EXPECT_EQ(Find(kV1, vector, 60, prefix), Oracle(bits, 60, in(1, prefix))) << "query " << q << " " << prefix;
    }
    if (q < 2) {
      // More than the vector extension's k-nearest search answers.
      const auto many = Find(kV2, vector, 5000);
      EXPECT_EQ(many.size(), 4096u);
      EXPECT_EQ(many, Oracle(bits, kMaxCoarseCandidates, in(2))) << "query " << q;
      EXPECT_EQ(Find(kV2, vector, 5000, "alpha").size(), 2000u);  // under a prefix every chunk is compared
    }
  }
}

TEST_P(VectorSearchTest, EqualDistancesGoByAscendingChunkId) {
  Bits same{};
  same.fill(0x0F);
  Bits nearest = same;
  nearest[0] = 0x0E;
  Bits far{};
  far.fill(0xF0);
  // Vault 1 gets two chunks of every three (more than the k-nearest search
  // answers at once), vault 2 the third; all but two lie one bit away.
  std::vector<Laid> chunks;
  for (int i = 0; i < 6500; ++i) chunks.push_back(Laid{i % 3 == 2 ? 2 : 1, "p" + std::to_string(i % 7) + ".md", same});
  chunks[4000].bits = far;
  chunks[10].bits = nearest;
  Lay(chunks);
  std::mt19937_64 rng(1);
  const auto query = QueryOf(nearest, rng);
  auto in = [](int64_t vault) { return [vault](const Laid& c) { return c.vault == vault; }; };
  for (int64_t k : {1, 3, 50, 2000, 4095, 4096, 5000}) {
    EXPECT_EQ(Find(kV1, query, k), Oracle(nearest, std::min(k, kMaxCoarseCandidates), in(1))) << "k " << k;
  }
  for (int64_t k : {1, 3, 50, 2000}) {
    EXPECT_EQ(Find(kV2, query, k), Oracle(nearest, k, in(2))) << "k " << k;
  }
  EXPECT_EQ(Find(kV1, query, 3), (std::vector<std::string>{"11", "1", "2"}));
}

TEST_P(VectorSearchTest, APrefixFindsChunksUnderItHoweverManyNearerOnesLieOutside) {
  Bits query_bits{};
  Bits near = query_bits;
  Bits far{};
  far.fill(0xFF);
  std::vector<Laid> chunks;
  for (int i = 0; i < 50; ++i) chunks.push_back(Laid{1, "elsewhere/n" + std::to_string(i) + ".md", near});
  chunks.push_back(Laid{1, base::ToNFD("r\u00e9sum\u00e9/far.md"), far});
  chunks.push_back(Laid{1, "r\u00e9sum\u00e9s.md", far});
  chunks.push_back(Laid{2, base::ToNFD("r\u00e9sum\u00e9/other-vault.md"), near});
  Lay(chunks);
  std::mt19937_64 rng(2);
  const auto query = QueryOf(query_bits, rng);
  EXPECT_EQ(Find(kV1, query, 10, "r\u00e9sum\u00e9/"), (std::vector<std::string>{"51"}));
  EXPECT_EQ(Find(kV1, query, 10, "r\u00e9sum\u00e9"), (std::vector<std::string>{"51", "52"}));
  EXPECT_EQ(Find(kV1, query, 1, "r\u00e9sum\u00e9"), (std::vector<std::string>{"51"}));
  EXPECT_TRUE(Find(kV1, query, 10, "zzz").empty());
}

// The rows under a prefix follow the sources through renames and new
// chunks, whether the memory took the commits in or loaded them.
TEST_P(VectorSearchTest, APrefixFollowsRenamedAndAddedSources) {
  std::mt19937_64 rng(5);
  std::vector<Laid> chunks;
  for (int i = 0; i < 600; ++i) {
    Laid c;
    c.path = base::Sprintf("%s/f%d.md", i % 3 == 0 ? "a" : i % 3 == 1 ? "ab" : "b", i % 40);
    for (auto& b : c.bits) b = static_cast<uint8_t>(rng());
    chunks.push_back(std::move(c));
  }
  Lay(chunks);
  auto in = [](std::string prefix) { return [prefix](const Laid& c) { return c.vault == 1 && c.path.starts_with(prefix); }; };
  Bits bits;
  for (auto& b : bits) b = static_cast<uint8_t>(rng());
  const std::vector<float> vector = QueryOf(bits, rng);
  auto check = [&](const std::string& when) {
    for (const std::string prefix : {"a", "a/", "ab/", "b/f1", "c/"}) {
      for (const int64_t k : {1, 30, 1000}) {
        EXPECT_EQ(Find(kV1, vector, k, prefix), Oracle(bits, k, in(prefix))) << when << ": " << prefix << " k " << k;
      }
    }
  };
  check("laid");
  // Every source of "b/" moves to "c/", one of "a/" to "b/".
  auto moved = db_->write().ExecContext(ctx_, "UPDATE sources SET path = 'c/' || substr(path, 3) WHERE path LIKE 'b/%'");
  ASSERT_TRUE(moved) << moved.error().Message();
  moved = db_->write().ExecContext(ctx_, "UPDATE sources SET path = 'b/f3.md' WHERE path = 'a/f3.md'");
  ASSERT_TRUE(moved) << moved.error().Message();
  for (Laid& c : laid_) {
    if (c.path.starts_with("b/")) c.path = "c/" + c.path.substr(2);
    if (c.path == "a/f3.md") c.path = "b/f3.md";
  }
  Refresh();
  check("renamed");
  // New chunks in a new source under "a/" and in an old one.
  auto added = sqlwrite::InTransaction(ctx_, db_->write(), [&](sqlwrite::Transaction& tx) -> base::Result<void> {
    QUORL_ASSIGN_OR_RETURN(auto src, tx.ExecContext(ctx_,
                                                    "INSERT INTO sources (vault_id, path, kind, size, modified_at) "
                                                    "VALUES (1, 'a/new.md', 'note', 1, 1)"));
    for (int i = 0; i < 40; ++i) {
      Laid c;
      c.path = i % 2 == 0 ? "a/new.md" : "ab/f1.md";
      for (auto& b : c.bits) b = static_cast<uint8_t>(rng());
      const int64_t id = static_cast<int64_t>(laid_.size()) + 1;
      QUORL_RETURN_IF_ERROR(tx.ExecContext(
          ctx_,
          "INSERT INTO chunks (id, source_id, vault_id, start, length, parent_id, hash) VALUES (?, "
          "CASE WHEN ? THEN ? ELSE (SELECT id FROM sources WHERE path = 'ab/f1.md') END, 1, 0, 1, NULL, ?)",
          {id, i % 2 == 0, src.last_insert_id, "n" + std::to_string(id)}));
      QUORL_RETURN_IF_ERROR(tx.ExecContext(
          ctx_, "INSERT INTO chunks_vec (chunk_id, vault_id, coarse) VALUES (?, 1, vec_bit(?))",
          {id, platform::sqlite::Blob{std::string(c.bits.begin(), c.bits.end())}}));
      laid_.push_back(std::move(c));
    }
    return base::Ok();
  });
  ASSERT_TRUE(added) << added.error().Message();
  Refresh();
  check("added");
}

TEST_P(VectorSearchTest, NoVectorNoLimitOrAnUnknownVaultAnswerNothingWithoutReading) {
  Lay({Laid{1, "a.md", {}}});
  ClearTrace();
  EXPECT_TRUE(Find(kV1, {}, 10).empty());
  EXPECT_TRUE(Find(kV1, std::vector<float>(1024, 1.0f), 0).empty());
  EXPECT_TRUE(traced_.empty());
  EXPECT_TRUE(Find(VaultID("V9"), std::vector<float>(1024, 1.0f), 10).empty());
}

TEST_P(VectorSearchTest, AFailureUnderAnotherCoarseRecipeSaysSo) {
  Lay({Laid{1, "a.md", {}}});
  const std::vector<float> narrow(8, 1.0f);  // not as wide as the coarse index
  // No recipe recorded: the failure as it is.
  auto plain = search().FindCoarseCandidates(ctx_, kV1, CoarseQuery{kRecipe, narrow, "", 10});
  ASSERT_FALSE(plain);
  EXPECT_FALSE(base::Is(plain.error(), port::search::ErrVectorsOfOtherRecipe()));
  const std::string sqlite_says = plain.error().Message();

  Exec("INSERT INTO coarse_recipe (id, recipe) VALUES (1, 'other')");
  for (const std::string& prefix : {std::string(""), std::string("a")}) {
    auto other = search().FindCoarseCandidates(ctx_, kV1, CoarseQuery{kRecipe, narrow, prefix, 10});
    ASSERT_FALSE(other) << prefix;
    EXPECT_TRUE(base::Is(other.error(), port::search::ErrVectorsOfOtherRecipe()));
    if (prefix.empty()) {
      EXPECT_EQ(other.error().Message(), "the vectors are kept under another recipe: " + sqlite_says);
    }
  }
  // The recipe in use: the failure as it is.
  Exec("UPDATE coarse_recipe SET recipe = ?", {kRecipe});
  auto same = search().FindCoarseCandidates(ctx_, kV1, CoarseQuery{kRecipe, narrow, "", 10});
  ASSERT_FALSE(same);
  EXPECT_FALSE(base::Is(same.error(), port::search::ErrVectorsOfOtherRecipe()));
}

TEST_P(VectorSearchTest, AnEndedContextFailsBeforeTheSearch) {
  Lay({Laid{1, "a.md", {}}});
  auto [ctx, cancel] = base::WithCancel(ctx_);
  cancel();
  auto got = search().FindCoarseCandidates(ctx, kV1, CoarseQuery{kRecipe, std::vector<float>(1024, 1.0f), "", 10});
  ASSERT_FALSE(got);
  EXPECT_TRUE(base::Is(got.error(), ctx.Err()));
}

// The candidates follow every committed change, whether this index made it
// or another opening of the same file did (as another process would).
TEST_P(VectorSearchTest, CandidatesFollowWritesOfThisAndOtherOpenings) {
  std::mt19937_64 rng(77);
  std::vector<Laid> chunks;
  for (int i = 0; i < 300; ++i) {
    Laid c{1, (i % 3 == 0 ? "a/" : "b/") + std::to_string(i / 10) + ".md", {}};
    for (auto& b : c.bits) b = static_cast<uint8_t>(rng());
    chunks.push_back(std::move(c));
  }
  Lay(chunks);
  Bits query_bits;
  for (auto& b : query_bits) b = static_cast<uint8_t>(rng());
  const auto query = QueryOf(query_bits, rng);
  auto in = [](std::string prefix) { return [prefix](const Laid& c) { return c.vault == 1 && c.path.starts_with(prefix); }; };
  auto check = [&](const std::string& when) {
    Refresh();
    EXPECT_EQ(Find(kV1, query, 20), Oracle(query_bits, 20, in(""))) << when;
    EXPECT_EQ(Find(kV1, query, 20, "a/"), Oracle(query_bits, 20, in("a/"))) << when;
    EXPECT_EQ(Find(kV1, query, 20, "c/"), Oracle(query_bits, 20, in("c/"))) << when;
  };
  check("at first");

  // This index: a chunk's bits become the query's, one loses its coarse row
  // (it leaves every answer), and a source moves under another folder.
  Exec("DELETE FROM chunks_vec WHERE chunk_id = 5");
  Exec("INSERT INTO chunks_vec (chunk_id, vault_id, coarse) VALUES (5, 1, vec_bit(?))",
       {platform::sqlite::Blob{std::string(query_bits.begin(), query_bits.end())}});
  laid_[4].bits = query_bits;
  Exec("DELETE FROM chunks_vec WHERE chunk_id = 9");
  laid_[8].vault = 0;
  Exec("UPDATE sources SET path = 'c/moved.md' WHERE path = 'b/1.md'");
  for (Laid& c : laid_) {
    if (c.path == "b/1.md") c.path = "c/moved.md";
  }
  check("after this index wrote");
  EXPECT_EQ(Find(kV1, query, 1), (std::vector<std::string>{"5"}));

  // Another opening of the file.
  auto other = Open(ctx_, IndexPath());
  ASSERT_TRUE(other) << other.error().Message();
  auto wrote = (*other)->write().ExecContext(ctx_, "DELETE FROM chunks_vec WHERE chunk_id = 5");
  ASSERT_TRUE(wrote) << wrote.error().Message();
  laid_[4].vault = 0;
  wrote = (*other)->write().ExecContext(ctx_, "UPDATE sources SET path = 'c/again.md' WHERE path = 'a/0.md'");
  ASSERT_TRUE(wrote) << wrote.error().Message();
  for (Laid& c : laid_) {
    if (c.path == "a/0.md") c.path = "c/again.md";
  }
  check("after another opening wrote");
  EXPECT_TRUE((*other)->Close());
}

// A search that finds the memory out of date answers through the
// statements at once and has the memory loaded behind it.
TEST(CoarseMemoryTest, AnOutOfDateMemoryLoadsInTheBackground) {
  testing::TempIndex index;
  ASSERT_TRUE(index);
  const base::Context ctx = base::Context::Background();
  index.Exec("INSERT INTO vaults (id, identifier) VALUES (1, 'V1')");
  index.Exec("INSERT INTO sources (id, vault_id, path, kind, size, modified_at) VALUES (1, 1, 'a.md', 'note', 1, 1)");
  for (int i = 1; i <= 3; ++i) {
    index.Exec("INSERT INTO chunks (id, source_id, vault_id, start, length, hash) VALUES (?, 1, 1, 0, 1, ?)",
               {i, "h" + std::to_string(i)});
    index.Exec("INSERT INTO chunks_vec (chunk_id, vault_id, coarse) VALUES (?, 1, vec_bit(?))",
               {i, platform::sqlite::Blob{std::string(kBytes, static_cast<char>(i == 2 ? 0 : 0xFF))}});
  }
  CoarseMemory& memory = *index.db().CoarseBits();
  EXPECT_EQ(memory.Bytes(), 0u);
  const std::string query(kBytes, '\0');
  auto first = memory.Nearest(ctx, 1, query, 2, std::nullopt);
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_FALSE(first->has_value());  // the statements answer this one
  EXPECT_TRUE(base::testing::Eventually([&] {
    auto later = memory.Nearest(ctx, 1, query, 2, std::nullopt);
    return later && later->has_value() && **later == std::vector<int64_t>{2, 1};
  }));
  EXPECT_GT(memory.Bytes(), 0u);
}

// The memory takes in the index's own commits, in a transaction or not, by
// the rows they changed: every search right after answers from memory,
// exactly as a brute force over the file, and the file is never read whole
// again. A commit of another opening still has the memory load it.
TEST(CoarseMemoryTest, OwnWritesUpdateTheMemoryWithoutALoad) {
  testing::TempIndex index;
  ASSERT_TRUE(index);
  const base::Context ctx = base::Context::Background();
  std::mt19937_64 rng(5);
  // What the file holds, as the brute force reads it: each coarse row's
  // vault and bits, and the path of its chunk's source ("" without one).
  struct Row {
    int64_t vault = 1;
    std::string path;
    Bits bits{};
  };
  std::map<int64_t, Row> rows;
  std::map<int64_t, std::string> paths = {{1, "a/one.md"}, {2, "b/two.md"}, {3, "a/three.md"}};
  auto random_bits = [&] {
    Bits b;
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
  };
  auto blob = [](const Bits& b) { return platform::sqlite::Blob{std::string(b.begin(), b.end())}; };
  index.Exec("INSERT INTO vaults (id, identifier) VALUES (1, 'V1'), (2, 'V2')");
  for (const auto& [id, path] : paths) {
    index.Exec("INSERT INTO sources (id, vault_id, path, kind, size, modified_at) VALUES (?, 1, ?, 'note', 1, 1)",
               {id, path});
  }
  for (int64_t id = 1; id <= 60; ++id) {
    const int64_t source = id % 3 + 1;
    index.Exec("INSERT INTO chunks (id, source_id, vault_id, start, length, hash) VALUES (?, ?, 1, 0, 1, ?)",
               {id, source, "h" + std::to_string(id)});
    Row r{1, paths[source], random_bits()};
    index.Exec("INSERT INTO chunks_vec (chunk_id, vault_id, coarse) VALUES (?, 1, vec_bit(?))", {id, blob(r.bits)});
    rows[id] = r;
  }
  CoarseMemory& memory = *index.db().CoarseBits();
  ASSERT_TRUE(memory.Refresh(ctx));
  const uint64_t loads = memory.Loads();
  const Bits query_bits = random_bits();
  const std::string query(query_bits.begin(), query_bits.end());

  auto oracle = [&](int64_t k, const std::string& prefix) {
    std::vector<std::pair<int, int64_t>> all;
    for (const auto& [id, r] : rows) {
      const bool in = prefix.empty() ? r.vault == 1 : !r.path.empty() && r.path.starts_with(prefix);
      if (in) all.emplace_back(Hamming(query_bits, r.bits), id);
    }
    std::sort(all.begin(), all.end());
    std::vector<int64_t> ids;
    for (size_t i = 0; i < all.size() && static_cast<int64_t>(i) < k; ++i) ids.push_back(all[i].second);
    return ids;
  };
  auto check = [&](const std::string& when) {
    for (const std::string prefix : {"", "a/", "b/", "c/"}) {
      for (const int64_t k : {1, 7, 100}) {
        std::optional<std::pair<std::string, std::string>> under;
        if (!prefix.empty()) under = std::make_pair(prefix, prefix);
        auto got = memory.Nearest(ctx, 1, query, k, under);
        ASSERT_TRUE(got) << when << ": " << got.error().Message();
        ASSERT_TRUE(got->has_value()) << when << ": the memory did not answer";
        EXPECT_EQ(**got, oracle(k, prefix)) << when << ", prefix " << prefix << ", k " << k;
      }
    }
    EXPECT_EQ(memory.Loads(), loads) << when;
  };
  check("at first");

  // In one transaction: a new chunk nearest the query, a coarse row gone,
  // and a chunk whose bits are replaced.
  auto wrote = sqlwrite::InTransaction(ctx, index.write(), [&](sqlwrite::Transaction& tx) -> base::Result<void> {
    QUORL_RETURN_IF_ERROR(tx.ExecContext(
        ctx, "INSERT INTO chunks (id, source_id, vault_id, start, length, hash) VALUES (61, 2, 1, 0, 1, 'h61')"));
    QUORL_RETURN_IF_ERROR(tx.ExecContext(
        ctx, "INSERT INTO chunks_vec (chunk_id, vault_id, coarse) VALUES (61, 1, vec_bit(?))", {blob(query_bits)}));
    QUORL_RETURN_IF_ERROR(tx.ExecContext(ctx, "DELETE FROM chunks_vec WHERE chunk_id = 4"));
    QUORL_RETURN_IF_ERROR(tx.ExecContext(ctx, "DELETE FROM chunks_vec WHERE chunk_id = 10"));
    QUORL_RETURN_IF_ERROR(tx.ExecContext(
        ctx, "INSERT INTO chunks_vec (chunk_id, vault_id, coarse) VALUES (10, 1, vec_bit(?))", {blob(rows[12].bits)}));
    return base::Ok();
  });
  ASSERT_TRUE(wrote) << wrote.error().Message();
  rows[61] = Row{1, paths[2], query_bits};
  rows.erase(4);
  rows[10].bits = rows[12].bits;  // ties with 12, which ranks after it
  check("after a transaction");
  ASSERT_EQ(memory.Nearest(ctx, 1, query, 1, std::nullopt)->value_or(std::vector<int64_t>{}),
            std::vector<int64_t>{61});

  // Outside a transaction: a source moves under another folder, a chunk
  // loses its chunk row (it leaves every prefix), a coarse row of another
  // vault comes, and a transaction that rolls back changes nothing.
  index.Exec("UPDATE sources SET path = 'c/moved.md' WHERE id = 2");
  for (auto& [id, r] : rows) {
    if (r.path == "b/two.md") r.path = "c/moved.md";
  }
  paths[2] = "c/moved.md";
  index.Exec("DELETE FROM chunks WHERE id = 8");
  rows[8].path.clear();
  index.Exec("INSERT INTO chunks_vec (chunk_id, vault_id, coarse) VALUES (62, 2, vec_bit(?))", {blob(query_bits)});
  rows[62] = Row{2, "", query_bits};
  auto undone = sqlwrite::InTransaction(ctx, index.write(), [&](sqlwrite::Transaction& tx) -> base::Result<void> {
    QUORL_RETURN_IF_ERROR(tx.ExecContext(ctx, "DELETE FROM chunks_vec WHERE chunk_id = 61"));
    return base::Fail(base::NewError("changed my mind"));
  });
  ASSERT_FALSE(undone);
  check("after writes outside a transaction");
  EXPECT_EQ(memory.Updates(), 4u);  // every commit but the one rolled back

  // Another opening of the file commits: only a load can tell what.
  auto other = Open(ctx, index.path());
  ASSERT_TRUE(other) << other.error().Message();
  auto theirs = (*other)->write().ExecContext(ctx, "DELETE FROM chunks_vec WHERE chunk_id = 61");
  ASSERT_TRUE(theirs) << theirs.error().Message();
  rows.erase(61);
  EXPECT_TRUE(base::testing::Eventually([&] {
    auto got = memory.Nearest(ctx, 1, query, 7, std::nullopt);
    return got && got->has_value() && **got == oracle(7, "");
  }));
  EXPECT_GT(memory.Loads(), loads);
  EXPECT_TRUE((*other)->Close());
}

// A commit of the index's own changes the memory where it lies while no
// search reads it; a search holding it meanwhile keeps reading it as it was,
// and the commit goes into a copy that later searches read.
TEST(CoarseMemoryTest, OwnCommitsChangeTheMemoryInPlaceUnlessASearchHoldsIt) {
  testing::TempIndex index;
  ASSERT_TRUE(index);
  const base::Context ctx = base::Context::Background();
  std::mt19937_64 rng(11);
  auto random_bits = [&] {
    Bits b;
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
  };
  auto blob = [](const Bits& b) { return platform::sqlite::Blob{std::string(b.begin(), b.end())}; };
  index.Exec("INSERT INTO vaults (id, identifier) VALUES (1, 'V1')");
  index.Exec("INSERT INTO sources (id, vault_id, path, kind, size, modified_at) VALUES (1, 1, 'a/x.md', 'note', 1, 1)");
  for (int64_t id = 1; id <= 20; ++id) {
    index.Exec("INSERT INTO chunks (id, source_id, vault_id, start, length, hash) VALUES (?, 1, 1, 0, 1, ?)",
               {id, "h" + std::to_string(id)});
    index.Exec("INSERT INTO chunks_vec (chunk_id, vault_id, coarse) VALUES (?, 1, vec_bit(?))",
               {id, blob(random_bits())});
  }
  CoarseMemory& memory = *index.db().CoarseBits();
  ASSERT_TRUE(memory.Refresh(ctx));
  const uint64_t loads = memory.Loads();
  const uint64_t updates = memory.Updates();
  const Bits query_bits = random_bits();
  const std::string query(query_bits.begin(), query_bits.end());
  // Gives chunk its bits anew in one commit: the query's own, so it ranks first.
  auto rewrite = [&](int64_t chunk) {
    auto wrote = sqlwrite::InTransaction(ctx, index.write(), [&](sqlwrite::Transaction& tx) -> base::Result<void> {
      QUORL_RETURN_IF_ERROR(tx.ExecContext(ctx, "DELETE FROM chunks_vec WHERE chunk_id = ?", {chunk}));
      QUORL_RETURN_IF_ERROR(tx.ExecContext(
          ctx, "INSERT INTO chunks_vec (chunk_id, vault_id, coarse) VALUES (?, 1, vec_bit(?))", {chunk, blob(query_bits)}));
      return base::Ok();
    });
    ASSERT_TRUE(wrote) << wrote.error().Message();
  };
  auto nearest = [&](int64_t k) {
    auto got = memory.Nearest(ctx, 1, query, k, std::nullopt);
    EXPECT_TRUE(got && got->has_value()) << "the memory did not answer";
    return got && got->has_value() ? **got : std::vector<int64_t>{};
  };
  const std::vector<int64_t> before = nearest(3);

  rewrite(9);
  EXPECT_EQ(nearest(1), std::vector<int64_t>{9});
  EXPECT_EQ(memory.Copies(), 0u);
  const std::vector<int64_t> after_9 = nearest(3);
  ASSERT_NE(after_9, before);

  {
    const CoarseMemory::Held held = memory.Hold();
    ASSERT_EQ(held.Nearest(1, query, 3, std::nullopt), after_9);
    rewrite(4);
    // The held memory is as it was; a search after the commit sees it.
    EXPECT_EQ(held.Nearest(1, query, 3, std::nullopt), after_9);
    EXPECT_EQ(nearest(2), (std::vector<int64_t>{4, 9}));
    EXPECT_EQ(memory.Copies(), 1u);
  }
  // Nobody holds the copy now: the next commit changes it in place.
  auto gone = index.write().ExecContext(ctx, "DELETE FROM chunks_vec WHERE chunk_id = 9");
  ASSERT_TRUE(gone) << gone.error().Message();
  EXPECT_EQ(nearest(1), std::vector<int64_t>{4});
  EXPECT_EQ(memory.Copies(), 1u);
  EXPECT_EQ(memory.Updates(), updates + 3);
  EXPECT_EQ(memory.Loads(), loads);
}

// Many own commits in a row, each removing, bringing back, inserting between
// and appending rows, leave the memory answering exactly as a brute force
// over the file, without a load or a copy.
TEST(CoarseMemoryTest, ManyOwnCommitsKeepTheMemoryEqualToABruteForce) {
  testing::TempIndex index;
  ASSERT_TRUE(index);
  const base::Context ctx = base::Context::Background();
  std::mt19937_64 rng(23);
  auto random_bits = [&] {
    Bits b;
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
  };
  auto blob = [](const Bits& b) { return platform::sqlite::Blob{std::string(b.begin(), b.end())}; };
  const std::map<int64_t, std::string> paths = {{1, "a/one.md"}, {2, "b/two.md"}};
  index.Exec("INSERT INTO vaults (id, identifier) VALUES (1, 'V1')");
  for (const auto& [id, path] : paths) {
    index.Exec("INSERT INTO sources (id, vault_id, path, kind, size, modified_at) VALUES (?, 1, ?, 'note', 1, 1)",
               {id, path});
  }
  struct Row {
    std::string path;
    Bits bits{};
  };
  std::map<int64_t, Row> rows;             // chunks with a coarse row
  std::map<int64_t, std::string> chunked;  // chunks with a chunk row, by path
  auto add_chunk = [&](auto& by, int64_t id) -> base::Result<void> {
    const int64_t source = static_cast<int64_t>(rng() % 2) + 1;
    QUORL_RETURN_IF_ERROR(by.ExecContext(
        ctx, "INSERT INTO chunks (id, source_id, vault_id, start, length, hash) VALUES (?, ?, 1, 0, 1, ?)",
        {id, source, "h" + std::to_string(id)}));
    chunked[id] = paths.at(source);
    return base::Ok();
  };
  // Now and then a row takes another's bits, so that ties rank by chunk.
  auto bits_for = [&]() {
    if (!rows.empty() && rng() % 4 == 0) return std::next(rows.begin(), static_cast<long>(rng() % rows.size()))->second.bits;
    return random_bits();
  };
  auto put = [&](auto& by, int64_t id) -> base::Result<void> {
    const Bits b = bits_for();
    QUORL_RETURN_IF_ERROR(
        by.ExecContext(ctx, "INSERT INTO chunks_vec (chunk_id, vault_id, coarse) VALUES (?, 1, vec_bit(?))", {id, blob(b)}));
    rows[id] = Row{chunked.count(id) ? chunked[id] : "", b};
    return base::Ok();
  };
  // Even rows at first, so that odd ones land between.
  auto laid = sqlwrite::InTransaction(ctx, index.write(), [&](sqlwrite::Transaction& tx) -> base::Result<void> {
    for (int64_t id = 2; id <= 400; id += 2) {
      QUORL_RETURN_IF_ERROR(add_chunk(tx, id));
      QUORL_RETURN_IF_ERROR(put(tx, id));
    }
    return base::Ok();
  });
  ASSERT_TRUE(laid) << laid.error().Message();
  CoarseMemory& memory = *index.db().CoarseBits();
  ASSERT_TRUE(memory.Refresh(ctx));
  const uint64_t loads = memory.Loads();
  const Bits query_bits = random_bits();
  const std::string query(query_bits.begin(), query_bits.end());
  auto oracle = [&](int64_t k, const std::string& prefix) {
    std::vector<std::pair<int, int64_t>> all;
    for (const auto& [id, r] : rows) {
      if (prefix.empty() || (!r.path.empty() && r.path.starts_with(prefix))) {
        all.emplace_back(Hamming(query_bits, r.bits), id);
      }
    }
    std::sort(all.begin(), all.end());
    std::vector<int64_t> ids;
    for (size_t i = 0; i < all.size() && static_cast<int64_t>(i) < k; ++i) ids.push_back(all[i].second);
    return ids;
  };

  int64_t next_id = 401;
  for (int round = 0; round < 40; ++round) {
    auto wrote = sqlwrite::InTransaction(ctx, index.write(), [&](sqlwrite::Transaction& tx) -> base::Result<void> {
      if (round == 20) {
        // Half the rows go at once, more than the memory keeps in place.
        for (auto it = rows.begin(); it != rows.end();) {
          if (it->first % 2 != 0) {
            ++it;
            continue;
          }
          QUORL_RETURN_IF_ERROR(tx.ExecContext(ctx, "DELETE FROM chunks_vec WHERE chunk_id = ?", {it->first}));
          it = rows.erase(it);
        }
        // And every fourth chunk row.
        for (auto it = chunked.begin(); it != chunked.end();) {
          if (it->first % 4 != 0) {
            ++it;
            continue;
          }
          QUORL_RETURN_IF_ERROR(tx.ExecContext(ctx, "DELETE FROM chunks WHERE id = ?", {it->first}));
          if (rows.count(it->first)) rows[it->first].path.clear();
          it = chunked.erase(it);
        }
      }
      for (int op = 0; op < 12; ++op) {
        const int64_t id = static_cast<int64_t>(rng() % 400) + 1;
        switch (rng() % 4) {
          case 0:  // a coarse row goes
            if (rows.count(id)) {
              QUORL_RETURN_IF_ERROR(tx.ExecContext(ctx, "DELETE FROM chunks_vec WHERE chunk_id = ?", {id}));
              rows.erase(id);
            }
            break;
          case 1:  // one comes, between others or back where one went
            if (!rows.count(id)) {
              if (!chunked.count(id) && rng() % 2 == 0) QUORL_RETURN_IF_ERROR(add_chunk(tx, id));
              QUORL_RETURN_IF_ERROR(put(tx, id));
            }
            break;
          case 2:  // one past the last
            QUORL_RETURN_IF_ERROR(add_chunk(tx, next_id));
            QUORL_RETURN_IF_ERROR(put(tx, next_id++));
            break;
          default:  // a chunk row goes, and its chunk leaves every prefix
            if (chunked.count(id)) {
              QUORL_RETURN_IF_ERROR(tx.ExecContext(ctx, "DELETE FROM chunks WHERE id = ?", {id}));
              chunked.erase(id);
              if (rows.count(id)) rows[id].path.clear();
            }
        }
      }
      return base::Ok();
    });
    ASSERT_TRUE(wrote) << wrote.error().Message();
    for (const std::string prefix : {"", "a/", "b/"}) {
      for (const int64_t k : {1, 10, 60, 1000}) {
        std::optional<std::pair<std::string, std::string>> under;
        if (!prefix.empty()) under = std::make_pair(prefix, prefix);
        auto got = memory.Nearest(ctx, 1, query, k, under);
        ASSERT_TRUE(got) << got.error().Message();
        ASSERT_TRUE(got->has_value()) << "round " << round << ": the memory did not answer";
        ASSERT_EQ(**got, oracle(k, prefix)) << "round " << round << ", prefix " << prefix << ", k " << k;
      }
    }
    // The chunk rows searches by words read: found alike by id and by
    // lookups in ascending order, every other id missing.
    const CoarseMemory::Held held = memory.Hold();
    size_t near = 0;
    for (int64_t id = 1; id < next_id + 2; ++id) {
      const CoarseMemory::TextChunk* by_id = held.Chunk(id);
      ASSERT_EQ(by_id != nullptr, chunked.count(id) == 1) << "round " << round << ", chunk " << id;
      ASSERT_EQ(held.Chunk(id, near), by_id) << "round " << round << ", chunk " << id;
      if (by_id != nullptr) {
        const CoarseMemory::TextSource* source = held.Source(by_id->source);
        ASSERT_NE(source, nullptr) << "chunk " << id;
        EXPECT_EQ(source->path, chunked[id]) << "chunk " << id;
      }
    }
    EXPECT_EQ(held.OnlyOf(1), !chunked.empty());
    EXPECT_FALSE(held.OnlyOf(2));
  }
  EXPECT_EQ(memory.Loads(), loads);
  EXPECT_EQ(memory.Copies(), 0u);
}

// The vaults' identifiers follow own commits, also when one commit hands an
// identifier from one vault to another: a vault renamed before the one that
// gave up its name must keep the name it took.
TEST(CoarseMemoryTest, OwnCommitsMoveVaultIdentifiersBetweenVaults) {
  testing::TempIndex index;
  ASSERT_TRUE(index);
  const base::Context ctx = base::Context::Background();
  index.Exec("INSERT INTO vaults (id, identifier) VALUES (1, 'V1'), (3, 'V3')");
  CoarseMemory& memory = *index.db().CoarseBits();
  ASSERT_TRUE(memory.Refresh(ctx));
  const uint64_t loads = memory.Loads();
  auto rows = [&] {
    const CoarseMemory::Held held = memory.Hold();
    return std::vector<std::optional<int64_t>>{held.VaultRow("V1"), held.VaultRow("V3"), held.VaultRow("spare")};
  };
  // In one commit vault 1 takes V3 and vault 3 takes V1.
  auto swapped = sqlwrite::InTransaction(ctx, index.write(), [&](sqlwrite::Transaction& tx) -> base::Result<void> {
    QUORL_RETURN_IF_ERROR(tx.ExecContext(ctx, "UPDATE vaults SET identifier = 'spare' WHERE id = 3"));
    QUORL_RETURN_IF_ERROR(tx.ExecContext(ctx, "UPDATE vaults SET identifier = 'V3' WHERE id = 1"));
    QUORL_RETURN_IF_ERROR(tx.ExecContext(ctx, "UPDATE vaults SET identifier = 'V1' WHERE id = 3"));
    return base::Ok();
  });
  ASSERT_TRUE(swapped) << swapped.error().Message();
  EXPECT_EQ(rows(), (std::vector<std::optional<int64_t>>{3, 1, std::nullopt}));
  index.Exec("UPDATE vaults SET identifier = 'spare' WHERE id = 1");
  EXPECT_EQ(rows(), (std::vector<std::optional<int64_t>>{3, std::nullopt, 1}));
  index.Exec("DELETE FROM vaults WHERE id = 3");
  EXPECT_EQ(rows(), (std::vector<std::optional<int64_t>>{std::nullopt, std::nullopt, 1}));
  EXPECT_EQ(memory.Loads(), loads);
  EXPECT_EQ(memory.Updates(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Reads, VectorSearchTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "InMemory" : "Statements";
                         });

// Sources with chunks and vectors saved through the repository.
class StoredVectorTest : public testing::IndexTest {
 protected:
  Search search() { return Search(db_->read()); }
  Repository repo() { return Repository(db_->write(), db_->feed()); }

  void SaveDoc(const std::string& path, const std::string& kind, int64_t mtime, const std::vector<std::string>& texts,
               const VaultID& vault = kV1) {
    const Chunk large = testing::Passage(texts);
    auto done = repo().SaveExtraction(ctx_, vault, Source{path, kind, 100 + large.Length, mtime, "", "", ""}, {large});
    ASSERT_TRUE(done) << done.error().Message();
  }

  int64_t RowOf(const std::string& text) {
    return Count("SELECT id FROM chunks WHERE hash = ?", {base::Sha256Hex(text)});
  }
  ChunkID IdOf(const std::string& text) { return ChunkID(std::to_string(RowOf(text))); }

  void Embed(const std::string& text, std::vector<int8_t> value, const std::string& recipe = kRecipe) {
    const auto raw = base::Sha256Raw(text);
    auto done = repo().SaveVectors(
        ctx_, {Vector{RowOf(text), {raw.begin(), raw.end()}, recipe, std::move(value), std::vector<uint8_t>(kBytes)}});
    ASSERT_TRUE(done) << done.error().Message();
  }

  static std::vector<StoredVector> Sorted(std::vector<StoredVector> v) {
    std::sort(v.begin(), v.end(), [](const StoredVector& a, const StoredVector& b) {
      return std::stoll(a.Chunk.str()) < std::stoll(b.Chunk.str());
    });
    return v;
  }
};

TEST_F(StoredVectorTest, StoredVectorsOfCandidatesByRecipeAndKind) {
  SaveDoc("n.md", "note", 1, {"note one", "note two"});
  SaveDoc("d.pdf", "pdf", 1, {"pdf one"});
  Embed("note one", {1, 2});
  Embed("note two", {3}, "other recipe");
  Embed("pdf one", {-4, 5});
  const std::vector<ChunkID> candidates = {IdOf("pdf one"), IdOf("note two"), IdOf("note one"), ChunkID("99999")};

  auto all = search().ListStoredVectors(ctx_, StoredVectorQuery{kRecipe, {}, candidates});
  ASSERT_TRUE(all) << all.error().Message();
  EXPECT_EQ(Sorted(*all), (std::vector<StoredVector>{{IdOf("note one"), {1, 2}}, {IdOf("pdf one"), {-4, 5}}}));
  auto notes = search().ListStoredVectors(ctx_, StoredVectorQuery{kRecipe, {SourceKind("note")}, candidates});
  ASSERT_TRUE(notes);
  EXPECT_EQ(*notes, (std::vector<StoredVector>{{IdOf("note one"), {1, 2}}}));

  auto bad = search().ListStoredVectors(ctx_, StoredVectorQuery{kRecipe, {}, {IdOf("pdf one"), ChunkID("x1")}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "\"x1\" is no chunk of this index");
  auto none = search().ListStoredVectors(ctx_, StoredVectorQuery{kRecipe, {}, {}});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(StoredVectorTest, DocumentVectorsPageByChunkIdOverSmallChunksOnly) {
  SaveDoc("a.pdf", "pdf", 1, {"a1", "a2", "a3"});
  SaveDoc("b.pdf", "pdf", 1, {"b1", "b2"});
  SaveDoc("c.pdf", "pdf", 1, {"c1"});
  SaveDoc("a.pdf", "pdf", 1, {"elsewhere"}, kV2);
  // Each text's own vector, stored in another order than the chunks', and
  // some under another recipe too: each row of a page is its chunk's.
  const std::pair<const char*, int8_t> vectors[] = {{"c1", 5}, {"b1", 4}, {"elsewhere", 6},
                                                    {"a3", 3}, {"a1", 1}, {"a2", 2}};
  for (const auto& [t, value] : vectors) Embed(t, {value, static_cast<int8_t>(-value)});
  for (const char* t : {"a2", "b1"}) Embed(t, {9, 9}, "other recipe");
  Embed("a1|a2|a3|", {9});  // a large chunk's text never counts

  auto page = [&](const ChunkID& after, int64_t limit) {
    auto got = search().ListDocumentVectors(ctx_, kV1, DocumentVectorQuery{{"a.pdf", "b.pdf"}, kRecipe, after, limit});
    EXPECT_TRUE(got) << got.error().Message();
    return got.value_or(std::vector<StoredVector>{});
  };
  EXPECT_EQ(page(ChunkID(""), 2), (std::vector<StoredVector>{{IdOf("a1"), {1, -1}}, {IdOf("a2"), {2, -2}}}));
  EXPECT_EQ(page(IdOf("a2"), 2), (std::vector<StoredVector>{{IdOf("a3"), {3, -3}}, {IdOf("b1"), {4, -4}}}));
  EXPECT_EQ(page(IdOf("b1"), 2), (std::vector<StoredVector>{}));
  EXPECT_EQ(page(ChunkID(""), 9).size(), 4u);

  auto bad = search().ListDocumentVectors(ctx_, kV1, DocumentVectorQuery{{"a.pdf"}, kRecipe, ChunkID("7x"), 2});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "\"7x\" is no chunk of this index");
  ClearTrace();
  auto no_paths = search().ListDocumentVectors(ctx_, VaultID("V9"), DocumentVectorQuery{{}, kRecipe, ChunkID(""), 2});
  ASSERT_TRUE(no_paths);
  EXPECT_TRUE(no_paths->empty());
  EXPECT_TRUE(traced_.empty());
}

// The vectors of a kind are every small chunk's of its sources in the
// vault under the recipe, each with its path; another kind's, another
// vault's, another recipe's and a large chunk's are not among them.
TEST_F(StoredVectorTest, KindVectorsAreTheSmallChunksOfItsSourcesWithTheirPaths) {
  SaveDoc("a.pdf", "pdf", 1, {"a1", "a2"});
  SaveDoc("b.pdf", "pdf", 1, {"b1"});
  SaveDoc("n.md", "note", 1, {"n1"});
  SaveDoc("c.pdf", "pdf", 1, {"elsewhere"}, kV2);
  const std::pair<const char*, int8_t> vectors[] = {{"b1", 4}, {"n1", 7}, {"elsewhere", 6}, {"a2", 2}, {"a1", 1}};
  for (const auto& [t, value] : vectors) Embed(t, {value, static_cast<int8_t>(-value)});
  Embed("b1", {9, 9}, "other recipe");
  Embed("a1|a2|", {9});  // a large chunk's text never counts

  auto kind = [&](const char* k, int64_t limit) {
    auto got = search().ListKindVectors(ctx_, kV1, KindVectorQuery{SourceKind(k), kRecipe, limit});
    EXPECT_TRUE(got) << got.error().Message();
    auto out = got.value_or(std::vector<PathVector>{});
    std::sort(out.begin(), out.end(), [](const PathVector& a, const PathVector& b) {
      return std::stoll(a.Chunk.str()) < std::stoll(b.Chunk.str());
    });
    return out;
  };
  EXPECT_EQ(kind("pdf", 9), (std::vector<PathVector>{{"a.pdf", IdOf("a1"), {1, -1}},
                                                     {"a.pdf", IdOf("a2"), {2, -2}},
                                                     {"b.pdf", IdOf("b1"), {4, -4}}}));
  EXPECT_EQ(kind("note", 9), (std::vector<PathVector>{{"n.md", IdOf("n1"), {7, -7}}}));
  EXPECT_EQ(kind("pdf", 2).size(), 2u);
  EXPECT_TRUE(kind("pdf", 0).empty());
  EXPECT_TRUE(kind("image", 9).empty());
  auto unknown = search().ListKindVectors(ctx_, VaultID("V9"), KindVectorQuery{SourceKind("pdf"), kRecipe, 9});
  ASSERT_TRUE(unknown);
  EXPECT_TRUE(unknown->empty());
}

// The listing under prefixes reads a range of paths; it lists what a test
// of every path of the vault keeps, whatever the prefixes.
TEST_F(StoredVectorTest, DocumentsUnderPrefixesAreThoseOfTheWholeListingThatStartWithOne) {
  const std::string cafe = "caf\u00e9";
  const std::string top = "\xF4\x8F\xBF\xBF";  // the last code point, its bytes ending high
  const std::string folders[] = {"a/", "a/b/", "ab/", "b/", base::ToNFC(cafe) + "/", base::ToNFD(cafe) + "/",
                                 top + "/", top + top + "/", "\u00ff/", ""};
  std::mt19937_64 rng(11);
  int n = 0;
  for (const std::string& folder : folders) {
    for (int i = 0; i < 4; ++i) SaveDoc(folder + "d" + std::to_string(n++) + (rng() % 2 ? ".md" : ".pdf"), "note", 1, {"t" + std::to_string(n)});
  }
  SaveDoc("a/other-vault.md", "note", 1, {"v2"}, kV2);
  auto list = [&](std::vector<std::string> prefixes, int64_t limit = 0) {
    DocumentQuery q;
    q.PathPrefixes = std::move(prefixes);
    q.Limit = limit;
    auto got = search().ListDocuments(ctx_, kV1, q);
    EXPECT_TRUE(got) << got.error().Message();
    return got.value_or(std::vector<Document>{});
  };
  const auto all = list({});
  ASSERT_EQ(all.size(), 40u);
  const std::vector<std::vector<std::string>> cases = {
      {"a"}, {"a/"}, {"a/b/"}, {"ab"}, {"b/", "a/b/"}, {cafe}, {base::ToNFD(cafe) + "/"}, {top}, {top + top},
      {"\u00ff"}, {"z"}, {""}, {"a/", ""}, {"d"}, {"b/", top, "a"}};
  for (const auto& prefixes : cases) {
    std::vector<Document> want;
    for (const Document& d : all) {
      bool under = false;
      for (const std::string& p : prefixes) {
        under = under || d.Path.starts_with(base::ToNFC(p)) || d.Path.starts_with(base::ToNFD(p));
      }
      if (under) want.push_back(d);
    }
    const std::string name = base::HexEncode(base::JsonArray(prefixes));
    EXPECT_EQ(list(prefixes), want) << name;
    // Cut at a limit, one more than asked.
    if (want.size() > 2) {
      EXPECT_EQ(list(prefixes, 1), std::vector<Document>(want.begin(), want.begin() + 2)) << name;
    }
  }
}

// A page after a path, and a count, answer what the whole listing holds
// after that path, cut at the limit and one more, whichever statement
// reads them.
TEST_F(StoredVectorTest, PagesAfterAPathAndCountsAreThoseOfTheWholeListing) {
  const std::string cafe = base::ToNFD("caf\u00e9/");
  const std::string folders[] = {"a/", "a/b/", "ab/", cafe, ""};
  int n = 0;
  for (const std::string& folder : folders) {
    for (int i = 0; i < 5; ++i) {
      SaveDoc(folder + "d" + std::to_string(n) + (n % 3 == 0 ? ".pdf" : ".md"), n % 3 == 0 ? "file" : "note", 1,
              {"t" + std::to_string(n)});
      ++n;
    }
  }
  SaveDoc("a/other-vault.md", "note", 1, {"v2"}, kV2);
  auto whole = [&](DocumentQuery q) {
    q.Limit = 0;
    q.After.clear();
    auto got = search().ListDocuments(ctx_, kV1, q);
    EXPECT_TRUE(got) << got.error().Message();
    return got.value_or(std::vector<Document>{});
  };
  DocumentQuery under_a{.PathPrefixes = {"a"}};
  DocumentQuery files{.SourceKinds = {shared::note::domain::SourceKind("file")}};
  DocumentQuery kinds{.SourceKinds = {shared::note::domain::SourceKind("file"), shared::note::domain::SourceKind("note")}};
  DocumentQuery files_under_a{.PathPrefixes = {"a/", cafe}, .SourceKinds = {shared::note::domain::SourceKind("file")}};
  DocumentQuery named{.Paths = {"a/d0.pdf", "a/d2.md", "ab/d11.md", "d20.md", "nowhere.md"}, .IsWithinPaths = true};
  DocumentQuery named_files_under_a = named;
  named_files_under_a.PathPrefixes = files_under_a.PathPrefixes;
  named_files_under_a.SourceKinds = files_under_a.SourceKinds;
  const std::pair<const char*, DocumentQuery> queries[] = {
      {"everything", {}}, {"prefix", under_a}, {"kind", files}, {"kinds", kinds}, {"kind and prefixes", files_under_a},
      {"named paths", named}, {"named paths of a kind under prefixes", named_files_under_a}};
  const std::vector<Document> everything = whole({});
  for (const auto& [name, base_query] : queries) {
    const std::vector<Document> all = whole(base_query);
    ASSERT_FALSE(all.empty()) << name;
    // A listing of kinds (one kind reads its own statement) holds just the
    // documents of the whole listing of those kinds, in its order.
    if (!base_query.SourceKinds.empty() && !base_query.IsWithinPaths) {
      std::vector<Document> want;
      for (const Document& d : everything) {
        const bool of_kind = std::ranges::find(base_query.SourceKinds, d.SourceKind) != base_query.SourceKinds.end();
        const bool under = base_query.PathPrefixes.empty() ||
                           std::ranges::any_of(base_query.PathPrefixes,
                                               [&](const std::string& p) { return d.Path.starts_with(p); });
        if (of_kind && under) want.push_back(d);
      }
      EXPECT_EQ(all, want) << name;
    }
    // Every listed path, one between two of them and one above all.
    std::vector<std::string> afters = {""};
    for (const Document& d : all) afters.push_back(d.Path);
    afters.push_back(all[0].Path + "~");
    afters.push_back("\xF4\x8F\xBF\xBF");
    for (const std::string& after : afters) {
      std::vector<Document> rest;
      for (const Document& d : all) {
        if (d.Path > after) rest.push_back(d);
      }
      for (int64_t limit : {0, 1, 2, 100}) {
        DocumentQuery q = base_query;
        q.After = after;
        q.Limit = limit;
        std::vector<Document> want = rest;
        if (limit > 0 && static_cast<int64_t>(want.size()) > limit + 1) want.resize(static_cast<size_t>(limit + 1));
        const std::string at = base::Sprintf("%s after %q limit %d", name, base::HexEncode(after), limit);
        auto listed = search().ListDocuments(ctx_, kV1, q);
        ASSERT_TRUE(listed) << at << ": " << listed.error().Message();
        EXPECT_EQ(*listed, want) << at;
        auto counted = search().CountDocuments(ctx_, kV1, q);
        ASSERT_TRUE(counted) << at << ": " << counted.error().Message();
        EXPECT_EQ(*counted, static_cast<int64_t>(want.size())) << at;
      }
    }
  }
  auto unknown = search().CountDocuments(ctx_, VaultID("V9"), DocumentQuery{});
  ASSERT_TRUE(unknown);
  EXPECT_EQ(*unknown, 0);
}

// A count of kinds alone is told by the memory of the sources while it is of
// the file: the same as the statement, also after own commits that it takes
// in by their rows (a kind changed, a source added, one removed) and after
// another opening's commit, which it cannot take in.
TEST_F(StoredVectorTest, KindsAreCountedInMemoryAsTheStatementCountsThem) {
  SaveDoc("a.pdf", "file", 1, {"a"});
  SaveDoc("b.pdf", "file", 1, {"b"});
  SaveDoc("c.md", "note", 1, {"c"});
  SaveDoc("d.pdf", "file", 1, {"d"}, kV2);
  CoarseMemory& memory = *db_->CoarseBits();
  ASSERT_TRUE(memory.Refresh(ctx_));
  const uint64_t loads = memory.Loads();
  using shared::note::domain::SourceKind;
  const std::vector<std::vector<SourceKind>> kinds = {{SourceKind("file")},
                                                      {SourceKind("note")},
                                                      {SourceKind("file"), SourceKind("note")},
                                                      {SourceKind("file"), SourceKind("file")},
                                                      {SourceKind("nothing")}};
  auto check = [&](const std::string& when, const std::vector<int64_t>& files) {
    for (const VaultID& vault : {kV1, kV2, VaultID("V9")}) {
      for (const auto& k : kinds) {
        for (int64_t limit : {0, 1, 5}) {
          const DocumentQuery q{.SourceKinds = k, .Limit = limit};
          const std::string at = base::Sprintf("%s: %s %s of %d limit %d", when, vault.str(), k[0].str(), k.size(), limit);
          auto sql = Search(db_->read()).CountDocuments(ctx_, vault, q);
          auto held = db_->ChunkSearch().CountDocuments(ctx_, vault, q);
          ASSERT_TRUE(sql && held) << at;
          EXPECT_EQ(*held, *sql) << at;
        }
      }
    }
    auto files_of = [&](const VaultID& vault) {
      auto n = db_->ChunkSearch().CountDocuments(ctx_, vault, DocumentQuery{.SourceKinds = {SourceKind("file")}});
      return n.value_or(-1);
    };
    EXPECT_EQ((std::vector<int64_t>{files_of(kV1), files_of(kV2)}), files) << when;
  };
  check("as loaded", {2, 1});
  Exec("UPDATE sources SET kind = 'note' WHERE path = 'b.pdf'");
  SaveDoc("e.pdf", "file", 1, {"e"});
  SaveDoc("f.pdf", "file", 1, {"f"});
  Exec("DELETE FROM sources WHERE path = 'a.pdf'");
  check("after own commits", {2, 1});
  EXPECT_EQ(memory.Loads(), loads);  // taken in by their rows, not read again

  auto other = Open(ctx_, IndexPath());
  ASSERT_TRUE(other) << other.error().Message();
  ASSERT_TRUE((*other)->write().ExecContext(ctx_, "DELETE FROM sources WHERE path = 'e.pdf'"));
  check("after another opening's commit", {1, 1});
  ASSERT_TRUE((*other)->Close());
}

TEST_F(StoredVectorTest, DocumentsAreListedByPathWithTheirEmbeddedChunks) {
  SaveDoc("notes/a.md", "note", 5'000'000'000, {"a1", "a2", "a3"});
  SaveDoc("notes/b.md", "note", 0, {"b1"});
  SaveDoc(base::ToNFD("caf\u00e9/menu.pdf"), "pdf", 7, {"m1"});
  SaveDoc("other/x.pdf", "pdf", 7, {"x1"});
  Exec("INSERT INTO notes (source_id, vault_id, folded_name, title, type) "
       "SELECT id, vault_id, 'a', 'Title A', 'recipe' FROM sources WHERE path = 'notes/a.md'");
  Embed("a1", {1});
  Embed("a3", {1});
  Embed("a2", {1}, "other recipe");
  Embed("m1", {1});

  auto list = [&](DocumentQuery q) {
    q.Recipe = kRecipe;
    auto got = search().ListDocuments(ctx_, kV1, q);
    EXPECT_TRUE(got) << got.error().Message();
    return got.value_or(std::vector<Document>{});
  };
  const auto all = list({});
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].Path, base::ToNFD("caf\u00e9/menu.pdf"));
  Document a;
  a.Path = "notes/a.md";
  a.Title = "Title A";
  a.SourceKind = SourceKind("note");
  a.NoteType = "recipe";
  a.ModifiedAt = base::Time::FromUnixNanos(5'000'000'000);
  a.Size = all[1].Size;
  a.ChunkCount = 2;
  EXPECT_EQ(all[1], a);
  EXPECT_EQ(all[2].Path, "notes/b.md");
  EXPECT_TRUE(all[2].ModifiedAt.IsZero());
  EXPECT_EQ(all[2].ChunkCount, 0);
  EXPECT_EQ(all[3].Title, "");
  EXPECT_EQ(all[3].SourceKind.view(), "pdf");

  auto paths = [](const std::vector<Document>& docs) {
    std::vector<std::string> out;
    for (const auto& d : docs) out.push_back(d.Path);
    return out;
  };
  EXPECT_EQ(paths(list({.PathPrefixes = {"caf\u00e9", "notes/b"}})),
            (std::vector<std::string>{base::ToNFD("caf\u00e9/menu.pdf"), "notes/b.md"}));
  EXPECT_EQ(paths(list({.SourceKinds = {SourceKind("pdf")}})),
            (std::vector<std::string>{base::ToNFD("caf\u00e9/menu.pdf"), "other/x.pdf"}));
  EXPECT_EQ(paths(list({.Paths = {"other/x.pdf", "notes/a.md", "nowhere.md", "notes/a.md"}, .IsWithinPaths = true})),
            (std::vector<std::string>{"notes/a.md", "other/x.pdf"}));
  // Named paths meet the other filters as a listing of the range would.
  EXPECT_EQ(paths(list({.PathPrefixes = {"notes/"},
                        .SourceKinds = {SourceKind("note")},
                        .Paths = {"other/x.pdf", "notes/b.md", "notes/a.md"},
                        .IsWithinPaths = true})),
            (std::vector<std::string>{"notes/a.md", "notes/b.md"}));
  EXPECT_EQ(list({.Paths = {"notes/b.md", "notes/a.md"}, .IsWithinPaths = true, .Limit = 1}).size(), 2u);
  EXPECT_EQ(list({.Paths = {"notes/a.md"}, .IsWithinPaths = true})[0], a);
  EXPECT_TRUE(list({.IsWithinPaths = true}).empty());
  // Paths alone filter nothing unless asked to.
  EXPECT_EQ(list({.Paths = {"other/x.pdf"}}).size(), 4u);
  // One more than the limit tells that more qualify.
  EXPECT_EQ(list({.Limit = 2}).size(), 3u);
  EXPECT_EQ(list({.Limit = 4}).size(), 4u);
  EXPECT_EQ(list({.Limit = -1}).size(), 4u);
  // Uncounted, the same documents with no chunk counts.
  auto uncounted = list({.IsCounted = false});
  ASSERT_EQ(uncounted.size(), all.size());
  for (size_t i = 0; i < all.size(); ++i) {
    Document want = all[i];
    want.ChunkCount = 0;
    EXPECT_EQ(uncounted[i], want) << want.Path;
  }

  auto unknown = search().ListDocuments(ctx_, VaultID("V9"), DocumentQuery{});
  ASSERT_TRUE(unknown);
  EXPECT_TRUE(unknown->empty());
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::index::chunk
