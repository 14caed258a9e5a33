/*
 * Runs the upkeep of a reader's text versions. The follower is woken for the shown vault from the
 * mount and for a named vault by file events, while the command goes straight to the writer the
 * follower is built over.
 */
#include "plugin/readers/texts/texts.h"

#include <utility>

#include "base/format.h"
#include "plugin/sdk/command/command.h"

namespace quorl::plugin::readers::texts {

namespace command = sdk::command;
using VaultID = hostclient::VaultID;

// Empty text counts as blank. Only ASCII whitespace does otherwise, so a no-break space makes a
// text not blank.
bool IsBlankText(std::string_view text) {
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
  }
  return true;
}

// "a/b.epub/" gives "b.epub", a path without a slash comes back whole, and "/" gives "".
std::string LastElement(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// follower_ is made from *writer_, so writer_ must stay declared before it.
Upkeep::Upkeep(const hostclient::Host& host, std::unique_ptr<sdk::filetext::Writer> writer,
               const sdk::filetext::Reports* report)
    : host_(host),
      writer_(std::move(writer)),
      follower_(std::make_unique<sdk::filetext::Follower>(*writer_, host, report)) {}

Upkeep::~Upkeep() = default;

base::Result<void> Upkeep::Mount(sdk::server::Server& s, CommandTexts texts) {
  auto commands = std::make_shared<command::Registry>();
  sdk::filetext::Writer* writer = writer_.get();
  QUORL_RETURN_IF_ERROR(commands->Add(
      "app:file.createText",
      [writer, texts = std::move(texts)](const base::Context& ctx,
                                         const command::Request& req) -> base::Result<command::Result> {
        if (req.Path.empty()) return base::Fail(base::Errorf("%w: %s", command::ErrBadArguments(), texts.NoPath));
        // The empty id stands for the vault the host shows.
        QUORL_RETURN_IF_ERROR(writer->CreateText(ctx, VaultID(), req.Path));
        return command::Result{.Message = texts.Extracting + LastElement(req.Path), .OpenedPath = {}};
      }));
  command::Mount(s, commands);
  s.OnClose([this]() -> base::Result<void> {
    follower_->Close();
    writer_->Close();
    return base::Ok();
  });

  sdk::filetext::Follower* follower = follower_.get();
  const hostclient::Host* host = &host_;
  shown_.Go([host, follower](const base::Context& ctx) {
    auto shown = host->GetShownVault(ctx);
    // If the shown vault cannot be read, nothing is woken here; a later file event still wakes the
    // follower.
    if (shown) follower->Wake(ctx, shown->ID);
  });
  // Close handlers run last to first, so registering this one second ends the wake before the
  // follower it uses is closed.
  s.OnClose([this]() -> base::Result<void> {
    shown_.Close();
    return base::Ok();
  });
  return base::Ok();
}

base::Result<void> Upkeep::HandleEvent(const base::Context& ctx, std::string_view event) {
  constexpr std::string_view kPrefix = "onFilesChanged:";
  // "onFilesChanged:V1" wakes V1; other events, and the prefix with no id after it, succeed and do
  // nothing.
  if (!event.starts_with(kPrefix) || event.size() == kPrefix.size()) return base::Ok();
  follower_->Wake(ctx, VaultID(event.substr(kPrefix.size())));
  return base::Ok();
}

}  // namespace quorl::plugin::readers::texts
