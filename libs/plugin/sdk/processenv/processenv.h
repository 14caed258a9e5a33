// What a plugin's program takes from its process: the variables of its
// environment, one-line reports on standard error that name the plugin, and
// the switch of test runs that puts canned models in place of real ones.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "base/error.h"

namespace quorl::plugin::sdk::processenv {

// Where a process reads its variables: the system's environment, or only
// the variables given (for tests).
class Env {
 public:
  // The value of a variable; none when it is not set.
  std::optional<std::string> Get(std::string_view name) const;

 private:
  friend Env SystemEnv();
  friend Env FixedEnv(std::map<std::string, std::string> vars);
  Env() = default;
  explicit Env(std::map<std::string, std::string, std::less<>> vars) : fixed_(std::move(vars)) {}

  std::optional<std::map<std::string, std::string, std::less<>>> fixed_;  // none: the system's
};
Env SystemEnv();
// Only the given variables are set.
Env FixedEnv(std::map<std::string, std::string> vars);

// Where a plugin's parts report failures they do not answer with.
class Reports {
 public:
  virtual ~Reports() = default;
  // One report of what failed; nothing without an error.
  virtual void ReportError(std::string_view what, const base::Error& err) const = 0;
};

class Process : public Reports {
 public:
  // plugin begins every line; canned says what test runs give instead of
  // model output ("canned recognition"). err outlives the process value.
  Process(std::string plugin, std::string canned, Env env = SystemEnv(), std::ostream* err = nullptr);

  // The variable's value; empty when it is not set.
  std::string Get(std::string_view name) const;
  // "<plugin>: <text>" as one whole line.
  void Line(std::string_view text) const;
  // "<plugin>: <what>: <error>"; nothing without an error.
  void ReportError(std::string_view what, const base::Error& err) const override;
  // QUORL_TEST_MOCK_ML is exactly "true".
  bool IsMockML() const;
  // Says once on standard error that test runs give canned output, so that
  // a stray variable shows in the plugin's log.
  void AnnounceMockML() const;

 private:
  std::string plugin_;
  std::string canned_;
  Env env_;
  std::ostream* err_;
};

}  // namespace quorl::plugin::sdk::processenv
