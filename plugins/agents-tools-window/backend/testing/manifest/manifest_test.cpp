#include <gtest/gtest.h>

#include "plugin/catalog/manifestjson/reader.h"

namespace {

TEST(WindowToolsManifest, DeclaresTheToolsAndTheWindowPermission) {
  auto manifest = quorl::plugin::catalog::manifestjson::ReadFile(QUORL_WINDOWTOOLS_MANIFEST);
  ASSERT_TRUE(manifest) << manifest.error().Message();
  EXPECT_TRUE(manifest->Warnings.empty()) << manifest->Warnings.front();
  EXPECT_TRUE(manifest->HasCapability("tools"));
  // The preview reads the stored note; the four window tools need the window.
  for (const char* p : {"window:focus", "vault:read"}) {
    EXPECT_TRUE(manifest->HasPermission(p)) << p;
  }
  EXPECT_FALSE(manifest->HasPermission("vault:write"));
  EXPECT_TRUE(manifest->HasBackend());
}

}  // namespace
