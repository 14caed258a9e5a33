// The content type of a file name, which a document's kind is made from.
#pragma once

#include <string>
#include <string_view>

namespace quorl::core::kernel::port::search {

class ContentTypes {
 public:
  virtual ~ContentTypes() = default;
  // The content type of the file name; empty when unknown.
  virtual std::string GetContentType(std::string_view name) const = 0;
};

}  // namespace quorl::core::kernel::port::search
