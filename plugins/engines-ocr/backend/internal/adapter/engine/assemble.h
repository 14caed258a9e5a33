// Recognised lines into a region's text: rows found by a shared vertical
// band, read top to bottom and left to right, words split by a hyphen at a
// row's end joined, each line's box kept with the byte range of its words.
#pragma once

#include <string>
#include <vector>

#include "engines-ocr/backend/domain/scan/scan.h"

namespace quorl::plugins::engines_ocr::backend::internal::adapter::engine {

struct Line {
  domain::scan::Rect Box;
  std::string Text;
  float Score = 0;
};

struct Assembled {
  std::string Text;
  std::vector<domain::scan::Box> Boxes;
};

Assembled Assemble(const std::vector<Line>& lines);

// Every run of white space as one blank, none at the ends.
std::string CollapseSpace(std::string_view text);

}  // namespace quorl::plugins::engines_ocr::backend::internal::adapter::engine
