/*
 * Runs SaveRecording against an in-memory vault and checks the stored path, the bytes and the
 * errors a caller gets back. Each test builds its own vault, passes it in with a recording, then
 * inspects both the result and the vault's map. The first test depends on call order: its later
 * saves meet the file left by the first one. The others cover refused input, which must store
 * nothing, and a host failure forced through the vault.
 */
#include "views-media-viewer/backend/service/service.h"

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "plugin/sdk/host/domain/errors.h"
#include "plugin/sdk/server/api.h"

namespace {

namespace service = quorl::plugins::views_media_viewer::backend::service;
namespace server = quorl::plugin::sdk::server;
namespace hostdomain = quorl::plugin::sdk::host::domain;
using quorl::base::Context;

// A vault of files in memory; Create refuses a taken path as the host does.
class MemoryFiles final : public service::RecordingFiles {
 public:
  // Mutable because the interface's Create is const yet has to insert. The transparent std::less<>
  // lets a string_view be looked up without building a string.
  mutable std::map<std::string, std::string, std::less<>> files;
  quorl::base::Error create_error;

  quorl::base::Result<void> Create(const Context&, std::string_view path, std::string content) const override {
    // A set create_error wins over the map, so the failure comes back even for a free path and
    // nothing is stored. Left default, it tests false and Create goes on.
    if (create_error) return quorl::base::Fail(create_error);
    if (files.contains(path)) return quorl::base::Fail(hostdomain::ErrAlreadyExists());
    files.emplace(std::string(path), std::move(content));
    return quorl::base::Ok();
  }
  quorl::base::Result<std::string> Read(const Context&, std::string_view path) const override {
    auto it = files.find(path);
    if (it == files.end()) return quorl::base::Fail(hostdomain::ErrNotFound());
    return it->second;
  }
};

service::Recording Capture(std::string content) {
  return {.StartedAt = "2024-05-01T10:11:12.3456+01:00", .VaultID = "V1", .Folder = "Audio/Voice",
          .MediaType = "audio/webm;codecs=opus", .Content = std::move(content)};
}

TEST(SaveRecording, StoresOnceAndAnswersTheSamePathForTheSameCapture) {
  MemoryFiles files;
  auto first = service::SaveRecording(Context::Background(), files, Capture("opus bytes"));
  ASSERT_TRUE(first) << first.error().Message();
  // The time is converted to UTC, so 10:11:12 at +01:00 becomes 09-11-12, with hyphens in place of
  // colons. The fraction is cut, not rounded: .3456 gives .345, where rounding would give .346.
  // The codecs parameter does not stop audio/webm from yielding .webm.
  EXPECT_EQ(*first, "Audio/Voice/Recording 2024-05-01 09-11-12.345.webm");
  EXPECT_EQ(files.files.at(*first), "opus bytes");

  // The path is now taken and Create refuses it, so this succeeds only if the refusal is resolved
  // in favour of identical bytes.
  auto again = service::SaveRecording(Context::Background(), files, Capture("opus bytes"));
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_EQ(*again, *first);

  // Other audio under the same name keeps the stored file and fails.
  auto other = service::SaveRecording(Context::Background(), files, Capture("other bytes"));
  ASSERT_FALSE(other);
  // The clash reaches API callers as an internal error, unlike the invalid_argument of refused
  // input.
  EXPECT_EQ(server::ToAPIError(other.error()).code(), "internal");
  EXPECT_EQ(other.error().Message(), "save recording: the file already exists");
  EXPECT_EQ(files.files.at(*first), "opus bytes");
}

TEST(SaveRecording, AnswersRefusalsWithTheirCodes) {
  struct Case {
    service::Recording recording;
    std::string code, message;
  };
  // The first two cases share a message: one has a vault but no audio, the other audio but no
  // vault.
  const Case cases[] = {
      {Capture(""), "invalid_argument", "A recording needs a vault and captured audio"},
      {{.StartedAt = "2024-05-01T10:11:12Z", .VaultID = "", .Folder = "", .MediaType = "audio/ogg", .Content = "x"},
       "invalid_argument", "A recording needs a vault and captured audio"},
      {{.StartedAt = "2024-05-01T10:11:12Z", .VaultID = "V1", .Folder = "../x", .MediaType = "audio/ogg",
        .Content = "x"},
       "invalid_argument", "invalid recording folder"},
      // The host's own folders are refused like any invalid folder.
      {{.StartedAt = "2024-05-01T10:11:12Z", .VaultID = "V1", .Folder = ".quorl/x", .MediaType = "audio/ogg",
        .Content = "x"},
       "invalid_argument", "invalid recording folder"},
      {{.StartedAt = "2024-05-01T10:11:12Z", .VaultID = "V1", .Folder = ".trash", .MediaType = "audio/ogg",
        .Content = "x"},
       "invalid_argument", "invalid recording folder"},
      {{.StartedAt = "2024-05-01T10:11:12Z", .VaultID = "V1", .Folder = "", .MediaType = "audio/mpeg",
        .Content = "x"},
       "invalid_argument", "unsupported audio recording format"},
  };
  for (const Case& c : cases) {
    // A fresh vault per case keeps the emptiness check below about this case alone.
    MemoryFiles files;
    auto saved = service::SaveRecording(Context::Background(), files, c.recording);
    ASSERT_FALSE(saved) << c.message;
    const server::APIError err = server::ToAPIError(saved.error());
    EXPECT_EQ(err.code(), c.code);
    EXPECT_EQ(err.message(), c.message);
    EXPECT_TRUE(files.files.empty());
  }
}

TEST(SaveRecording, PassesOnAHostFailureAsASaveFailure) {
  MemoryFiles files;
  files.create_error = hostdomain::ErrLocked();
  auto saved = service::SaveRecording(Context::Background(), files, Capture("x"));
  ASSERT_FALSE(saved);
  // The cause must stay matchable beneath the added "save recording: " prefix, so wrapping may not
  // replace the host's error.
  EXPECT_TRUE(quorl::base::Is(saved.error(), hostdomain::ErrLocked()));
  EXPECT_EQ(saved.error().Message(), "save recording: the file is locked by another program");
}

}  // namespace
