/*
 * Checks the address functions with tables of inputs and expected results, one loop per table.
 * Parse is tested for its normal form, its refusals and its stability when applied twice; the
 * video functions are tested on raw addresses, and once on the output of Parse.
 */
#include "tools-media-importer/backend/domain/address/address.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorl::plugins::tools_media_importer::backend::domain::address {
namespace {

struct ParseCase {
  std::string in;
  std::string want;  // empty: "not a web address"
};

TEST(Parse, NormalisesOrRefuses) {
  // The first row joins many rules: spaces trimmed, scheme and host lower-cased, port 443 dropped,
  // the utm_ key and the fragment removed, and the keys sorted. Later rows mostly take one rule
  // each, such as "%2f" staying as written or port 443 surviving under http.
  const std::vector<ParseCase> cases = {
      {" HTTPS://Example.COM:443/a?utm_source=x&b=2&a=1#f", "https://example.com/a?a=1&b=2"},
      {"http://example.com:80/", "http://example.com/"},
      {"http://example.com:443/", "http://example.com:443/"},
      {"https://example.com:8443/x", "https://example.com:8443/x"},
      {"https://user:pw@example.com/x", "https://example.com/x"},
      {"https://example.com/A%2fB/C", "https://example.com/A%2fB/C"},
      {"https://example.com", "https://example.com"},
      {"https://example.com/", "https://example.com/"},
      {"https://example.com?", "https://example.com?"},
      {"https://example.com/a?UTM_Medium=1&Si=2&FBCLID=3&gclid=4&mc_cid=5&mc_eid=6&ref_src=7&ref_url=8",
       "https://example.com/a"},
      {"https://example.com/a?utmx=1", "https://example.com/a?utmx=1"},
      {"https://example.com/a?b=2&a=1", "https://example.com/a?a=1&b=2"},
      {"https://example.com/a?a=2&b=1&a=1", "https://example.com/a?a=2&a=1&b=1"},
      {"https://example.com/a?q=a+b%21&x;y=1&bad=%zz", "https://example.com/a?q=a+b%21"},
      {"https://example.com/a?flag", "https://example.com/a?flag="},
      {"https://[::1]:443/a", "https://[::1]/a"},
      {"https://[::1]:8080/a", "https://[::1]:8080/a"},
      {"ftp://x", ""},
      {"example.com/a", ""},
      {"http:///a", ""},
      {"http://:80/a", ""},
      {"mailto:a@example.com", ""},
      {"", ""},
      {"https://exa mple.com/", ""},
      {"https://example.com/%zz", ""},
      {"https://example.com:12ab/", ""},
      {"https://example.com/\x01", ""},
  };
  for (const ParseCase& c : cases) {
    auto got = Parse(c.in);
    if (c.want.empty()) {
      // The streamed *got is evaluated only when the assertion fails, which is when a value
      // exists; got.error() further down relies on the same.
      ASSERT_FALSE(got.has_value()) << c.in << " → " << *got;
      EXPECT_EQ(got.error(), ErrNotAWebAddress()) << c.in;  // the sentinel itself, unwrapped
    } else {
      ASSERT_TRUE(got.has_value()) << c.in << ": " << got.error().Message();
      // In the second check "?" stands in for a refusal. It is no normalised address, so a result
      // that Parse would not take back shows up as a mismatch.
      EXPECT_EQ(*got, c.want) << c.in;
      // Normalising is idempotent: a link note's address finds itself.
      EXPECT_EQ(Parse(*got).value_or("?"), *got) << c.in;
    }
  }
}

TEST(Parse, TheRefusalReadsAsTheSentence) {
  // Pins the wording, so a change of the text has to be made here as well.
  EXPECT_EQ(ErrNotAWebAddress().Message(), "not a web address");
}

struct PlayerCase {
  std::string in;
  std::string id;  // empty: no player
};

constexpr char kEmbed[] = "https://www.youtube-nocookie.com/embed/";

TEST(IsVideoSite, TakesTheFiveHostsAsWrittenWithOneWWW) {
  // The port is ignored, and the name must match as a whole: "notyoutube.com" fails, as does a
  // video host that appears only in the path. An address without a scheme is false because
  // ParseRaw refuses it.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://youtu.be/x", true},
      {"https://www.youtube.com/watch?v=dQw4w9WgXcQ", true},
      {"http://m.youtube.com:8080/", true},
      {"https://music.youtube.com/", true},
      {"https://www.youtube-nocookie.com/embed/x", true},
      {"https://YouTube.com/", false},  // no case folding
      {"https://www.www.youtube.com/", false},
      {"https://gaming.youtube.com/", false},
      {"https://notyoutube.com/", false},
      {"https://example.com/youtube.com", false},
      {"youtube.com/watch", false},
      {"", false},
  };
  for (const auto& [address, want] : cases) EXPECT_EQ(IsVideoSite(address), want) << address;
}

