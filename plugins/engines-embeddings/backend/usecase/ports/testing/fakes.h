// Fakes of the engine's ports: an inference queue that records the kind of
// each turn, a machine that records thread counts, the built-in profiles
// with user files, and an environment of plain fields.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engines-embeddings/backend/usecase/ports/ports.h"

namespace quorl::plugins::engines_embeddings::backend::ports::testing {

class FakeQueue final : public InferenceQueue {
 public:
  base::Result<std::unique_ptr<Turn>> Acquire(const base::Context& ctx, bool user_started) override {
    if (ctx.Done()) return base::Fail(ctx.Err());
    std::lock_guard l(mu_);
    kinds_.push_back(user_started);
    return std::unique_ptr<Turn>(std::make_unique<FakeTurn>());
  }
  // User-started or not, per turn taken.
  std::vector<bool> Kinds() const {
    std::lock_guard l(mu_);
    return kinds_;
  }

 private:
  struct FakeTurn final : Turn {
    base::Result<void> Release() override { return {}; }
  };
  mutable std::mutex mu_;
  std::vector<bool> kinds_;
};

struct FakeMachine final : Machine {
  std::vector<int> set;
  void SetMaxProcs(int n) override { set.push_back(n); }
};

struct FakeProfiles final : ProfileSource {
  std::vector<domain::model::UserFile> files;
  base::Partial<domain::model::Profiles> Load(const domain::model::Report& report) const override {
    domain::model::Profiles shipped;
    auto s = domain::model::Profiles::Shipped(&shipped);
    return {.Value = (s ? *s : shipped).WithUserProfiles("/profiles", files, report),
            .Err = s ? base::Error() : s.error()};
  }
};

struct FakeEnvironment final : Environment {
  domain::model::Overrides overrides;
  bool mock = false;
  std::string log_path;
  domain::model::Overrides GetOverrides() const override { return overrides; }
  bool IsMockModel() const override { return mock; }
  std::string GetMockLogPath() const override { return log_path; }
  base::Result<void> WaitMockOpenHold(const base::Context&) const override { return {}; }
};

}  // namespace quorl::plugins::engines_embeddings::backend::ports::testing
