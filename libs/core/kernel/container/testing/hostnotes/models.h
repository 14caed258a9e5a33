// Model files for tests: the model-file fetch over a dependency registry
// whose files go into the composition's tree, trusting the loopback HTTPS
// test server's certificate.
#pragma once

#include <memory>
#include <string>

#include "core/kernel/adapter/plugin/hostendpoint/lent.h"
#include "core/kernel/adapter/provision/registry.h"
#include "core/kernel/adapter/provision/testing/environment.h"
#include "core/kernel/adapter/provision/testing/https_server.h"
#include "core/kernel/container/testing/hostendpoint/composition.h"
#include "core/kernel/container/hostservices/hostservices.h"
#include "core/kernel/usecase/modelfile/fetch.h"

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

struct LentModelFiles {
  HostComposition& c;
  std::unique_ptr<adapter::provision::testing::HttpsServer> server = adapter::provision::testing::HttpsServer::Start();
  usecase::modelfile::Fetch models{
      [registry = TestRegistry(c.tree.Path("models").string(), server ? server->ca_file() : std::string())] {
        return registry;
      }};

  explicit LentModelFiles(HostComposition& composition) : c(composition) {
    c.lender.Update([this](he::Lent& lent) { lent.Models = &models; });
  }
  ~LentModelFiles() {
    c.lender.Update([](he::Lent& lent) { lent.Models = nullptr; });
  }
  LentModelFiles(const LentModelFiles&) = delete;
  LentModelFiles& operator=(const LentModelFiles&) = delete;
};

}  // namespace quorl::core::kernel::container::testing::hostendpoint
