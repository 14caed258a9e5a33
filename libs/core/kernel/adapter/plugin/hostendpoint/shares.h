// What one plugin may hold of the host endpoint at once: the endpoint's
// handlers and memory are shared by every running plugin, so each plugin's
// running calls, open streams and request bytes are counted and the excess
// is refused before its body is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quorl::core::kernel::adapter::plugin::hostendpoint {

struct PluginShare {
  size_t Calls = 32;    // unary calls running
  size_t Streams = 16;  // server streams open
  // Request bytes held: read, being read or declared. At least the largest
  // body one call may carry, so that a lone call always fits.
  uint64_t Bytes = uint64_t{128} << 20;
};

class Shares {
 public:
  explicit Shares(PluginShare limits) : limits_(limits) {}
  Shares(const Shares&) = delete;
  Shares& operator=(const Shares&) = delete;

  // One call's part of its plugin's share, given back when it goes.
  class Held {
   public:
    Held() = default;
    Held(Held&& other) noexcept { *this = std::move(other); }
    Held& operator=(Held&& other) noexcept;
    ~Held() { Release(); }
    void Release();

   private:
    friend class Shares;
    Shares* shares_ = nullptr;
    std::string plugin_;
    bool stream_ = false;
    uint64_t bytes_ = 0;
  };

  // A call (or a stream) of the plugin with a body of bytes; fails with
  // resource exhausted when it would pass the plugin's share.
  base::Result<Held> Take(std::string_view plugin, bool stream, uint64_t bytes);

 private:
  struct Use {
    size_t calls = 0;
    size_t streams = 0;
    uint64_t bytes = 0;
  };
  void Give(const std::string& plugin, bool stream, uint64_t bytes);

  const PluginShare limits_;
  std::mutex mu_;
  std::map<std::string, Use, std::less<>> uses_;  // plugins holding something
};

}  // namespace quorl::core::kernel::adapter::plugin::hostendpoint
