#include "engines-ocr/backend/internal/adapter/process/process.h"

#include <cstdlib>
#include <iostream>
#include <mutex>

namespace quorl::plugins::engines_ocr::backend::internal::adapter::process {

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

domain::settings::Config Process::GetConfig() const {
  auto cfg = domain::settings::DefaultConfig();
  if (std::string dir = Get("QUORL_OCR_DIR"); !dir.empty()) {
    cfg.Dir = dir;
  } else if (std::string shared = Get("QUORL_MODELS_DIR"); !shared.empty()) {
    cfg.Dir = shared;
    cfg.DirIsShared = true;
  }
  if (std::string runtime = Get("QUORL_OCR_RUNTIME"); !runtime.empty()) cfg.Runtime = runtime;
  return cfg;
}

void Process::ReportError(std::string_view what, const base::Error& err) const {
  if (!err) return;
  Line("engines-ocr: " + std::string(what) + ": " + err.Message());
}

void Process::ReportCloseError(const base::Error& err) const {
  Line("engines-ocr: close the recognizer: " + err.Message());
}

bool Process::IsMockML() const { return env_("QUORL_TEST_MOCK_ML") == std::optional<std::string>("true"); }

void Process::AnnounceMockML() const {
  if (IsMockML()) Line("engines-ocr: QUORL_TEST_MOCK_ML is true: canned recognition");
}

}  // namespace quorl::plugins::engines_ocr::backend::internal::adapter::process
