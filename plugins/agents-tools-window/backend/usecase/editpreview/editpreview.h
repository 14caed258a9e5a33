// The preview of an edit an agent proposes to a note: the change as a
// unified diff against the note's baseline. Nothing is written.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "plugin/sdk/host/client.h"

namespace quorl::plugins::agents_tools_window::backend::usecase::editpreview {

// The reader of one vault's files; none when there is no host to read from.
using Files = std::function<std::unique_ptr<const plugin::sdk::host::FileReader>(std::string_view vault_id)>;

struct Request {
  std::string VaultID;
  std::string Path;
  std::string ProposedText;
  std::string OriginalText;  // the baseline when not empty
  std::string Diff;          // shown as given when not empty
};

struct Preview {
  std::string Path;
  std::string Diff;
  int Additions = 0;
  int Deletions = 0;
};

class Creator {
 public:
  explicit Creator(Files files) : files_(std::move(files)) {}

  // A given diff wins; else the baseline is the given original, else the
  // stored note (a missing note, or no reader, is an empty baseline).
  base::Result<Preview> Create(const base::Context& ctx, const Request& request) const;

 private:
  base::Result<std::string> ReadNote(const base::Context& ctx, std::string_view vault_id,
                                     std::string_view path) const;

  Files files_;
};

}  // namespace quorl::plugins::agents_tools_window::backend::usecase::editpreview
