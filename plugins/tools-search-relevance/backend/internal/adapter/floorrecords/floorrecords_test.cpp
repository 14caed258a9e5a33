/*
 * Tests the records through a folder kept in a map, which lets a test compare the exact bytes,
 * copy a file to another name or damage it between two calls. New takes ownership of the folder,
 * so the map lives outside it in Files, where the test can still reach it. The cases cover naming,
 * the written form and its read-back, a number that cannot be written, and how deeply a file may
 * be nested.
 */
#include "tools-search-relevance/backend/internal/adapter/floorrecords/floorrecords.h"

#include <cmath>
#include <limits>
#include <map>

#include <gtest/gtest.h>

#include "base/hash.h"
#include "base/testing/deep_json.h"
#include "plugin/sdk/host/domain/errors.h"

namespace {

namespace floorrecords = quorl::plugins::tools_search_relevance::backend::internal::adapter::floorrecords;
namespace relevance = quorl::plugins::tools_search_relevance::backend::usecase::relevance;
using quorl::base::Context;

struct Files {
  std::map<std::string, std::string> files;
};

// Borrows the Files, which must outlive it; the pointer also lets the const Write change the map.
// An unknown name gives ErrNotFound, as the Folder interface demands.
class MemoryFolder final : public floorrecords::Folder {
 public:
  explicit MemoryFolder(Files* files) : files_(files) {}
  quorl::base::Result<std::string> Read(const Context&, std::string_view name) const override {
    auto it = files_->files.find(std::string(name));
    if (it == files_->files.end()) return quorl::base::Fail(quorl::plugin::sdk::host::domain::ErrNotFound());
    return it->second;
  }
  quorl::base::Result<void> Write(const Context&, std::string_view name, std::string bytes) const override {
    files_->files[std::string(name)] = std::move(bytes);
    return quorl::base::Ok();
  }

 private:
  Files* files_;
};

TEST(FloorRecords, NameIsTheDigestPrefixOfTheRecipe) {
  const std::string name = floorrecords::GetRecordName("model-a|768|v2");
  // Sixteen hex digits stand for the first eight bytes of the digest.
  EXPECT_EQ(name, "floor-" + quorl::base::Sha256Hex("model-a|768|v2").substr(0, 16) + ".json");
}

TEST(FloorRecords, WrittenCompactlyInKeyOrderAndReadBack) {
  Files files;
  auto records = floorrecords::New(std::make_unique<MemoryFolder>(&files));
  relevance::Record record{.Recipe = "r1", .IsManual = true, .ManualFloor = 0.5, .Calibration = {}};
  relevance::Calibration c;
  c.Floor = 0.42;
  c.Median = 0.3;
  c.Spread = 0.06;
  c.Histogram[6] = 25;
  c.QueryCount = 25;
  c.ChunkCount = 60;
  // Carries 0.9 s beyond a full second. The file keeps whole seconds, 1704067200, so the time read
  // back below ends in nine zeros and differs from this one.
  c.CalibratedTime = quorl::base::Time::FromUnixNanos(1'704'067'200'900'000'000);
  record.Calibration = c;
  ASSERT_TRUE(records->Write(Context::Background(), record));
  const std::string name = floorrecords::GetRecordName("r1");
  EXPECT_EQ(files.files[name],
            R"({"recipe":"r1","isManual":true,"manualFloor":0.5,"calibration":{"floor":0.42,"median":0.3,)"
            R"("spread":0.06,"histogram":[0,0,0,0,0,0,25,0,0,0,0,0,0,0,0,0,0,0,0,0],"queryCount":25,)"
            R"("chunkCount":60,"calibratedAt":1704067200}})");
  auto read = records->Read(Context::Background(), "r1");
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->second);
  EXPECT_TRUE(read->first.IsManual);
  ASSERT_TRUE(read->first.Calibration);
  EXPECT_EQ(read->first.Calibration->Histogram[6], 25);
  EXPECT_EQ(read->first.Calibration->CalibratedTime.UnixNanos(), 1'704'067'200'000'000'000);

  // Another recipe in the file counts as no record; a garbled one fails.
  files.files[floorrecords::GetRecordName("r2")] = files.files[name];
  auto other = records->Read(Context::Background(), "r2");
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->second);
  files.files[name] = "{oops";
  auto garbled = records->Read(Context::Background(), "r1");
  ASSERT_FALSE(garbled);
  EXPECT_TRUE(garbled.error().Message().starts_with("decode the record of the floor: "));
  // No file at all gives the same answer as a foreign recipe: success with `false`.
  auto missing = records->Read(Context::Background(), "r9");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->second);
}

TEST(FloorRecords, ANumberThatIsNotFiniteIsNotWritten) {
  Files files;
  auto records = floorrecords::New(std::make_unique<MemoryFolder>(&files));
  relevance::Calibration c;
  // One bad number among finite ones is enough to refuse the record, and the empty map below shows
  // that the folder was never written to.
  c.Median = std::numeric_limits<double>::quiet_NaN();
  auto written = records->Write(Context::Background(), {.Recipe = "r1", .IsManual = false, .ManualFloor = 0, .Calibration = c});
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().Message().starts_with("encode the record of the floor: "));
  EXPECT_TRUE(files.files.empty());
}

TEST(FloorRecords, ARecordNestedTooDeeplyFailsItsRead) {
  Files files;
  auto records = floorrecords::New(std::make_unique<MemoryFolder>(&files));
  ASSERT_TRUE(records->Write(Context::Background(), {.Recipe = "r1", .IsManual = true, .ManualFloor = 0.5, .Calibration = {}}));
  // A reference into the map, so each assignment to `file` changes what the next Read gets;
  // `written` keeps the valid text to start from.
  std::string& file = files.files[floorrecords::GetRecordName("r1")];
  const std::string written = file;
  for (const auto& c : quorl::base::testing::DeepJsonCases()) {
    // Each case adds one member to an otherwise valid record, so the failure comes from that
    // member and not from the record.
    file = quorl::base::testing::WithMember(written, c.Text());
    auto read = records->Read(Context::Background(), "r1");
    ASSERT_FALSE(read) << c.name;
    EXPECT_TRUE(read.error().Message().starts_with("decode the record of the floor: ")) << read.error().Message();
  }
  // The accepted side of the limit: with this nesting the file still parses, and the record's own
  // members are read as usual.
  file = quorl::base::testing::WithMember(written, quorl::base::testing::NestedJson(true, 255));
  auto read = records->Read(Context::Background(), "r1");
  ASSERT_TRUE(read) << read.error().Message();
  EXPECT_TRUE(read->second);
  EXPECT_TRUE(read->first.IsManual);
}

}  // namespace
