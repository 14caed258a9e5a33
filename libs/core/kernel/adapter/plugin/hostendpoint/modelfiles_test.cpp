#include "core/kernel/adapter/plugin/hostendpoint/modelfiles.h"

#include <gtest/gtest.h>

namespace quorl::core::kernel::adapter::plugin::hostendpoint {
namespace {

TEST(ModelFilesTest, TheLoggedAddressKeepsNoQueryAndNoCredentials) {
  const struct {
    std::string address;
    std::string scheme, host, path;
  } cases[] = {
      {"https://models.example/enc.onnx?token=abc#part", "https", "models.example", "/enc.onnx"},
      {"https://user:secret@models.example:8443/a/b.bin", "https", "models.example:8443", "/a/b.bin"},
      {"http://models.example", "http", "models.example", ""},
      {"https://h/p@q?x=@y", "https", "h", "/p@q"},
      {"no address at all?q", "", "", "no address at all"},
  };
  for (const auto& c : cases) {
    const AddressParts parts = LoggedAddress(c.address);
    EXPECT_EQ(parts.Scheme, c.scheme) << c.address;
    EXPECT_EQ(parts.Host, c.host) << c.address;
    EXPECT_EQ(parts.Path, c.path) << c.address;
  }
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::plugin::hostendpoint
