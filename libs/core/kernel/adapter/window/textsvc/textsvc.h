// The window's TextService: the live text of a file of the shown vault (the
// version of a plugin's derived text that counts for the file's content),
// and a new version made from the page's edits of an existing one.
#pragma once

#include <memory>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/adapter/window/page/page.h"
#include "core/kernel/port/textversion/textversion.h"
#include "quorl/v1/quorlv1connect/text.connect.h"
#include "shared/note/domain/textversion.h"

namespace quorl::core::kernel::adapter::window::textsvc {

namespace v1 = quorl::v1;
namespace connect = shared::protocol::connect;
using shared::note::domain::TextSegment;
using shared::note::domain::TextVersion;
using shared::note::domain::TextVersionID;
using shared::note::domain::Vault;

struct TextParts {
  std::shared_ptr<page::PageSession> vaults;  // required
  // Lent by the window; null when the program keeps no texts.
  const port::textversion::LiveTexts* text = nullptr;
};

// The wire form of a version: its id is the plugin id, "/" and the key.
v1::TextVersion ConvertVersionToWire(const TextVersion& version);

class Handler final : public v1::quorlv1connect::TextServiceHandler {
 public:
  explicit Handler(TextParts parts) : p_(std::move(parts)) {}

  base::Result<connect::Response<v1::ReadLiveTextResponse>> ReadLiveText(
      const base::Context& ctx, const connect::Request<v1::ReadLiveTextRequest>& request) override;
  base::Result<connect::Response<v1::CreateTextEditResponse>> CreateTextEdit(
      const base::Context& ctx, const connect::Request<v1::CreateTextEditRequest>& request) override;

 private:
  TextParts p_;
};

}  // namespace quorl::core::kernel::adapter::window::textsvc
