/*
 * Drives the store client against an in-memory fake host, so requests, vault headers and error
 * mapping are tested together. Most tests let the fake act as a real store with two vaults, while
 * one programs its replies to walk through the error codes. Besides results, the tests look at the
 * requests the fake recorded, to see which header was sent or that nothing was sent at all.
 */
#include "plugin/sdk/host/store.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/context.h"
#include "base/testing/scoped_env.h"
#include "plugin/sdk/host/domain/errors.h"
#include "plugin/sdk/testing/fakehost/fakehost.h"
#include "quorl/v1/hoststore.pb.h"
#include "shared/note/textfile/textfile.h"
#include "shared/protocol/connect/error.h"

namespace quorl::plugin::sdk::host {
namespace {

namespace v1 = ::quorl::v1;
using shared::note::domain::Selector;
using shared::note::domain::TextSegment;
using shared::protocol::connect::Code;
using testing::fakehost::FakeHost;

// Members are initialised in the order they are declared, and store_ is built from host_, so host_
// must stay above it.
class StoreTest : public ::testing::Test {
 protected:
  // Both vaults start without files. V9 is left out on purpose of this list, as a later test needs
  // a vault the host does not know.
  testing::fakehost::Options TwoVaults() {
    testing::fakehost::Options o;
    o.vaults = {{.id = "V1", .name = "One", .files = {}}, {.id = "V2", .name = "Two", .files = {}}};
    return o;
  }

  FakeHost host_{TwoVaults()};
  StoreClient store_ = NewStoreClientOver(host_.NewInMemoryClient(), host_.BaseUrl(), "token-1");
  base::Context ctx_ = base::Context::Background();
};

TEST(StoreFromEnvTest, PassesTheMissingPortOnUnchanged) {
  base::testing::ScopedEnv env;
  env.Set("QUORL_HOST_PORT", std::nullopt);
  auto store = NewStoreClientFromEnv();
  ASSERT_FALSE(store);
  // The text is exactly that of the environment lookup; the factory adds no context of its own.
  EXPECT_EQ(store.error().Message(), "host: QUORL_HOST_PORT is not set");
}

TEST_F(StoreTest, KeepsFilesPerVault) {
  // A store nobody has written to lists as empty, while reading a file from it fails.
  auto none = store_.List(ctx_);
  ASSERT_TRUE(none) << none.error().Message();
  EXPECT_TRUE(none->empty());

  auto missing = store_.Read(ctx_, "cursor.json");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::Is(missing.error(), domain::ErrNotFound()));
  EXPECT_EQ(missing.error().Message(), "file does not exist");

  const StoreClient two = store_.With(domain::VaultID("V2"));
  ASSERT_TRUE(two.Write(ctx_, "a.txt", "one"));
  ASSERT_TRUE(two.Append(ctx_, "a.txt", "+two"));
  EXPECT_EQ(two.Read(ctx_, "a.txt").value_or(""), "one+two");
  EXPECT_FALSE(store_.Read(ctx_, "a.txt")) << "V1's store is another folder";

  ASSERT_TRUE(two.Rename(ctx_, "a.txt", "b.txt"));
  auto listed = two.List(ctx_);
  ASSERT_TRUE(listed);
  // The size counts both writes: "one" is 3 bytes and "+two" is 4, so the renamed file has 7.
  EXPECT_EQ(*listed, (std::vector<StoreFile>{{.Name = "b.txt", .Size = 7}}));
  ASSERT_TRUE(two.Delete(ctx_, "b.txt"));
  EXPECT_TRUE(two.List(ctx_)->empty());

