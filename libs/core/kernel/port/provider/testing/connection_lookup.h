// Test doubles of the connection lookups that answer as the test's own
// function says, so that a test keeps its answers beside its assertions.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/kernel/port/provider/connection_lookup.h"

namespace quorl::core::kernel::port::provider::testing {

// Hands each lookup to the function given at construction and returns its result untouched, so a
// test can answer by id and can return an error as well as a value. An empty function is accepted
// here and throws std::bad_function_call only at the first Execute.
class FakeResolver final : public ConnectionResolver {
 public:
  // The function is kept as long as the fake, so whatever its lambda captures by reference must
  // outlive the fake.
  explicit FakeResolver(std::function<base::Result<domain::connection::Resolved>(const std::string&)> answer)
      : answer_(std::move(answer)) {}
  // Although this is const, the function may still change what it captured, such as a call
  // counter; no lock guards that when threads share the fake.
  base::Result<domain::connection::Resolved> Execute(const std::string& id) const override { return answer_(id); }

 private:
  std::function<base::Result<domain::connection::Resolved>(const std::string&)> answer_;
};

class FakeSecrets final : public ConnectionSecrets {
 public:
  explicit FakeSecrets(std::function<base::Result<std::map<std::string, std::string>>(
                           const base::Context&, const domain::connection::Resolved&)>
                           answer)
      : answer_(std::move(answer)) {}
  base::Result<std::map<std::string, std::string>> Execute(
      const base::Context& ctx, const domain::connection::Resolved& resolved) const override {
    // The context is passed on too, so the answer can depend on it, for example by failing once it
    // is done.
    return answer_(ctx, resolved);
  }

 private:
  std::function<base::Result<std::map<std::string, std::string>>(const base::Context&,
                                                                 const domain::connection::Resolved&)>
      answer_;
};

class FakeRows final : public ConnectionRows {
 public:
  explicit FakeRows(
      std::function<base::Result<std::vector<domain::connection::Row>>(const std::string&, const std::string&)> answer)
      : answer_(std::move(answer)) {}
  base::Result<std::vector<domain::connection::Row>> Execute(const std::string& plugin_id,
                                                            const std::string& operation) const override {
    // Both arguments are strings, so a test function that takes them in the wrong order still
    // compiles; the plugin id comes first.
    return answer_(plugin_id, operation);
  }

 private:
  std::function<base::Result<std::vector<domain::connection::Row>>(const std::string&, const std::string&)> answer_;
};

// Unlike its neighbours it holds a value, not a function: every id gets a copy of the same
// revision, and no lookup fails.
class FakeGrants final : public GrantRevisions {
 public:
  explicit FakeGrants(GrantRevision revision) : revision_(std::move(revision)) {}
  base::Result<GrantRevision> Execute(const std::string&) const override { return revision_; }

 private:
  GrantRevision revision_;
};

// Tells each notice to the test's function.
class FakeNotices final : public SetAsideNotices {
 public:
  explicit FakeNotices(std::function<void(const domain::connection::SetAside&)> tell) : tell_(std::move(tell)) {}
  // Runs the function before returning, so a test can check what it recorded right after the call.
  void Execute(const domain::connection::SetAside& aside) override { tell_(aside); }

 private:
  std::function<void(const domain::connection::SetAside&)> tell_;
};

}  // namespace quorl::core::kernel::port::provider::testing
