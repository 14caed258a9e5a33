/*
 * Runs IsScan over a table of paths, with one accepted or refused case for the last dot, the last
 * path element and the letter case, and prints the path when a case fails.
 */
#include "engines-ocr/backend/domain/scan/scan.h"

#include <gtest/gtest.h>

namespace quorl::plugins::engines_ocr::backend::domain::scan {
namespace {

TEST(IsScanTest, TellsScansByTheExtensionOfTheLastElement) {
  const std::pair<std::string_view, bool> cases[] = {
      {"Scan.JPG", true},        {"a/b.webp", true},          {".png", true},        {"x.jpe", true},
      {"d/x.GIF", true},         {"book.pdf", true},          {"notes.md", false},   {"dir.pdf/readme", false},
      {"archive.pdf.zip", false}, {"noextension", false},     {"", false},           {"x.pdfx", false},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(IsScan(path), want) << path;
}

}  // namespace
}  // namespace quorl::plugins::engines_ocr::backend::domain::scan
