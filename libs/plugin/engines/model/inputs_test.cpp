/*
 * Runs CheckInputs over a table of graph inputs and Positions values, comparing the flags of an
 * accepted graph or the exact message of a refused one.
 */
#include "plugin/engines/model/inputs.h"

#include <gtest/gtest.h>

namespace quorl::plugin::engines::model {
namespace {

TEST(InputsTest, WhatAGraphTakesAgainstWhatTheEngineFeeds) {
  const std::vector<std::string> plain = {"input_ids", "attention_mask"};
  const std::vector<std::string> typed = {"input_ids", "token_type_ids", "attention_mask"};
  const std::vector<std::string> positioned = {"input_ids", "attention_mask", "position_ids"};
  // The positioned list appears with all three Positions values and is accepted only with kListed.
  // In the last row pixel_values is refused before the absence of position_ids is noticed, because
  // unsupported names are caught inside the loop. The flags of a refused row are not compared.
  const struct {
    std::vector<std::string> inputs;
    Positions positions;
    bool typed, positioned;
    std::string error;  // empty: accepted
  } cases[] = {
      {plain, Positions::kUnsupported, false, false, ""},
      {typed, Positions::kUnlisted, true, false, ""},
      {positioned, Positions::kListed, false, true, ""},
      {positioned, Positions::kUnsupported, false, false, "m requires an unsupported input: position_ids"},
      {positioned, Positions::kUnlisted, false, false, "m takes position_ids: list it in extraInputs of its profile"},
      {plain, Positions::kListed, false, false, "m takes no position_ids, but its profile lists it in extraInputs"},
      {{"input_ids"}, Positions::kUnlisted, false, false, "m takes [input_ids], expected tokens and mask"},
      {{"input_ids", "attention_mask", "pixel_values"}, Positions::kListed, false, false,
       "m requires an unsupported input: pixel_values"},
  };
  for (const auto& c : cases) {
    auto got = CheckInputs("m", c.inputs, c.positions);
    if (!c.error.empty()) {
      ASSERT_FALSE(got) << c.error;
      EXPECT_EQ(got.error().Message(), c.error);
      // A refused result holds no Inputs, so the checks on its fields below must not be reached.
      continue;
    }
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->typed, c.typed);
    EXPECT_EQ(got->positioned, c.positioned);
  }
}

}  // namespace
}  // namespace quorl::plugin::engines::model
