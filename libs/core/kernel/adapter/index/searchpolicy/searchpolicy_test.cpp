/*
 * Exercises the repository against a temporary index seeded with two vaults. The floor tests check
 * that floors are separate per vault and recipe and outlive the vault's row. The sample tests
 * build a deterministic set of chunks and vectors, keep their own record of vault 1's small
 * chunks, and compare the repository's answer with one computed from that record. A last test uses
 * unopened handles to check the error prefixes.
 */
#include "core/kernel/adapter/index/searchpolicy/searchpolicy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "base/format.h"
#include "core/kernel/adapter/index/testing/temp_index.h"

namespace quorl::core::kernel::adapter::index::searchpolicy {
namespace {

using domain::searchpolicy::SampledChunk;
using shared::note::domain::Vault;
using shared::note::domain::VaultID;

const base::Context kCtx = base::Context::Background();
const Vault kV1{VaultID("V1"), "one", "/v/one"};
const Vault kV2{VaultID("V2"), "two", "/v/two"};

class SearchPolicyTest : public ::testing::Test {
 protected:
  // Row ids 1 and 2 are what the vault_id columns in SampleTest refer to; the repository itself is
  // given the identifiers V1 and V2.
  void SetUp() override { index_.Exec("INSERT INTO vaults (id, identifier) VALUES (1, 'V1'), (2, 'V2')"); }

  testing::TempIndex index_;
  // Has to stay declared after index_: members are initialized in declaration order, and this one
  // takes its handles from index_.
  Repository repo_{index_.read(), index_.write()};
};

TEST_F(SearchPolicyTest, FloorNeverWrittenIsNotStored) {
  // The two checks differ: the first says that the read worked, the second that it found nothing.
  auto got = repo_.ReadFloor(kCtx, kV1, "r1");
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_FALSE(got->has_value());
}

TEST_F(SearchPolicyTest, FloorsAreKeptPerVaultAndRecipe) {
  ASSERT_TRUE(repo_.WriteFloor(kCtx, kV1, "r1", 0.4));
  ASSERT_TRUE(repo_.WriteFloor(kCtx, kV1, "r2", 0.7));
  ASSERT_TRUE(repo_.WriteFloor(kCtx, kV2, "r1", 0.2));
  // Writes the first pair again. The count below shows that the row was replaced rather than
  // joined by a second one, and the loop shows that the other pairs kept their values.
  ASSERT_TRUE(repo_.WriteFloor(kCtx, kV1, "r1", 0.35));
  EXPECT_EQ(index_.Int("SELECT count(*) FROM search_floors WHERE vault = 'V1' AND recipe = 'r1'"), 1);
  for (const auto& [vault, recipe, want] : std::vector<std::tuple<Vault, std::string, double>>{
           {kV1, "r1", 0.35}, {kV1, "r2", 0.7}, {kV2, "r1", 0.2}}) {
    auto got = repo_.ReadFloor(kCtx, vault, recipe);
    ASSERT_TRUE(got) << got.error().Message();
    ASSERT_TRUE(got->has_value()) << vault.ID.str() << " " << recipe;
    EXPECT_EQ(**got, want) << vault.ID.str() << " " << recipe;
  }
}

TEST_F(SearchPolicyTest, DeleteFloorRemovesOnlyItsPair) {
  ASSERT_TRUE(repo_.DeleteFloor(kCtx, kV1, "r1"));  // nothing stored: no failure
  ASSERT_TRUE(repo_.WriteFloor(kCtx, kV1, "r1", 0.5));
  ASSERT_TRUE(repo_.WriteFloor(kCtx, kV1, "r2", 0.6));
  ASSERT_TRUE(repo_.DeleteFloor(kCtx, kV1, "r1"));
  EXPECT_FALSE(repo_.ReadFloor(kCtx, kV1, "r1")->has_value());
  // value_or(0) turns a missing floor into 0, which then fails the comparison with 0.6.
  EXPECT_EQ(repo_.ReadFloor(kCtx, kV1, "r2")->value_or(0), 0.6);
}

TEST_F(SearchPolicyTest, FloorOutlivesTheVaultsRows) {
  ASSERT_TRUE(repo_.WriteFloor(kCtx, kV1, "r1", 0.5));
  index_.Exec("DELETE FROM vaults WHERE identifier = 'V1'");
  EXPECT_EQ(repo_.ReadFloor(kCtx, kV1, "r1")->value_or(0), 0.5);
}

TEST_F(SearchPolicyTest, OutsideTextIsBoundNotRun) {
  // Spliced into the SQL text, this recipe would close its literal and empty the table. Reading it
  // back unchanged, with the "keep" floor still there, shows that it was handled as a plain value.
  const std::string recipe = "r'); DELETE FROM search_floors; --";
  ASSERT_TRUE(repo_.WriteFloor(kCtx, kV1, "keep", 0.5));
  ASSERT_TRUE(repo_.WriteFloor(kCtx, kV1, recipe, 0.25));
  EXPECT_EQ(repo_.ReadFloor(kCtx, kV1, recipe)->value_or(0), 0.25);
  EXPECT_EQ(repo_.ReadFloor(kCtx, kV1, "keep")->value_or(0), 0.5);
}

// A vault of chunks: large chunks, small chunks inside them, and vectors
// under two recipes, with the expected sample computed apart from SQL.
class SampleTest : public SearchPolicyTest {
 protected:
  struct Small {
    int64_t id;
    std::string hash;
    int64_t source;
    std::string path;
    std::string vector;  // under "r1"; empty: none under "r1"
  };

