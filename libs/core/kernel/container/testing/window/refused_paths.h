// Paths a road's vault refuses, for the tests that hold each page service to
// answering them with its codes or a short invalid argument, never with an
// internal error that repeats the path.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/format.h"

namespace quorl::core::kernel::container::testing::window {

struct RefusedPaths {
  // Links that go round: "loop.md" and "lf" each lead to themselves.
  std::string long_name = std::string(300, 'n') + ".md";  // one name over the file system's limit
  std::string folder_name = std::string(200, 'd');
  std::string long_path;  // every name short, the whole path over the system's limit

  // The replies: the application's folder, a name or path too long, links that
  // go round, and a name the vault cannot write.
  std::string app = Refused("the path belongs to the application, not to the vault");
  std::string too_long = Refused("the path is longer than the file system takes");
  std::string loop = Refused("the path leads through links that go round");
  std::string invalid_name = R"({"error":"ERROR_CODE_INVALID_NAME"})";

  // Makes the links that go round in the road's vault (a Road's or a
  // WindowRoad's).
  template <class Rig>
  explicit RefusedPaths(Rig& road) {
    std::filesystem::create_symlink("loop.md", road.vault().Path("loop.md"));
    std::filesystem::create_symlink("lf", road.vault().Path("lf"));
    for (int i = 0; i < 21; ++i) long_path += folder_name + "/";
    long_path += "x.md";
  }

  static std::string Refused(std::string_view message) {
    return base::Sprintf(R"({"code":"invalid_argument","message":"%s"})", message);
  }
};

struct RefusedCall {
  const char* procedure;
  std::string request;
  std::string want;
};

// Posts each call and expects its reply: a name the vault cannot write is
// the service's own answer (200), the rest a refused request (400).
template <class Rig>
void ExpectRefusals(Rig& road, const RefusedPaths& paths, std::initializer_list<RefusedCall> calls) {
  for (const RefusedCall& c : calls) {
    const auto reply = road.Post(c.procedure, c.request);
    EXPECT_EQ(reply.status, c.want == paths.invalid_name ? 200 : 400) << c.procedure << " " << c.request.substr(0, 40);
    EXPECT_EQ(reply.body, c.want) << c.procedure << " " << c.request.substr(0, 40);
  }
}

}  // namespace quorl::core::kernel::container::testing::window
