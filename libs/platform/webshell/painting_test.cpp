/*
 * Builds small temporary device folders and checks which painting PaintingFor picks for each, so
 * the answer depends on the listed entries and not on the machine running the test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/testing/temp_tree.h"
#include "platform/webshell/webshell.h"

namespace quorl::platform::webshell {
namespace {

using base::testing::File;
using base::testing::Folder;
using base::testing::TempTree;
using base::testing::TreeEntry;

TEST(PaintingTest, OnTheCpuOnlyWhereNoGraphicsDeviceIsSeen) {
  struct Case {
    const char* name;
    std::vector<TreeEntry> dev;
    Painting painting;
  };
  const Case cases[] = {
      {"no dri folder", {Folder("shm")}, Painting::kCpu},
      {"an empty dri folder", {Folder("dri")}, Painting::kCpu},
      // A display-only device (a virtual machine's frame buffer) renders
      // nothing itself.
      {"a card without a render node", {File("dri/card0", "")}, Painting::kCpu},
      {"a render node", {File("dri/card0", ""), File("dri/renderD128", "")}, Painting::kGpu},
      {"NVIDIA's driver without render nodes", {File("nvidiactl", "")}, Painting::kGpu},
  };
  for (const Case& c : cases) {
    // Each row gets a tree of its own, so no node carries over to the next. The entries are empty
    // ordinary files, so kGpu has to follow from names alone.
    TempTree dev(c.dev);
    EXPECT_EQ(PaintingFor(dev.Path()), c.painting) << c.name;
  }
}

}  // namespace
}  // namespace quorl::platform::webshell