  void SetUp() override {
    SearchPolicyTest::SetUp();
    // The fixed seed gives the same hashes, and so the same expected order, on each run.
    std::mt19937 rng(7);
    auto hex = [&] {
      std::string h;
      // 32 bytes as 64 lower-case hex digits. At fixed width and in one case, text order equals
      // byte order, which lets Want sort the strings.
      for (int i = 0; i < 32; ++i) h += base::Sprintf("%02x", static_cast<int>(rng() % 256));
      return h;
    };
    index_.Exec("INSERT INTO sources (id, vault_id, path, kind, size, modified_at) VALUES "
                "(10, 1, 'a.md', 'note', 1, 1), (11, 1, 'b/c.pdf', 'pdf', 1, 1), (20, 2, 'a.md', 'note', 1, 1)");
    int64_t id = 1;
    // Sources 10 and 11 belong to vault 1, source 20 to vault 2. Each has 8 large chunks of 12
    // small ones, and ids run on through all of them: the first large chunk is 1, its small chunks
    // are 2 to 13, the next large chunk is 14.
    for (int64_t source : {10, 11, 20}) {
      const int64_t vault = source == 20 ? 2 : 1;
      for (int large = 0; large < 8; ++large) {
        const int64_t parent = id++;
        const std::string parent_hash = hex();
        AddChunk(parent, source, vault, std::nullopt, parent_hash);
        // A large chunk's hash with a vector must still never be sampled.
        AddVector(parent_hash, "r1", "L");
        for (int i = 0; i < 12; ++i) {
          const int64_t small = id++;
          // Every fifth small chunk shares its text with the one before.
          const std::string hash = (i % 5 == 4) ? small_.back().hash : hex();
          AddChunk(small, source, vault, parent, hash);
          std::string vector;
          // Leaves i = 3 and i = 10 without a vector under "r1". Chunk 4 shares the text of chunk
          // 3 and so has none either, which leaves 9 of vault 1's 12 small chunks per large chunk
          // with one.
          if (i % 7 != 3) {
            vector = "v" + std::to_string(small);
            if (i % 5 != 4) AddVector(hash, "r1", vector);
            else vector = small_.back().vector;  // the shared text's vector
          }
          // Each small chunk gets a vector under "r2", so a sample that ignored the recipe would
          // return "other" or chunks that have nothing under "r1".
          AddVector(hash, "r2", "other");
          // Vault 2's chunks stay out of the record, so a sample of vault 1 that let one in would
          // no longer equal Want.
          if (vault == 1) small_.push_back({small, hash, source, source == 10 ? "a.md" : "b/c.pdf", vector});
        }
      }
    }
  }

