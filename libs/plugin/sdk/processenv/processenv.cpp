/*
 * Reads environment variables and writes one-line reports for a plugin. Env holds either a fixed
 * map or nothing, and nothing means the system's environment, so the same Process code runs under
 * tests and in production. ReportError and AnnounceMockML both write through Line, which holds the
 * lock.
 */
#include "plugin/sdk/processenv/processenv.h"

#include <cstdlib>
#include <iostream>
#include <mutex>
#include <utility>

namespace quorl::plugin::sdk::processenv {

std::optional<std::string> Env::Get(std::string_view name) const {
  // An empty fixed map still counts as fixed: every name is then unset, and the system is not
  // asked.
  if (fixed_) {
    auto it = fixed_->find(name);
    if (it == fixed_->end()) return std::nullopt;
    return it->second;
  }
  // getenv needs a terminated string, which a string_view does not promise, hence the copy.
  const char* v = std::getenv(std::string(name).c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

Env SystemEnv() { return Env(); }

Env FixedEnv(std::map<std::string, std::string> vars) {
  return Env(std::map<std::string, std::string, std::less<>>(vars.begin(), vars.end()));
}

Process::Process(std::string plugin, std::string canned, Env env, std::ostream* err)
    : plugin_(std::move(plugin)), canned_(std::move(canned)), env_(std::move(env)), err_(err ? err : &std::cerr) {}

std::string Process::Get(std::string_view name) const { return env_.Get(name).value_or(""); }

void Process::Line(std::string_view text) const {
  // Reports come from several runs at once; each line stays whole.
  static std::mutex mu;
  // The mutex is static, so different Process values sharing one stream also take turns.
  std::lock_guard lock(mu);
  *err_ << plugin_ << ": " << text << '\n' << std::flush;
}

void Process::ReportError(std::string_view what, const base::Error& err) const {
  if (!err) return;
  Line(std::string(what) + ": " + err.Message());
}

bool Process::IsMockML() const { return env_.Get("QUORL_TEST_MOCK_ML") == std::optional<std::string>("true"); }

void Process::AnnounceMockML() const {
  if (IsMockML()) Line("QUORL_TEST_MOCK_ML is true: " + canned_);
}

}  // namespace quorl::plugin::sdk::processenv
