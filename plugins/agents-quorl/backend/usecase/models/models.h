// The assistant's model choices: every model of every connection row that
// serves "llm.chat", as choice texts the host hands back as the option
// "model". A row that fails or is slow to answer is left out and the list
// marked partial.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "agents-quorl/backend/usecase/ports/ports.h"
#include "base/context.h"
#include "base/result.h"

namespace quorl::plugins::agents_quorl::backend::usecase::models {

inline constexpr std::chrono::seconds kRowLimit{3};

struct Option {
  std::string Value;  // the choice text
  std::string Title;
  friend bool operator==(const Option&, const Option&) = default;
};

struct Listed {
  std::vector<Option> Options;
  bool IsPartial = false;
};

class Lister {
 public:
  // "a lister needs the connections of llm.chat" without models. models is
  // lent and outlives the lister; row_limit bounds each row's listing.
  static base::Result<std::unique_ptr<Lister>> New(ports::Models* models,
                                                   std::chrono::nanoseconds row_limit = kRowLimit);

  // The rows one after another, in the host's order.
  base::Result<Listed> ListOptions(const base::Context& ctx);

 private:
  Lister(ports::Models& models, std::chrono::nanoseconds row_limit) : models_(models), row_limit_(row_limit) {}

  ports::Models& models_;
  std::chrono::nanoseconds row_limit_;
};

}  // namespace quorl::plugins::agents_quorl::backend::usecase::models
