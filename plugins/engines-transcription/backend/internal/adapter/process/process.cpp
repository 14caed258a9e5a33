#include "engines-transcription/backend/internal/adapter/process/process.h"

#include <cstdlib>
#include <iostream>
#include <mutex>

#include "engines-transcription/backend/domain/models/models.h"

namespace quorl::plugins::engines_transcription::backend::internal::adapter::process {

Env SystemEnv() {
  return [](std::string_view name) -> std::optional<std::string> {
    const char* v = std::getenv(std::string(name).c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  };
}

Process::Process(Env env, std::ostream* err) : env_(std::move(env)), err_(err ? err : &std::cerr) {}

std::string Process::Get(std::string_view name) const { return env_(name).value_or(""); }

void Process::Line(const std::string& text) const {
  // Reports come from several runs at once; each line stays whole.
  static std::mutex mu;
  std::lock_guard lock(mu);
  *err_ << text << '\n' << std::flush;
}

engine::Config Process::GetConfig() const {
  engine::Config cfg;
  cfg.ShouldDownload = true;
  cfg.Model = engine::ParakeetModel{.Name = std::string(domain::models::kDefault.Name),
                                    .Repo = std::string(domain::models::kDefault.Repo),
                                    .Encoder = "",
                                    .Decoder = "",
                                    .Joiner = "",
                                    .Tokens = ""};
  cfg.Segmenter = engine::segmenter::SegmenterModel{};
  cfg.Segmenter.Name = "silero-vad";
  cfg.Segmenter.Repo = std::string(engine::kSileroAddress);
  if (std::string dir = Get("QUORL_MODELS_DIR"); !dir.empty()) cfg.Dir = dir;
  if (std::string runtime = Get("QUORL_ONNX_RUNTIME"); !runtime.empty()) cfg.Runtime = runtime;
  return cfg;
}

void Process::ReportError(std::string_view what, const base::Error& err) const {
  if (!err) return;
  Line("engines-transcription: " + std::string(what) + ": " + err.Message());
}

bool Process::IsMockML() const { return env_("QUORL_TEST_MOCK_ML") == std::optional<std::string>("true"); }

void Process::AnnounceMockML() const {
  if (IsMockML()) Line("engines-transcription: QUORL_TEST_MOCK_ML is true: canned transcription");
}

}  // namespace quorl::plugins::engines_transcription::backend::internal::adapter::process
