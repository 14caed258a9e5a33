/*
 * Checks that page bytes come out of DecodePage as the right UTF-8 text. The parameterized suite
 * turns known Russian and Japanese text into another character set with iconv, wraps it in a page
 * that declares UTF-8, and looks for the same text in the result. The plain tests write their
 * bytes out by hand to cover the byte order mark, composition, soft hyphens, undecodable bytes and
 * empty input.
 */
#include "tools-media-importer/backend/internal/adapter/webpage/decode.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

namespace quorl::plugins::tools_media_importer::backend::internal::adapter::webpage {
namespace {

// UTF-8 text in another character set, as the iconv program would make it.
std::string Encode(const std::string& text, const char* charset) {
  iconv_t cd = iconv_open(charset, "UTF-8");
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << charset;
  // Four bytes out for each byte in leaves ample room: an ASCII letter takes two in UTF-16, and
  // the byte order mark adds two more for the whole text.
  std::string out(text.size() * 4, '\0');
  char* src = const_cast<char*>(text.data());
  size_t left = text.size();
  char* dst = out.data();
  size_t room = out.size();
  EXPECT_NE(iconv(cd, &src, &left, &dst, &room), static_cast<size_t>(-1));
  iconv_close(cd);
  // iconv lowers room by what it writes, so size minus room is the encoded length.
  out.resize(out.size() - room);
  return out;
}

// Detection is statistical, so both samples are several sentences long; a few words could be taken
// for another set.
const std::string kRussian =
    "Привет! Это небольшая страница на русском языке. Мы проверяем, что кодировка определяется по самим "
    "байтам, а не по тому, что объявил сервер. Здесь достаточно слов, чтобы статистика была надёжной: "
    "мама мыла раму, папа читал газету, дети играли во дворе до самого вечера.";
const std::string kJapanese =
    "こんにちは。これは日本語のページです。文字コードはバイトそのものから判定されます。"
    "サーバーが宣言した文字コードは使いません。十分な長さの文章があれば、統計的な判定は信頼できます。";

struct LegacyCase {
  const char* charset;
  const std::string* text;
};

// gtest finds this by argument-dependent lookup and prints the set's name for a parameter, not the
// struct's raw bytes.
void PrintTo(const LegacyCase& c, std::ostream* os) { *os << c.charset; }

class LegacyCharset : public ::testing::TestWithParam<LegacyCase> {};

TEST_P(LegacyCharset, DecodesByTheBytesThemselvesWhateverThePageDeclares) {
  // The page claims UTF-8; the bytes are not (UTF-16 comes with its byte order mark).
  std::string page = "<html><head><meta charset=\"utf-8\"></head><body><p>" + *GetParam().text + "</p></body></html>";
  DecodedPage got = DecodePage(Encode(page, GetParam().charset));
  // Only the text is compared; the detected name is printed to explain a failure.
  EXPECT_NE(got.Text.find(*GetParam().text), std::string::npos) << got.Charset << ": " << got.Text;
}

INSTANTIATE_TEST_SUITE_P(Sets, LegacyCharset,
                         ::testing::Values(LegacyCase{"WINDOWS-1251", &kRussian}, LegacyCase{"KOI8-R", &kRussian},
                                         LegacyCase{"SHIFT_JIS", &kJapanese}, LegacyCase{"UTF-16", &kJapanese}),
                         [](const auto& info) {
                           std::string name = info.param.charset;
                           // Hyphens are not allowed in test names: "WINDOWS-1251" becomes
                           // "WINDOWS1251".
                           std::erase_if(name, [](char c) { return c == '-' || c == '_'; });
                           return name;
                         });

TEST(DecodePage, StripsTheByteOrderMarkComposesAndDropsSoftHyphens) {
  // "e" + combining acute composes to "é"; U+00AD goes.
  DecodedPage got = DecodePage("\xEF\xBB\xBF<p>cafe\xCC\x81 hy\xC2\xADphen</p>");
  EXPECT_EQ(got.Charset, "UTF-8");
  EXPECT_EQ(got.Text, "<p>caf\xC3\xA9 hyphen</p>");
}

TEST(DecodePage, EachUndecodableByteBecomesTheReplacementCharacter) {
  std::string bytes = kRussian;
  // They go at the end because FF FE at the start would be read as the UTF-16LE mark. The long
  // valid text before them keeps the detection at UTF-8.
  bytes += "\xFF\xFE\xFD end";  // bytes no UTF-8 sequence starts with
  DecodedPage got = DecodePage(bytes);
  EXPECT_EQ(got.Charset, "UTF-8");
  EXPECT_EQ(got.Text, kRussian + "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD end");
}

TEST(DecodePage, PlainAsciiAndNothingAtAllReadAsUtf8) {
  EXPECT_EQ(DecodePage("<p>plain</p>").Text, "<p>plain</p>");
  // With no bytes there is nothing to detect, and DetectCharset falls back to UTF-8.
  EXPECT_EQ(DecodePage("").Text, "");
}

}  // namespace
}  // namespace quorl::plugins::tools_media_importer::backend::internal::adapter::webpage
