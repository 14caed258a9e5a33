// The protobuf library's own log lines. It writes one to stderr for every
// string field with invalid UTF-8 that it parses, so any client could flood
// the log: those lines are counted, and at most one a second is written, with
// the number left out since the last. Every other line is written as the
// library would write it.
#pragma once

#include <cstdint>

namespace quorl::shared::protocol {

// Installs the handler; calls after the first do nothing. The protocol's
// decoding installs it before main (the library's handler may only be set
// while no other thread logs).
void InstallProtobufLogHandler();

struct ProtobufLogCounts {
  uint64_t invalid_utf8 = 0;  // lines about invalid UTF-8 seen
  uint64_t written = 0;       // of those, written to stderr
};
ProtobufLogCounts GetProtobufLogCounts();

}  // namespace quorl::shared::protocol
