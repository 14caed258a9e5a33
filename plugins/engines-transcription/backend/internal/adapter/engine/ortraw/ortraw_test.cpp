#include "engines-transcription/backend/internal/adapter/engine/ortraw/ortraw.h"

#include <gtest/gtest.h>

#include "shared/onnx/testing/fixtures.h"

namespace quorl::plugins::engines_transcription::backend::internal::adapter::engine::ortraw {
namespace {

TEST(OrtRawTest, AnUnboundRunnerSaysSoAndBindsOnlyFromALoadedLibrary) {
  Runner runner;
  EXPECT_FALSE(runner.GetCalls().second);
  auto r = runner.Bind(shared::onnx::Engine{}, "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "onnx runtime not loaded");
  EXPECT_FALSE(runner.GetCalls().second);
}

TEST(OrtRawTest, TheLibraryHookBindsOnceAndStatusesBecomeErrors) {
  Runner runner;
  shared::onnx::Library library({runner.Hook()});
  auto engine = library.Open(base::Context::Background(), shared::onnx::testing::ProvisionedLibrary().string());
  ASSERT_TRUE(engine) << engine.error().Message();
  auto [calls, bound] = runner.GetCalls();
  ASSERT_TRUE(bound);
  EXPECT_EQ(calls.Run, (*engine)->api->Run);
  // A second bind changes nothing.
  ASSERT_TRUE(runner.Bind(**engine, "/elsewhere"));
  EXPECT_EQ(runner.GetCalls().first.Run, calls.Run);

  EXPECT_TRUE(calls.Check(nullptr));
  OrtStatus* st = (*engine)->api->CreateStatus(ORT_INVALID_ARGUMENT, "the shape is wrong");
  auto failed = calls.Check(st);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "onnxruntime error [code 2]: the shape is wrong");
}

TEST(OrtRawTest, AGraphNeedsASessionAndOneValuePerInputName) {
  Runner runner;
  Calls calls;
  calls.Run = [](OrtSession*, const OrtRunOptions*, const char* const*, const OrtValue* const*, size_t,
                 const char* const*, size_t, OrtValue**) noexcept -> OrtStatus* { return nullptr; };
  calls.runner = &runner;
  EXPECT_FALSE(Graph::New(calls, nullptr, MakeCNames({"a"}), MakeCNames({"b"}), {nullptr}));
  auto* fake = reinterpret_cast<OrtSession*>(&runner);
  EXPECT_FALSE(Graph::New(calls, fake, MakeCNames({"a", "b"}), MakeCNames({"c"}), {nullptr}));
  EXPECT_TRUE(Graph::New(calls, fake, MakeCNames({"a"}), MakeCNames({"c"}), {nullptr}));
}

}  // namespace
}  // namespace quorl::plugins::engines_transcription::backend::internal::adapter::engine::ortraw
