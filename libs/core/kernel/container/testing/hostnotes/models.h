// Model files for tests: a dependency registry that fetches into a folder,
// trusting the loopback HTTPS test server's certificate, and the same
// registry as a host's provisioning.
#pragma once

#include <memory>
#include <string>

#include "core/kernel/adapter/provision/registry.h"
#include "core/kernel/adapter/provision/testing/environment.h"
#include "core/kernel/adapter/provision/testing/https_server.h"
#include "core/kernel/container/host/parts.h"

namespace quorl::core::kernel::container::testing::hostendpoint {

// What a test registry may take beyond its folder and certificate.
struct TestRegistryOptions {
  // Dependencies found where the process environment names them (a
  // plugin's runtime), as the program's registry finds them.
  bool process_environment = false;
  // Files fetched without a digest (a model hub's listing) may come from
  // the loopback server too.
  bool unpinned_loopback = false;
};

// A registry that fetches into dir, trusting the certificate in ca_file.
inline std::shared_ptr<domain::plugin::DependencyRegistry> TestRegistry(const std::string& dir,
                                                                         const std::string& ca_file,
                                                                         TestRegistryOptions options = {}) {
  namespace provision = adapter::provision;
  provision::Config config;
  config.dir = dir;
  config.client = provision::NewCurlClient({.ca_file = ca_file, .allow_loopback = true, .loopback_only = true});
  config.discovery = provision::Discovery{};
  static const provision::testing::MapEnvironment kNoVariables;
  config.env = options.process_environment ? &provision::ProcessEnvironment() : &kNoVariables;
  if (options.unpinned_loopback) config.unpinned_hosts = provision::HostPolicy::kAny;
  config.platform = provision::Platform{"linux", "amd64"};
  auto registry = std::make_shared<provision::Registry>(
      std::vector<std::shared_ptr<provision::DependencyProvisioner>>{
          std::make_shared<provision::FileProvisioner>(config)},
      provision::Platform{"linux", "amd64"});
  return registry;
}

// The host's dependency downloads through one test registry, whichever
// models folder the host names.
class TestProvisioning final : public host::Provisioning {
 public:
  explicit TestProvisioning(std::shared_ptr<domain::plugin::DependencyRegistry> registry)
      : registry_(std::move(registry)) {}
  std::shared_ptr<domain::plugin::DependencyRegistry> Registry() const override { return registry_; }
  std::string ModelsDir() const override { return ""; }
  void UseModelsDir(const std::string&) override {}

 private:
  std::shared_ptr<domain::plugin::DependencyRegistry> registry_;
};

}  // namespace quorl::core::kernel::container::testing::hostendpoint
