// Documents made from their paths alone, for tests of the place cache.
#pragma once

#include <string>
#include <vector>

#include "core/kernel/domain/searchquery/match.h"
#include "core/kernel/domain/searchquery/records.h"
#include "core/kernel/usecase/searchquery/places.h"

namespace quorl::core::kernel::usecase::searchquery::testing {

// Every path's document holds its path and kind, and with titled the
// title its path gives; loading reads nothing. Keeps no other state.
class PathDocuments final : public PlaceDocuments {
 public:
  explicit PathDocuments(bool titled) : titled_(titled) {}

  sq::Document GetDocument(const std::string& path, const shared::note::domain::SourceKind& kind) const override {
    sq::Document d;
    d.Path = path;
    if (titled_) d.Title = sq::GetTitle(path, "");
    d.SourceKind = kind;
    return d;
  }
  base::Result<void> LoadDocuments(const base::Context&, const std::vector<std::string>&) override {
    return base::Ok();
  }

 private:
  bool titled_;
};

}  // namespace quorl::core::kernel::usecase::searchquery::testing