TEST(GetPlayerURL, RecognisesVideoAddresses) {
  // The refused ids cover both rules of ReadVideoID: 10 or 12 characters fail by length, while
  // "dQw4w9.gXcQ" has 11 and fails by its dot. The escaped markup in the last "v" decodes to 9
  // characters, so it fails by length too.
  const std::vector<PlayerCase> cases = {
      // The forms a video address takes on the five hosts.
      {"https://www.youtube.com/watch?v=dQw4w9WgXcQ", "dQw4w9WgXcQ"},
      {"https://youtube.com/watch?v=dQw4w9WgXcQ&t=10", "dQw4w9WgXcQ"},
      {"https://m.youtube.com/watch?v=dQw4w9WgXcQ", "dQw4w9WgXcQ"},
      {"https://music.youtube.com/watch?v=dQw4w9WgXcQ", "dQw4w9WgXcQ"},
      {"https://youtu.be/dQw4w9WgXcQ", "dQw4w9WgXcQ"},
      {"https://youtu.be/dQw4w9WgXcQ/more", "dQw4w9WgXcQ"},
      {"https://www.youtube.com/embed/dQw4w9WgXcQ", "dQw4w9WgXcQ"},
      {"https://www.youtube.com/shorts/dQw4w9WgXcQ", "dQw4w9WgXcQ"},
      {"https://www.youtube.com/live/dQw4w9WgXcQ", "dQw4w9WgXcQ"},
      {"https://www.youtube.com/v/dQw4w9WgXcQ", "dQw4w9WgXcQ"},
      {"https://www.youtube-nocookie.com/embed/dQw4w9WgXcQ", "dQw4w9WgXcQ"},
      {"https://www.youtube.com:443/watch?v=a-b_c-d_e-f", "a-b_c-d_e-f"},
      {"https://www.youtube.com/w%61tch?v=dQw4w9WgXcQ", "dQw4w9WgXcQ"},  // the decoded path counts
      // No player.
      {"https://www.youtube.com/watch/?v=dQw4w9WgXcQ", ""},
      {"https://www.youtube.com/watch?v=dQw4w9WgXc", ""},
      {"https://www.youtube.com/watch?v=dQw4w9WgXcQQ", ""},
      {"https://youtu.be/dQw4w9.gXcQ", ""},
      {"https://youtu.be/dQw4w9WgX", ""},
      {"https://www.youtube.com/watch", ""},
      {"https://example.com/shorts/dQw4w9WgXcQ", ""},
      {"https://www.youtube.com.evil.example/watch?v=dQw4w9WgXcQ", ""},
      {"https://www.www.youtube.com/watch?v=dQw4w9WgXcQ", ""},
      {"https://www.youtube.com/watch?v=%22%3E%3Cscript", ""},
      {"not an address", ""},
  };
  for (const PlayerCase& c : cases) {
    // The expected address is built from the id alone, so each accepted form must lead to the same
    // player address.
    std::string want = c.id.empty() ? "" : kEmbed + c.id;
    EXPECT_EQ(GetPlayerURL(c.in), want) << c.in;
  }
}

// Joins the two steps: Parse drops the tracking key "si" but keeps "v", from which GetPlayerURL
// then reads the id.
TEST(GetPlayerURL, ComesFromTheNormalisedMusicAddress) {
  auto url = Parse("music.youtube.com/watch?v=dQw4w9WgXcQ");
  EXPECT_FALSE(url.has_value());  // no scheme: not a web address
  auto with_scheme = Parse("https://music.youtube.com/watch?v=dQw4w9WgXcQ&si=abc");
  ASSERT_TRUE(with_scheme.has_value());
  EXPECT_EQ(*with_scheme, "https://music.youtube.com/watch?v=dQw4w9WgXcQ");
  // The std::string is needed because two character arrays cannot be added; in the loop above,
  // c.id already is one.
  EXPECT_EQ(GetPlayerURL(*with_scheme), std::string(kEmbed) + "dQw4w9WgXcQ");
}

}  // namespace
}  // namespace quorl::plugins::tools_media_importer::backend::domain::address
