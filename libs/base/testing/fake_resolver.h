// A resolver that knows only the names a test gives it, so that checked
// requests of tests never look a name up in the world.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/format.h"
#include "base/outbound.h"

namespace quorl::base::testing {

class FakeResolver final : public Resolver {
 public:
  FakeResolver() = default;
  explicit FakeResolver(std::map<std::string, std::vector<std::string>> names) {
    for (const auto& [name, addresses] : names) Set(name, addresses);
  }

  void Set(const std::string& name, const std::vector<std::string>& addresses) {
    std::vector<IPAddress> parsed;
    for (const auto& text : addresses) parsed.push_back(*ParseIP(text));
    std::lock_guard lock(mu_);
    names_[name] = std::move(parsed);
  }

  Result<std::vector<IPAddress>> Resolve(const Context&, std::string_view name) override {
    std::lock_guard lock(mu_);
    ++lookups_;
    const auto it = names_.find(std::string(name));
    if (it == names_.end()) return Fail(Errorf("resolve %s: unknown name", std::string(name)));
    return it->second;
  }

  int Lookups() const {
    std::lock_guard lock(mu_);
    return lookups_;
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::vector<IPAddress>> names_;
  int lookups_ = 0;
};

}  // namespace quorl::base::testing
