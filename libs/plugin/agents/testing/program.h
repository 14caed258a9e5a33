// The coding-agent plugins' programs as the host calls them: the
// environment a program test starts one with, and one provider call.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "quorl/v1/provider.pb.h"

namespace quorl::plugin::agents::testing {

// The plugin's child environment with PATH, HOME and TMPDIR replaced: the
// given folders on the path (then node's folder, /usr/bin and /bin).
std::vector<std::string> ProgramEnvironment(const std::vector<std::string>& path, const std::string& home,
                                            const std::string& tmpdir, std::vector<std::string> extra = {});

struct ProviderOutcome {
  std::vector<std::string> data;
  std::optional<std::string> done;
  std::optional<::quorl::v1::ProviderFailure> failure;
  std::string err;  // the call's own error, such as an operation not served
};

// One call of the provider service at url with the host's token.
ProviderOutcome CallProvider(const std::string& url, const std::string& operation, const std::string& payload,
                             ::quorl::v1::ProviderCall call = {});

}  // namespace quorl::plugin::agents::testing
