/*
 * Runs a reader's host clients against a fake host. Put changes a file in "V1", Pass lets the
 * follower work the change off, and Puts, ReadStore and StoreFile show what came of it. The
 * clients all talk to the same fake_, so a test sees what the reader sent or stored.
 */
#include "plugin/readers/testing/rig.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "plugin/sdk/host/client.h"
#include "plugin/sdk/host/queue.h"
#include "plugin/sdk/host/store.h"
#include "plugin/sdk/host/text.h"

namespace quorl::plugin::readers::testing {

namespace host = sdk::host;

// fake_ is declared before host_, so it exists when the clients are made from it.
TextsRig::TextsRig()
    : host_(host::NewClientOver(fake_.NewInMemoryClient(), fake_.BaseUrl(), "token-1"),
            host::NewTextClientOver(fake_.NewInMemoryClient(), fake_.BaseUrl(), "token-1"),
            host::NewStoreClientOver(fake_.NewInMemoryClient(), fake_.BaseUrl(), "token-1"),
            host::NewQueueClientOver(fake_.NewInMemoryClient(), fake_.BaseUrl(), "token-1")) {}

void TextsRig::Put(const std::string& path, std::string_view bytes, const std::string& event, int64_t source) {
  const auto file = fake_.VaultPath("V1") / path;
  std::filesystem::create_directories(file.parent_path());
  // The stream is a temporary that closes at the end of this statement, so the file is complete
  // before its change is recorded.
  std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  fake_.Feed().Record("V1", path, event, source);
}

void TextsRig::Pass(sdk::filetext::Follower& follower) {
  follower.Wake(base::Context::Background(), hostclient::VaultID("V1"));
  // A failed assertion leaves only Pass; the calling test goes on.
  ASSERT_TRUE(follower.WaitIdle(base::Context::Background()));
}

std::vector<::quorl::v1::PutTextVersionRequest> TextsRig::Puts() const {
  return fake_.Sent<::quorl::v1::PutTextVersionRequest>("HostTextService/PutTextVersion");
}

base::Result<std::string> TextsRig::ReadStore(const std::string& name) const {
  auto store = host::NewStoreClientOver(fake_.NewInMemoryClient(), fake_.BaseUrl(), "token-1");
  return store.With(hostclient::VaultID("V1")).Read(base::Context::Background(), name);
}

std::string TextsRig::StoreFile(const std::string& name) const {
  auto bytes = ReadStore(name);
  // The failure is recorded and the caller gets an empty string.
  EXPECT_TRUE(bytes) << name << ": " << bytes.error().Message();
  return bytes.value_or("");
}

}  // namespace quorl::plugin::readers::testing
