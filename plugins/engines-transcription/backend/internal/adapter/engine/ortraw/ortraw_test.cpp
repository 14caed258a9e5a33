/*
 * Exercises the runner and the graph, partly without a runtime and partly against a provisioned
 * library with a decoder model. The tests without a library cover the unbound state and the checks
 * made by Graph::New, using a stub and a session pointer that is never followed. The others bind
 * through the hook while the library opens, then compare error texts and the graph's output with
 * what the general run gives for the same inputs.
 */
#include "engines-transcription/backend/internal/adapter/engine/ortraw/ortraw.h"

#include <gtest/gtest.h>

#include "shared/onnx/testing/fixtures.h"
#include "shared/onnx/value.h"

namespace quorl::plugins::engines_transcription::backend::internal::adapter::engine::ortraw {
namespace {

TEST(OrtRawTest, AnUnboundRunnerSaysSoAndBindsOnlyFromALoadedLibrary) {
  Runner runner;
  // The flag is asked for before and after the failed Bind, since a failure must leave the runner
  // unbound.
  EXPECT_FALSE(runner.GetCalls().second);
  auto r = runner.Bind(shared::onnx::Engine{}, "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "onnx runtime not loaded");
  EXPECT_FALSE(runner.GetCalls().second);
}

TEST(OrtRawTest, TheLibraryHookBindsOnceAndStatusesBecomeErrors) {
  Runner runner;
  shared::onnx::Library library({runner.Hook()});
  // Bind is not called directly before GetCalls; opening the library has to run the hook.
  auto engine = library.Open(base::Context::Background(), shared::onnx::testing::ProvisionedLibrary().string());
  ASSERT_TRUE(engine) << engine.error().Message();
  auto [calls, bound] = runner.GetCalls();
  ASSERT_TRUE(bound);
  EXPECT_EQ(calls.Run, (*engine)->api->Run);
  // A second bind changes nothing.
  ASSERT_TRUE(runner.Bind(**engine, "/elsewhere"));
  // The other path is not opened: Bind returns as soon as it sees that run_ is set.
  EXPECT_EQ(runner.GetCalls().first.Run, calls.Run);

  EXPECT_TRUE(calls.Check(nullptr));
  // ORT_INVALID_ARGUMENT has the value 2, the code in the message below. Check releases the
  // status, so the test does not.
  OrtStatus* st = (*engine)->api->CreateStatus(ORT_INVALID_ARGUMENT, "the shape is wrong");
  auto failed = calls.Check(st);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "onnxruntime error [code 2]: the shape is wrong");
}

TEST(OrtRawTest, AGraphNeedsASessionAndOneValuePerInputName) {
  Runner runner;
  Calls calls;
  // The stub is never called; New only needs Run to be non-null.
  calls.Run = [](OrtSession*, const OrtRunOptions*, const char* const*, const OrtValue* const*, size_t,
                 const char* const*, size_t, OrtValue**) noexcept -> OrtStatus* { return nullptr; };
  calls.runner = &runner;
  EXPECT_FALSE(Graph::New(calls, nullptr, MakeCNames({"a"}), MakeCNames({"b"}), {nullptr}));
  // New compares the session with null and stores it, so any non-null address will do as long as
  // nothing runs.
  auto* fake = reinterpret_cast<OrtSession*>(&runner);
  EXPECT_FALSE(Graph::New(calls, fake, MakeCNames({"a", "b"}), MakeCNames({"c"}), {nullptr}));
  // A null input value is accepted, because only the numbers are compared. The graph's destructor
  // finds null output slots and so never calls the unset Release.
  EXPECT_TRUE(Graph::New(calls, fake, MakeCNames({"a"}), MakeCNames({"c"}), {nullptr}));
}

TEST(OrtRawTest, AGraphRunsLikeTheGeneralRunAndNeverReadsPastAnOutput) {
  namespace onnx = shared::onnx;
  Runner runner;
  onnx::Library library({runner.Hook()});
  auto engine = library.Open(base::Context::Background(), onnx::testing::ProvisionedLibrary().string());
  ASSERT_TRUE(engine) << engine.error().Message();
  auto options = library.NewSessionOptions(**engine, onnx::Provider::kCpu, 1, "");
  ASSERT_TRUE(options);
  auto session =
      onnx::NewSession(**engine, std::string(QUORL_TRANSDUCER_MODELS) + "/decoder.int8.onnx", options->options);
  ASSERT_TRUE(session) << session.error().Message();

  std::vector<int32_t> target{2}, count{1};
  std::vector<float> state(1280, 0.25f), cell(1280, -0.5f);
  // 2 · 1 · 640 = 1280 values, the size of state and cell.
  const int64_t target_shape[] = {1, 1}, count_shape[] = {1}, state_shape[] = {2, 1, 640};
  auto t = onnx::NewTensor(**engine, std::span<int32_t>(target), target_shape);
  auto c = onnx::NewTensor(**engine, std::span<int32_t>(count), count_shape);
  auto s = onnx::NewTensor(**engine, std::span<float>(state), state_shape);
  auto k = onnx::NewTensor(**engine, std::span<float>(cell), state_shape);
  ASSERT_TRUE(t && c && s && k);
  const std::vector<std::string> names{"targets", "target_length", "states.1", "onnx::Slice_3"};
  // Names and values are matched by position, so this order must follow names; the graph's list
  // below keeps it too.
  const onnx::Value* values[] = {&*t, &*c, &*s, &*k};
  auto general = onnx::RunAll(*session, names, values);
  ASSERT_TRUE(general) << general.error().Message();
  // The general run's "states" output is the yardstick for both graph runs.
  auto want = onnx::FloatData(**engine, onnx::FindOutput(*general, "states")->value);
  ASSERT_TRUE(want);

  // "states" is second among the output names, hence index 1 in the CopyOutput calls.
  auto graph =
      Graph::New(runner.GetCalls().first, session->Handle(), MakeCNames(names),
                 MakeCNames({"outputs", "states", "162"}), {t->get(), c->get(), s->get(), k->get()}, "predictor");
  ASSERT_TRUE(graph);
  for (int run = 0; run < 2; ++run) {  // the second run writes into the first run's outputs
    ASSERT_TRUE(graph->Run());
    std::vector<float> got(1280);
    ASSERT_TRUE(graph->CopyOutput(1, got));
    EXPECT_EQ(got, std::vector<float>(want->begin(), want->end())) << run;
  }
  // 7.0 marks the places beyond the output: after the copy that allows fewer, index 1279 holds the
  // last real value and 1280 still holds the mark.
  std::vector<float> bigger(2000, 7.0f);
  auto failed = graph->CopyOutput(1, bigger);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "the predictor answered states with 1280 values and not 2000");
  ASSERT_TRUE(graph->CopyOutput(1, bigger, true));
  EXPECT_EQ(bigger[1279], (*want)[1279]);
  EXPECT_EQ(bigger[1280], 7.0f);
  // The graph has three outputs, so index 5 fails on the range check, before any data is asked
  // for.
  auto missing = graph->CopyOutput(5, bigger);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "the output 5 holds no data");
}

}  // namespace
}  // namespace quorl::plugins::engines_transcription::backend::internal::adapter::engine::ortraw