  void AddChunk(int64_t id, int64_t source, int64_t vault, std::optional<int64_t> parent, const std::string& hash) {
    index_.Exec("INSERT INTO chunks (id, source_id, vault_id, start, length, parent_id, hash) "
                "VALUES (?, ?, ?, 0, 1, ?, ?)",
                {id, source, vault, parent, hash});
  }
  void AddVector(const std::string& hash, const std::string& recipe, const std::string& vector) {
    // The vector's key is the raw bytes of the hash, while the chunks table is given the hex text.
    // OR IGNORE lets chunks with the same text add their vector again without an error; the first
    // one stays.
    index_.Exec("INSERT OR IGNORE INTO vectors (hash, recipe, embedding) VALUES (unhex(?), ?, ?)",
                {hash, recipe, platform::sqlite::Blob{vector}});
  }

  // Builds the expected sample in plain C++: drops chunks without an "r1" vector, orders the rest
  // by hash and then id, and cuts at the limit.
  std::vector<SampledChunk> Want(size_t limit) const {
    std::vector<Small> with;
    for (const Small& s : small_) {
      if (!s.vector.empty()) with.push_back(s);
    }
    std::sort(with.begin(), with.end(),
              [](const Small& a, const Small& b) { return std::tie(a.hash, a.id) < std::tie(b.hash, b.id); });
    std::vector<SampledChunk> want;
    for (size_t i = 0; i < with.size() && i < limit; ++i) {
      want.push_back({with[i].source, with[i].path, std::vector<int8_t>(with[i].vector.begin(), with[i].vector.end())});
    }
    return want;
  }

  std::vector<Small> small_;
};

TEST_F(SampleTest, SmallestHashesOfSmallChunksWithAVectorUnderTheRecipe) {
  auto got = repo_.ListSmallChunkVectors(kCtx, kV1, "r1", 100);
  ASSERT_TRUE(got) << got.error().Message();
  // Vault 1 has 16 large chunks with 9 qualifying small chunks each, 144 in all, so a limit of 100
  // really cuts the list.
  ASSERT_EQ(got->size(), 100u);
  EXPECT_EQ(*got, Want(100));
}

TEST_F(SampleTest, SharedTextsAppearOncePerChunkSmallerIdFirst) {
  auto got = repo_.ListSmallChunkVectors(kCtx, kV1, "r1", -1);
  ASSERT_TRUE(got) << got.error().Message();
  // small_ has 192 entries, more than the 144 that qualify, so Want cuts nothing here, matching
  // the negative limit.
  EXPECT_EQ(*got, Want(small_.size()));
  size_t shared = 0;
  // Vectors are named after chunk ids, so equal neighbours can only be chunks sharing a text.
  // Requiring at least one keeps the test from passing on data without such pairs.
  for (size_t i = 1; i < got->size(); ++i) shared += (*got)[i].Vector == (*got)[i - 1].Vector;
  EXPECT_GT(shared, 0u);
}

TEST_F(SampleTest, VaultTheIndexDoesNotHoldAnswersEmpty) {
  auto got = repo_.ListSmallChunkVectors(kCtx, Vault{VaultID("V9"), "", ""}, "r1", 100);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_TRUE(got->empty());
}

TEST(SearchPolicyFailureTest, FailuresNameTheVault) {
  // A default-constructed handle is not open, so each call fails. Only the prefix is compared,
  // because the rest of the message comes from the layer below.
  platform::sqlite::DB closed;
  Repository repo(closed, closed);
  EXPECT_TRUE(repo.ReadFloor(kCtx, kV1, "r").error().Message().starts_with("read the floor of V1: "));
  EXPECT_TRUE(repo.WriteFloor(kCtx, kV1, "r", 0.5).error().Message().starts_with("write the floor of V1: "));
  EXPECT_TRUE(repo.DeleteFloor(kCtx, kV1, "r").error().Message().starts_with("delete the floor of V1: "));
  EXPECT_TRUE(
      repo.ListSmallChunkVectors(kCtx, kV1, "r", 1).error().Message().starts_with("read the passages of V1: "));
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::index::searchpolicy
