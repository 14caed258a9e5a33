#include "tools-media-importer/backend/internal/adapter/webpage/decode.h"

#include <iconv.h>
#include <uchardet/uchardet.h>

#include <cerrno>
#include <memory>

#include "base/scope_exit.h"
#include "base/unicode.h"

namespace quorl::plugins::tools_media_importer::backend::internal::adapter::webpage {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
constexpr std::string_view kSoftHyphen = "\xC2\xAD";

struct DetectorDeleter {
  void operator()(uchardet* d) const { uchardet_delete(d); }
};

// The byte order mark names the set outright.
std::string_view BomCharset(std::string_view b) {
  if (b.starts_with("\xEF\xBB\xBF")) return "UTF-8";
  if (b.starts_with("\xFF\xFE")) return "UTF-16LE";
  if (b.starts_with("\xFE\xFF")) return "UTF-16BE";
  return {};
}

size_t BomLength(std::string_view charset, std::string_view b) {
  if (charset == "UTF-8" && b.starts_with("\xEF\xBB\xBF")) return 3;
  if ((charset == "UTF-16LE" && b.starts_with("\xFF\xFE")) || (charset == "UTF-16BE" && b.starts_with("\xFE\xFF")))
    return 2;
  return 0;
}

// Decodes with iconv, one U+FFFD for each byte it cannot take; a cut
// sequence at the end gives one U+FFFD.
std::string Convert(std::string_view charset, std::string_view in) {
  iconv_t cd = iconv_open("UTF-8", std::string(charset).c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return base::ToValidUTF8(in);
  const base::ScopeExit closer([cd] { iconv_close(cd); });
  std::string out;
  out.reserve(in.size() + in.size() / 2);
  char buffer[16384];
  char* src = const_cast<char*>(in.data());
  size_t left = in.size();
  while (left > 0) {
    char* dst = buffer;
    size_t room = sizeof buffer;
    size_t r = iconv(cd, &src, &left, &dst, &room);
    out.append(buffer, static_cast<size_t>(dst - buffer));
    if (r != static_cast<size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    out.append(kReplacement);
    if (errno == EINVAL) break;  // cut at the end
    ++src;                       // EILSEQ: skip the byte that did not decode
    --left;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  return out;
}

std::string WithoutSoftHyphens(std::string s) {
  size_t w = 0;
  for (size_t r = 0; r < s.size();) {
    if (std::string_view(s).substr(r, 2) == kSoftHyphen) {
      r += 2;
      continue;
    }
    s[w++] = s[r++];
  }
  s.resize(w);
  return s;
}

}  // namespace

std::string DetectCharset(std::string_view bytes) {
  if (auto bom = BomCharset(bytes); !bom.empty()) return std::string(bom);
  std::unique_ptr<uchardet, DetectorDeleter> detector(uchardet_new());
  if (uchardet_handle_data(detector.get(), bytes.data(), bytes.size()) != 0) return "UTF-8";
  uchardet_data_end(detector.get());
  std::string name = uchardet_get_charset(detector.get());
  // Nothing told (empty) or plain ASCII: UTF-8 reads both.
  if (name.empty() || name == "ASCII") return "UTF-8";
  return name;
}

DecodedPage DecodePage(std::string_view bytes) {
  DecodedPage page;
  page.Charset = DetectCharset(bytes);
  std::string_view body = bytes.substr(BomLength(page.Charset, bytes));
  std::string text = page.Charset == "UTF-8" ? base::ToValidUTF8(body) : Convert(page.Charset, body);
  // A BOM of its own inside what was detected as another set.
  if (std::string_view(text).starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  page.Text = WithoutSoftHyphens(base::ToNFC(text));
  return page;
}

}  // namespace quorl::plugins::tools_media_importer::backend::internal::adapter::webpage
