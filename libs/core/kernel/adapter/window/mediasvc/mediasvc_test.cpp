/*
 * Drives address resolving through a whole window: a vault on disk, a plugin's store and the
 * loopback file server. It checks the addresses handed out, loads one of them, then goes through
 * the refusals. The server is closed and the vault taken away only at the end, since the earlier
 * checks need both.
 */
#include "core/kernel/adapter/window/mediasvc/mediasvc.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/format.h"
#include "core/kernel/container/testing/window/window_road.h"
#include "core/kernel/internal/adapter/filesystem/derivedfile/plugin_folder.h"

namespace quorl::core::kernel::adapter::window::mediasvc {
namespace {

using base::testing::File;
using container::testing::window::WindowRoad;

constexpr char kResolve[] = "/quorl.v1.MediaService/ResolveAddress";

// Gives an empty string for a failed request, a status other than 200 and an unreadable body
// alike, so it suits only checks that expect content.
std::string Fetch(WindowRoad& road, const std::string& url) {
  connect::HttpClientRequest request;
  request.method = "GET";
  request.url = url;
  auto response = road.http()->Do(base::Context::Background(), std::move(request));
  if (!response || (*response)->status != 200) return "";
  return base::ReadAll(**response).value_or("");
}

TEST(MediaRoadTest, ResolveAddress) {
  WindowRoad road({File("img/pic.png", "PNG"), File("a.md", "x\n")});
  // Beside the vault's folder, out of it.
  const std::filesystem::path outside = road.vault().Path("../outside.png").lexically_normal();
  std::ofstream(outside) << "OUT";
  // The link's name lies inside the vault but its target does not, so it must be refused just like
  // "../outside.png".
  std::filesystem::create_symlink(outside, road.vault().Path("leak.png"));
  // The reader's store keeps one page, in a name an address escapes.
  auto store = internal::adapter::filesystem::derivedfile::PluginStores().OpenWriter(road.vault().vault(), "acme.reader");
  ASSERT_TRUE(store) << store.error().Message();
  ASSERT_TRUE((*store)->Write(base::Context::Background(), "page 1.png", "PNGDATA"));
  // Taken while the server runs; the addresses below are compared with it.
  const std::string base = road.media().Playing()->BaseAddress();
  struct ::stat st {};
  ASSERT_EQ(::stat(road.vault().Path("img/pic.png").c_str(), &st), 0);
  // The time in nanoseconds: 2 s and 5 ns give 2000000005. The seconds are widened first so that
  // the product is computed in 64 bits.
  const int64_t mtime = int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;

  auto image = road.Call<v1::ResolveAddressResponse>(kResolve, R"({"address":"img/pic.png"})");
  EXPECT_EQ(image.media_type(), "image/png");
  EXPECT_TRUE(image.src().starts_with(base + "/")) << image.src();
  // The three bytes of "PNG" give size=3, and the mtime must match the file's to the nanosecond.
  EXPECT_TRUE(image.src().ends_with(base::Sprintf("?size=3&mtime=%d", mtime))) << image.src();
  EXPECT_EQ(Fetch(road, image.src()), "PNG") << "the page loads the address directly";

  auto stored = road.Call<v1::ResolveAddressResponse>(kResolve, R"({"address":"plugin://acme.reader/page 1.png"})");
  EXPECT_EQ(stored.media_type(), "image/png");
  // The blank in the name becomes %20 and the seven bytes of "PNGDATA" give size=7; a plugin's
  // file carries no mtime.
  EXPECT_TRUE(stored.src().ends_with("/acme.reader/page%201.png?size=7")) << stored.src();

  // The first two rows lack a path and a plugin id, the next two lead out of the vault, and the
  // last two are well formed but name no file.
  struct Refused {
    std::string address;
    int status;
    std::string code;
  } refused[] = {
      {"plugin://acme.reader", 400, "invalid_argument"},
      {"plugin:///page 1.png", 400, "invalid_argument"},
      {"../outside.png", 400, "invalid_argument"},
      {"leak.png", 400, "invalid_argument"},
      {"missing.png", 404, "not_found"},
      {"plugin://acme.reader/missing.png", 404, "not_found"},
  };
  for (const Refused& r : refused) {
    // The address is pasted into the JSON unescaped, so a row must not hold quotes or backslashes.
    auto reply = road.Post(kResolve, R"({"address":")" + r.address + R"("})");
    EXPECT_EQ(reply.status, r.status) << r.address << ": " << reply.body;
    EXPECT_NE(reply.body.find(R"("code":")" + r.code + R"(")"), std::string::npos) << r.address << ": " << reply.body;
  }

  // No loopback server: no failure, and nothing to load.
  road.media().ClosePlaying();
  // The media type comes from resolving the file and not from the server, so it is still answered.
  auto unplayed = road.Call<v1::ResolveAddressResponse>(kResolve, R"({"address":"img/pic.png"})");
  EXPECT_EQ(unplayed.src(), "");
  EXPECT_EQ(unplayed.media_type(), "image/png");

  // With no vault shown both kinds of address fail alike, the plugin's too, because the vault is
  // asked for before the address is looked at.
  road.shown().SetVault({});
  for (const char* address : {"img/pic.png", "plugin://acme.reader/page 1.png"}) {
    auto reply = road.Post(kResolve, R"({"address":")" + std::string(address) + R"("})");
    EXPECT_EQ(reply.status, 400) << address;
    EXPECT_EQ(reply.body, R"({"code":"failed_precondition","message":"the window has no vault"})") << address;
  }
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::window::mediasvc
