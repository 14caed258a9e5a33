// The files of package quorl.v1 as the program has them registered.
#pragma once

#include <vector>

#include <google/protobuf/descriptor.h>

namespace quorl::shared::protocol {

// Every proto file of quorl.v1, in the order of their names. Asking for the list
// builds and registers each file (and its imports) in the generated pool once.
const std::vector<const google::protobuf::FileDescriptor*>& ProtocolFiles();

}  // namespace quorl::shared::protocol
