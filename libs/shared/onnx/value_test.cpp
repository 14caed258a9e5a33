/*
 * Tests tensor creation, inspection and session runs against the real runtime library and the
 * generated model. The fixture opens the library for each test and keeps the engine pointer it
 * yields. The first test follows the successful path from input buffers to named outputs and
 * compares the numbers with the stored answer. The second goes through refused shapes and failing
 * runs, and checks which layer reports each error.
 */
#include "shared/onnx/value.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/onnx/runtime.h"
#include "shared/onnx/testing/fixtures.h"

namespace quorl::shared::onnx {
namespace {

class ValueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto e = lib_.Open(base::Context::Background(), testing::ProvisionedLibrary().string());
    // A fatal failure here keeps the test body from running with a null engine_.
    ASSERT_TRUE(e) << e.error().Message();
    engine_ = *e;
  }
  Library lib_;
  const Engine* engine_ = nullptr;
};

TEST_F(ValueTest, RunAllGivesEveryOutputByNameAsTheIdRunDoes) {
  const auto path = (testing::Graphs() / "onnx/model.onnx").string();
  auto want = testing::ReadExpected(path);
  auto opts = lib_.NewSessionOptions(*engine_, Provider::kCpu, 1, "");
  ASSERT_TRUE(opts);
  auto session = NewSession(*engine_, path, opts->options);
  ASSERT_TRUE(session) << session.error().Message();

  const int64_t shape[] = {want.batch, want.seq};
  // The tensor uses want.ids in place, so want is declared earlier and is destroyed after it.
  auto ids = NewTensor(*engine_, std::span<int64_t>(want.ids), shape);
  auto mask = NewTensor(*engine_, std::span<int64_t>(want.mask), shape);
  ASSERT_TRUE(ids && mask);
  auto info = Describe(*engine_, *ids);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->element, Element::kInt64);
  EXPECT_EQ(info->shape, (std::vector<int64_t>{want.batch, want.seq}));
  EXPECT_EQ(info->count, want.ids.size());

  const std::vector<std::string> names{"input_ids", "attention_mask"};
  // Paired with names by position: ids goes to input_ids and mask to attention_mask.
  const Value* values[] = {&*ids, &*mask};
  auto outs = RunAll(*session, names, values);
  ASSERT_TRUE(outs) << outs.error().Message();
  EXPECT_EQ(OutputNames(*outs), std::vector<std::string>{"last_hidden_state"});
  const NamedValue* hidden = FindOutput(*outs, "last_hidden_state");
  ASSERT_NE(hidden, nullptr);
  EXPECT_EQ(FindOutput(*outs, "nothing"), nullptr);
  auto data = FloatData(*engine_, hidden->value);
  ASSERT_TRUE(data);
  ASSERT_EQ(data->size(), want.output.size());
  // Compared within a tolerance, because floating-point results can differ slightly between two
  // implementations.
  for (size_t i = 0; i < data->size(); ++i) EXPECT_NEAR((*data)[i], want.output[i], 1e-5) << i;
  // The wrong element kind is refused, not reinterpreted.
  EXPECT_FALSE(Int64Data(*engine_, hidden->value));
}

TEST_F(ValueTest, BadShapesNamesAndRunsFail) {
  std::vector<float> three(3);
  const int64_t four[] = {2, 2};
  auto bad = NewTensor(*engine_, std::span<float>(three), four);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "a tensor of 3 values cannot have a shape of 4 values");

  // A scalar: no dimensions, one value.
  std::vector<int64_t> one{16000};
  // With no dimensions the shape's product stays 1, which matches the single value.
  auto scalar = NewTensor(*engine_, std::span<int64_t>(one), std::span<const int64_t>());
  ASSERT_TRUE(scalar) << scalar.error().Message();
  EXPECT_TRUE(Describe(*engine_, *scalar)->shape.empty());

  auto opts = lib_.NewSessionOptions(*engine_, Provider::kCpu, 1, "");
  ASSERT_TRUE(opts);
  auto session = NewSession(*engine_, (testing::Graphs() / "onnx/model.onnx").string(), opts->options);
  ASSERT_TRUE(session);
  const std::vector<std::string> names{"input_ids", "attention_mask"};
  const Value* only[] = {&*scalar};
  // The count check refuses this before the runtime is called, so the message is exact.
  EXPECT_EQ(RunAll(*session, names, only).error().Message(), "2 input names for 1 inputs");
  const std::vector<std::string> one_name{"input_ids"};
  // One name for one value passes the count check, so this error comes from the runtime:
  // attention_mask is not supplied. Only the message's prefix is compared.
  auto failed = RunAll(*session, one_name, only);
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().Message(), ::testing::HasSubstr("onnxruntime error [code "));
  // A default-made session has no handle, and that is reported before the empty inputs are looked
  // at.
  EXPECT_EQ(RunAll(Session(), {}, {}).error().Message(), "the session is closed");
}

}  // namespace
}  // namespace quorl::shared::onnx