  // The client made by With names its vault in a header. The first recorded listing came from
  // store_, which has no vault, and there the header is absent rather than empty.
  EXPECT_EQ(host_.Requests("HostStoreService/WriteStoreFile")[0].header.GetOr("Quorl-Vault"), "V2");
  EXPECT_FALSE(host_.Requests("HostStoreService/ListStoreFiles")[0].header.Has("Quorl-Vault"));
}

TEST_F(StoreTest, ReadsTheStoreCodes) {
  // One reply of the fake and the error it must become. A null is means there is no named error to
  // match, so the text alone is compared.
  struct Case {
    testing::fakehost::Reply reply;
    const base::Error* is;
    std::string text;
  };
  // The cases with a code are answered calls refused by CheckCode; the last one has a status, so
  // the call itself fails. Code 9 has no named error and shows up as a number in the text. The
  // reply's own message "V9" does not appear in the error.
  const Case cases[] = {
      {{.code = v1::HOST_STORE_ERROR_CODE_NO_VAULT}, &domain::ErrNoVault(), "no vault is shown"},
      {{.code = v1::HOST_STORE_ERROR_CODE_MISSING}, &domain::ErrNotFound(), "file does not exist"},
      {{.code = v1::HOST_STORE_ERROR_CODE_OUTSIDE}, &domain::ErrOutsideVault(), "the path is outside the vault"},
      {{.code = v1::HOST_STORE_ERROR_CODE_LOCKED_BY_ANOTHER}, &domain::ErrLocked(),
       "the file is locked by another program"},
      {{.code = 9}, nullptr, "host: rejected with code 9"},
      {{.status = Code::kNotFound, .message = "V9"}, &domain::ErrVaultNotListed(), "the vault is not on the list"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The previous case's reply is dropped first, so each case meets just its own.
    host_.ClearPrograms();
    host_.Program("HostStoreService/WriteStoreFile", c.reply);
    auto got = store_.Write(ctx_, "x", "y");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), c.text);
    if (c.is != nullptr) {
      EXPECT_TRUE(base::Is(got.error(), *c.is));
    }
  }
}

TEST_F(StoreTest, AnUnlistedVaultAndAnOutsideName) {
  // No reply is programmed here: the fake refuses the vault and the name by its own rules.
  auto unlisted = store_.With(domain::VaultID("V9")).List(ctx_);
  ASSERT_FALSE(unlisted);
  EXPECT_TRUE(base::Is(unlisted.error(), domain::ErrVaultNotListed()));
  auto outside = store_.Write(ctx_, "../escape", "x");
  ASSERT_FALSE(outside);
  EXPECT_TRUE(base::Is(outside.error(), domain::ErrOutsideVault()));
}

TEST_F(StoreTest, TextsAreJSONLines) {
  ASSERT_TRUE(AppendText(ctx_, store_, "t.jsonl", {{.Text = "first", .Heading = "H"}}));
  ASSERT_TRUE(AppendText(ctx_, store_, "t.jsonl", {{.Text = "second", .Selector = Selector(R"({"page":2})")}}));
  // An empty batch adds no line, so the count below stays at 2, one newline for each segment.
  ASSERT_TRUE(AppendText(ctx_, store_, "t.jsonl", {}));
  auto bytes = store_.Read(ctx_, "t.jsonl");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::count(bytes->begin(), bytes->end(), '\n'), 2);
  auto back = shared::note::textfile::Decode(*bytes);
  ASSERT_TRUE(back) << back.error().Message();
  ASSERT_EQ(back->size(), 2u);
  EXPECT_EQ((*back)[0].Text, "first");
  EXPECT_EQ((*back)[0].Heading, "H");
  EXPECT_EQ((*back)[1].Text, "second");

  ASSERT_TRUE(WriteText(ctx_, store_, "t.jsonl", {}));
  // The fallback "?" tells a failed read from a file that exists and is empty.
  EXPECT_EQ(store_.Read(ctx_, "t.jsonl").value_or("?"), "");

  // The write above has already been recorded, so the count is 1 here; the check is that it stays
  // the same, not that it is zero.
  const size_t writes = host_.Requests("HostStoreService/WriteStoreFile").size();
  auto bad = WriteText(ctx_, store_, "t.jsonl", {{.Text = "x", .Selector = Selector("{not json")}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "segment 0: textfile: the selector is not JSON");
  EXPECT_EQ(host_.Requests("HostStoreService/WriteStoreFile").size(), writes) << "nothing is sent";
}

}  // namespace
}  // namespace quorl::plugin::sdk::host
