/*
 * Runs sizes and deletion through one PluginData whose store and version callback write to a
 * shared Log. The Log keeps the order across both ports, which separate counters could not show.
 * The test changes the fake's public fields between calls, so the steps build on each other and
 * their order matters.
 */
#include "core/kernel/usecase/plugindata/plugindata.h"

#include <gtest/gtest.h>

namespace quorl::core::kernel::usecase::plugindata {
namespace {

using base::Context;
using port::plugindata::StoreFile;

struct Log {
  std::vector<std::string> steps;
};

class Reader final : public port::plugindata::PluginStoreReader {
 public:
  explicit Reader(base::Result<std::vector<StoreFile>> files) : files_(std::move(files)) {}
  base::Result<std::vector<StoreFile>> List(const Context&) const override { return files_; }

 private:
  base::Result<std::vector<StoreFile>> files_;
};

class Stores final : public port::plugindata::PluginStores {
 public:
  base::Result<std::shared_ptr<const port::plugindata::PluginStoreReader>> OpenReader(
      const Vault&, std::string_view) const override {
    // Each call wraps the current files in a new Reader, so a change to files shows at the next
    // GetPluginData.
    return std::shared_ptr<const port::plugindata::PluginStoreReader>(std::make_shared<Reader>(files));
  }
  base::Result<void> DeleteFolder(const Context&, const Vault&, std::string_view plugin) const override {
    log->steps.push_back("folder " + std::string(plugin));
    // The step is logged before the failure is returned, so a refused deletion still leaves its
    // "folder" entry.
    if (folderError) return base::Fail(folderError);
    return base::Ok();
  }
  base::Result<std::vector<StoreFile>> files = std::vector<StoreFile>{};
  base::Error folderError;
  // Not owned; it must be set before DeleteFolder runs, which writes through it without a check.
  Log* log = nullptr;
};

TEST(PluginDataTest, SizesAndDeletionOrder) {
  Log log;
  auto stores = std::make_shared<Stores>();
  stores->log = &log;
  PluginData data(PluginDataPorts{stores, [&](const Context&, const Vault&, std::string_view plugin) {
                                    log.steps.push_back("versions " + std::string(plugin));
                                    return base::Result<void>(base::Ok());
                                  }});
  auto empty = data.GetPluginData(Context::Background(), Vault{}, "o.p");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, (DataSize{0, 0}));

  // The second size is above what 32 bits hold, so the sum 10 + 5'000'000'000 also shows that
  // ByteCount is wide enough.
  stores->files = std::vector<StoreFile>{{"a.jsonl", 10}, {"b.bin", 5'000'000'000}};
  EXPECT_EQ(*data.GetPluginData(Context::Background(), Vault{}, "o.p"), (DataSize{2, 5'000'000'010}));

  const base::Error denied = base::NewError("permission denied");
  stores->files = base::Fail(denied);
  auto failed = data.GetPluginData(Context::Background(), Vault{}, "o.p");
  EXPECT_EQ(failed.error().Message(), "list the folder of o.p: permission denied");
  // The added prefix must keep the cause reachable, here through %w.
  EXPECT_TRUE(base::Is(failed.error(), denied));

  ASSERT_TRUE(data.DeletePluginData(Context::Background(), Vault{}, "o.p").has_value());
  EXPECT_EQ(log.steps, (std::vector<std::string>{"folder o.p", "versions o.p"}));

  // A folder that cannot go keeps the versions.
  log.steps.clear();
  stores->folderError = denied;
  auto kept = data.DeletePluginData(Context::Background(), Vault{}, "o.p");
  EXPECT_EQ(kept.error().Message(), "delete the folder of o.p: permission denied");
  EXPECT_EQ(log.steps, (std::vector<std::string>{"folder o.p"}));
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::plugindata
