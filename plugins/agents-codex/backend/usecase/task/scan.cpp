/*
 * Pulls lines until the end, a read error or a failed send. Decoded events pass through a counting
 * wrapper, other lines with text go straight to the sink, and the two tallies are added after the
 * loop, so an early stop still reports its count.
 */
#include "agents-codex/backend/usecase/task/scan.h"

#include <string>

#include "plugin/agents/process/lines.h"
#include "plugin/agents/settings/settings.h"

namespace quorl::plugins::agents_codex::backend::usecase::task {

ScanResult ScanOutput(base::Reader& reader, codexevent::Sink& sink, size_t limit) {
  CountingSink counting(sink);
  plugin::agents::process::LineReader lines(reader, limit);
  ScanResult result;
  for (;;) {
    auto line = lines.Next();
    if (!line) {
      result.scan_err = line.error();
      break;
    }
    // No line and no error means the end; a blank line still holds a value.
    if (!*line) break;
    base::Result<void> sent = base::Ok();
    if (auto event = codexevent::DecodeLine(**line)) {
      sent = codexevent::Handle(counting, *event);
    } else {
      const std::string_view text = plugin::agents::settings::Trim(**line);
      if (text.empty()) continue;
      // Counted here and passed to the sink itself, as one line of text.
      result.reports += 1;
      sent = sink.SendText(std::string(text) + "\n");
    }
    if (!sent) {
      result.send_err = sent.error();
      break;
    }
  }
  result.reports += counting.Count();
  return result;
}

}  // namespace quorl::plugins::agents_codex::backend::usecase::task
