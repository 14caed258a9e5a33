// The model files an engine prepares, fetched and checked by the host.
#pragma once

#include <memory>

#include "plugin/sdk/host/hosts/hosts.h"
#include "shared/onnx/prepare.h"

namespace quorl::plugin::engines::modelfiles {

// The endpoint is read at each fetch: an engine starts before it knows the
// host, and keeps working when the host hands a new one.
std::unique_ptr<const shared::onnx::ModelFiles> NewHostModelFiles(sdk::host::Hosts hosts);

}  // namespace quorl::plugin::engines::modelfiles
