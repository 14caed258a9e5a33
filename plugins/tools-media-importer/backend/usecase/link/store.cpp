/*
 * Builds and recognises what is stored for a link: an HTML player page, a readable size, media
 * copy names and text segments. The functions share no state and do no input or output, so the
 * caller writes the results itself. Text from outside reaches the page only through the two
 * escaping helpers, and the one failure that is reported comes from encoding a cue's time
 * selector.
 */
#include "tools-media-importer/backend/usecase/link/store.h"

#include <array>

#include "base/format.h"
#include "shared/markup/escape.h"
#include "tools-media-importer/backend/domain/address/address.h"
#include "tools-media-importer/backend/domain/selector/selector.h"

namespace quorl::plugins::tools_media_importer::backend::usecase::link {

namespace {

// Element text and attribute values alike: the five characters that can end
// or open markup.
std::string EscapeHTML(std::string_view text) { return ::quorl::shared::markup::Escape(text); }

// An address attribute: only http(s) addresses are kept (anything else
// could run script); bytes outside a URL's own are percent-encoded, then
// the result is escaped as an attribute.
std::string EscapeURLAttribute(std::string_view url) {
  std::string lower;
  for (char c : url.substr(0, 8)) lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
  if (!lower.starts_with("https://") && !lower.starts_with("http://")) return "#unsafe";
  // The percent sign is kept, so an escape already present such as %20 does not turn into %2520.
  static constexpr std::string_view kKept = "-._~:/?#[]@!$&'()*+,;=%";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (char c : url) {
    auto b = static_cast<unsigned char>(c);
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum || kKept.find(c) != std::string_view::npos) {
      encoded.push_back(c);
    } else {
      encoded.push_back('%');
      // The unsigned copy matters here: a plain char may be negative, and its shift would index
      // outside kHex. Byte 0xC3 becomes %C3.
      encoded.push_back(kHex[b >> 4]);
      encoded.push_back(kHex[b & 15]);
    }
  }
  return EscapeHTML(encoded);
}

const std::array<std::string_view, 7> kCopyExtensions = {".ogg", ".wav", ".m4a", ".mp3", ".mp4", ".flac", ".webm"};

}  // namespace

std::string RenderPlayerPage(std::string_view address) {
  std::string player = domain::address::GetPlayerURL(address);
  // Without a player there is no page at all, so callers can test the result for emptiness.
  if (player.empty()) return {};
  // One escaped copy serves both the title element and the iframe's title attribute.
  const std::string text = EscapeHTML(address);
  std::string page;
  page += "<!doctype html>\n";
  page += "<html><head><meta charset=\"utf-8\"><title>" + text + "</title>\n";
  page += "<style>html,body{margin:0;height:100%;background:#000}iframe{border:0;width:100%;height:100%}</style>\n";
  page += "</head><body>\n";
  page += "<iframe src=\"" + EscapeURLAttribute(player) + "\" title=\"" + text +
          "\" allow=\"fullscreen; picture-in-picture; encrypted-media\"\n";
  page += "  referrerpolicy=\"strict-origin-when-cross-origin\"\n";
  page += "  sandbox=\"allow-scripts allow-same-origin allow-popups allow-presentation\"></iframe>\n";
  page += "</body></html>\n";
  return page;
}

std::string GetSizeText(int64_t bytes) {
  // Whole division rounds down: 2097151 bytes, one short of 2 MiB, still reads "1 MB".
  if (bytes >= domain::fetch::kMiB) return base::Sprintf("%d MB", bytes / domain::fetch::kMiB);
  return base::Sprintf("%d bytes", bytes);
}

bool IsCopyOf(std::string_view name, std::string_view key) {
  size_t slash = name.rfind('/');
  size_t dot = name.rfind('.');
  // A dot before the last slash belongs to a folder name and starts no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return false;
  std::string_view base = name.substr(0, dot);
  std::string ext(name.substr(dot));
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  std::string video = std::string(key) + ".video";
  std::string audio = std::string(key) + ".audio";
  // The split is at the last dot, so "<key>.video.mp4.part" leaves "<key>.video.mp4" here and is
  // refused as unfinished. The comparison is exact in case; only the extension was lowered.
  if (base != video && base != audio) return false;
  for (std::string_view e : kCopyExtensions) {
    if (ext == e) return true;
  }
  return false;
}

base::Result<std::vector<shared::note::domain::TextSegment>> GetSegments(const domain::fetch::Text& text) {
  std::vector<shared::note::domain::TextSegment> segments;
  if (text.Cues.empty()) {
    // Empty prose also yields one segment, so the result is never an empty list.
    segments.push_back({.Text = text.Prose});
    return segments;
  }
  segments.reserve(text.Cues.size());
  for (const domain::fetch::Cue& cue : text.Cues) {
    // Dividing as double keeps fractions: 1000 and 2500 become 1 and 2.5.
    const std::array<double, 2> t = {static_cast<double>(cue.From) / 1000, static_cast<double>(cue.To) / 1000};
    auto selector = domain::selector::EncodeTime(t);
    // A single cue that can't be encoded fails the whole call, and the segments built so far are
    // discarded.
    if (!selector) return base::Fail(selector.error());
    segments.push_back({.Text = cue.Text + "\n", .Selector = shared::note::domain::Selector(std::move(*selector))});
  }
  return segments;
}

}  // namespace quorl::plugins::tools_media_importer::backend::usecase::link
