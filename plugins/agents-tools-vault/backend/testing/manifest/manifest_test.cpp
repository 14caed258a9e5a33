/*
 * Reads the plugin's manifest and checks it loads without warnings and declares the tools, backend
 * and permissions.
 */
#include <gtest/gtest.h>

#include "plugin/catalog/manifestjson/reader.h"

namespace {

TEST(VaultToolsManifest, DeclaresTheToolsAndThePermissionsTheToolsNeed) {
  auto manifest = quorl::plugin::catalog::manifestjson::ReadFile(QUORL_VAULTTOOLS_MANIFEST);
  ASSERT_TRUE(manifest) << manifest.error().Message();
  // The streamed text is evaluated only on failure, so front() never runs on an empty list.
  EXPECT_TRUE(manifest->Warnings.empty()) << manifest->Warnings.front();
  EXPECT_TRUE(manifest->HasCapability("tools"));
  for (const char* p : {"vault:read", "vault:write", "vault:manage", "index:read"}) {
    EXPECT_TRUE(manifest->HasPermission(p)) << p;
  }
  EXPECT_TRUE(manifest->HasBackend());
}

}  // namespace
