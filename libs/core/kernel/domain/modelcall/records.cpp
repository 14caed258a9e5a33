/*
 * Builds the text form of a provider call in String, which PrintTo writes to a stream. The maps go
 * through AppendMap, whose mask flag decides whether values or stars are shown.
 */
#include "core/kernel/domain/modelcall/records.h"

#include <ostream>

namespace quorl::core::kernel::domain::modelcall {
namespace {

// std::map iterates in key order, so equal maps give equal text. The stars have a fixed length,
// whatever the value's.
void AppendMap(std::string& out, const std::map<std::string, std::string>& map, bool mask) {
  out += "{";
  bool first = true;
  for (const auto& [key, value] : map) {
    if (!first) out += " ";
    first = false;
    out += key + "=" + (mask ? std::string("***") : value);
  }
  out += "}";
}

}  // namespace

std::string String(const ProviderCall& call) {
  std::string out = "ProviderCall{priority=" + std::to_string(static_cast<int>(call.Priority)) +
                    " connection=" + call.ConnectionID + " type=" + call.Type + " fields=";
  AppendMap(out, call.Fields, false);
  out += " secrets=";
  // An absent map prints "none" and an empty one "{}", so the two can be told apart.
  if (call.Secrets) {
    AppendMap(out, *call.Secrets, true);
  } else {
    out += "none";
  }
  out += " options=";
  if (call.Options) {
    AppendMap(out, *call.Options, false);
  } else {
    out += "none";
  }
  return out + "}";
}

void PrintTo(const ProviderCall& call, std::ostream* out) { *out << String(call); }

}  // namespace quorl::core::kernel::domain::modelcall
