/*
 * Checks the field functions, mostly against one shared declaration that each test builds anew and
 * may alter. Whole error messages are compared by way of ErrorText, so a change of wording in the
 * code under test shows up here. Two tables drive the value and address checks, one row per input,
 * and name the failing row. The other tests call single functions at the points where their rules
 * part: length limits, letter case, missing values and fixed values.
 */
#include "core/kernel/domain/connection/fields.h"

#include <gtest/gtest.h>

#include "base/hash.h"

namespace quorl::core::kernel::domain::connection {
namespace {

using nlohmann::json;

ConnectionField Field(std::string key, std::string type) {
  ConnectionField f;
  f.Key = std::move(key);
  f.Type = std::move(type);
  return f;
}

// The base URL has to stay first, since two tests set a fixed address through Fields[0] and would
// otherwise change another field.
ConnectionType OpenAIType() {
  ConnectionType t;
  t.ID = "openai";
  t.Title = "Local model";
  auto url = Field("baseUrl", "string");
  url.Title = "Base URL";
  url.IsAddress = true;
  url.IsRequired = true;
  auto key = Field("apiKey", "secret");
  key.IsRequired = true;
  auto org = Field("org", "secret");
  auto temp = Field("temperature", "number");
  // No minimum here, so the grid counts from 0 and the allowed values are 0, 0.1, 0.2 and on,
  // negative ones included.
  temp.Step = 0.1;
  auto top = Field("topK", "number");
  top.Min = 1;
  top.Max = 100;
  auto mode = Field("mode", "enum");
  mode.Options = {{.Value = "fast"}, {.Value = "slow"}};
  auto fixed = Field("api", "string");
  fixed.FixedValue = "v1";
  fixed.IsRequired = true;
  auto stream = Field("stream", "boolean");
  auto parallel = Field("parallelRequests", "number");
  // The default is JSON text, here "4", and differs from the stored values in the parallel-request
  // test, so the source of a result is visible.
  parallel.Default = json(4).dump();
  t.Fields = {url, key, org, temp, top, mode, fixed, stream, parallel};
  return t;
}

// Folds success and failure into one text, so a single comparison covers both and an unexpected
// error prints its message.
std::string ErrorText(const base::Result<void>& r) { return r ? "" : r.error().Message(); }
template <typename T>
std::string ErrorText(const base::Result<T>& r) {
  return r ? "" : r.error().Message();
}

TEST(FieldsTest, NormalizesEachKind) {
  const auto type = OpenAIType();
  // Rows worth care: 0.30000000000000004 is not exactly three steps of 0.1 but lies within the
  // tolerance, while 0.35 is half a step off. " x " keeps its blanks, and "Fast" fails since
  // options match by letter case.
  const struct {
    const char* key;
    json value;
    std::optional<json> want;  // none: left out
    const char* error;         // "" when accepted
  } cases[] = {
      {"baseUrl", json(nullptr), std::nullopt, ""},
      {"baseUrl", json(""), std::nullopt, ""},
      {"baseUrl", json(" x "), json(" x "), ""},
      {"baseUrl", json(5), std::nullopt, "invalid connection field: \"baseUrl\" is a text"},
      {"mode", json(""), std::nullopt, ""},
      {"mode", json("fast"), json("fast"), ""},
      {"mode", json("Fast"), std::nullopt, "invalid connection field: \"Fast\" is not an option of \"mode\""},
      {"mode", json(1), std::nullopt, "invalid connection field: \"mode\" is one of its options"},
      {"temperature", json("5"), std::nullopt, "invalid connection field: \"temperature\" is a number"},
      {"temperature", json(0.30000000000000004), json(0.30000000000000004), ""},
      {"temperature", json(0.35), std::nullopt, "invalid connection field: \"temperature\" is not a multiple of 0.1"},
      {"topK", json(5), json(5.0), ""},
      {"topK", json(0.5), std::nullopt, "invalid connection field: \"topK\" is below 1"},
      {"topK", json(101), std::nullopt, "invalid connection field: \"topK\" is above 100"},
      {"stream", json(true), json(true), ""},
      {"stream", json("true"), std::nullopt, "invalid connection field: \"stream\" is true or false"},
      {"apiKey", json("k"), std::nullopt, "invalid connection field: \"apiKey\" is a secret and is sent as a secret"},
      {"api", json("v2"), std::nullopt, "invalid connection field: \"api\" has a fixed value"},
      {"nope", json("x"), std::nullopt, "invalid connection field: the type has no field \"nope\""},
  };
  for (const auto& c : cases) {
    const auto got = NormalizeFields(Fields{{c.key, c.value}}, type);
    EXPECT_EQ(ErrorText(got), c.error) << c.key << " " << c.value;
    if (!got) {
      EXPECT_TRUE(base::Is(got.error(), ErrInvalidField()));
      continue;
    }
    if (c.want) {
      ASSERT_TRUE(got->contains(c.key)) << c.key << " " << c.value;
      EXPECT_EQ(got->at(c.key), *c.want);
      // JSON equality takes 5 and 5.0 as equal, so the type is compared as well: the whole number
      // given for topK has to come back as a float.
      EXPECT_EQ(got->at(c.key).type(), c.want->type()) << c.key;
    } else {
      EXPECT_FALSE(got->contains(c.key)) << c.key << " " << c.value;
    }
  }
}

TEST(FieldsTest, UnsupportedKindAndNonFiniteNumbers) {
  // Passed straight to NormalizeValue, as the shared declaration has no such kind. The kind itself
  // is refused, so another non-null value would give the same error.
  ConnectionField odd = Field("x", "colour");
  EXPECT_EQ(ErrorText(NormalizeValue(json("red"), odd)),
            "invalid connection field: \"x\" has the type \"colour\", which a connection does not support");
  ConnectionField num = Field("n", "number");
  EXPECT_EQ(ErrorText(NormalizeNumber(json(std::nan("")), num)), "invalid connection field: \"n\" is a finite number");
}

TEST(FieldsTest, SecretKeysAndRequiredFields) {
  const auto type = OpenAIType();
  // An empty secret is fine for the key check, yet the same empty apiKey is missing for
  // CheckRequiredFields below.
  EXPECT_EQ(ErrorText(CheckSecretKeys({{"apiKey", ""}, {"org", "o"}}, type)), "");
  EXPECT_EQ(ErrorText(CheckSecretKeys({{"baseUrl", "x"}}, type)),
            "invalid connection field: the type has no secret field \"baseUrl\"");

  const Fields with_url{{"baseUrl", "https://x"}};
  EXPECT_EQ(ErrorText(CheckRequiredFields({}, {{"apiKey", "k"}}, type)),
            "invalid connection field: \"Base URL\" is required");
  EXPECT_EQ(ErrorText(CheckRequiredFields(with_url, {{"apiKey", ""}}, type)),
            "invalid connection field: \"apiKey\" is required");
  // The fixed "api" field is required but never missing.
  EXPECT_EQ(ErrorText(CheckRequiredFields(with_url, {{"apiKey", "k"}}, type)), "");
}

TEST(FieldsTest, Names) {
  const std::string sixty_four(64, 'n');
  EXPECT_EQ(NormalizeName("  " + sixty_four + "\t").value(), sixty_four);
  EXPECT_EQ(ErrorText(NormalizeName(sixty_four + "n")), "invalid connection field: the name is over 64 characters");
  EXPECT_EQ(NormalizeName(std::string(64, 'e') + "é").error().Message(),
            "invalid connection field: the name is over 64 characters");
  EXPECT_EQ(NormalizeName(std::string(63, 'e') + "é").value().size(), 65u);  // 64 characters, 65 bytes
  EXPECT_EQ(NormalizeName("   ").value(), "");

  // The first entry takes the plain title in another letter case and the second takes "2", which
  // leaves "Local model 3". "Other" has no ID and so blocks nothing.
  const std::vector<Connection> listed = {{.ID = "c00000001", .Name = "local model"},
                                          {.ID = "c00000002", .Name = "Local Model 2"},
                                          {.ID = "", .Name = "Other"}};
  EXPECT_EQ(MakeName(listed, "Local model"), "Local model 3");
  EXPECT_EQ(MakeName(listed, "Other"), "Other");
  EXPECT_EQ(MakeName({}, "Local model"), "Local model");
  // The first 58 characters are 57 letters and the space; trimming the cut text leaves 57.
  const std::string title = std::string(57, 'a') + " " + std::string(12, 'b');
  EXPECT_EQ(MakeName({}, title), std::string(57, 'a'));
}

TEST(FieldsTest, ChecksAddresses) {
  // Several rows spell one address in other ways. Its bytes are 169, 254, 169 and 254: A9 and FE
  // in hex, the last two joined as 169 * 256 + 254 = 43518, or all four as the number 2852039166.
  // Each has to be refused like the dotted form, and the error quotes the host as written, in
  // lower case, not converted.
  const struct {
    const char* address;
    bool key;
    const char* error;  // after "invalid connection field: "; "" when accepted
  } cases[] = {
      {"HTTPS://Example.COM./v1", true, ""},
      {"http://127.0.0.1:8080/v1", true, ""},
      {"http://[::ffff:127.0.0.1]:8080", true, ""},
      {"http://[::1]/", true, ""},
      {"http://localhost:11434", true, ""},
      {"http://models.localhost", true, ""},
      {"http://192.168.1.5", true, "a key is sent over http only to this computer; use https"},
      {"http://192.168.1.5", false, ""},
      {"http://example.com", true, "a key is sent over http only to this computer; use https"},
      {"https://192.168.1.5", true, ""},
      {"https://169.254.169.254/latest", false, "the address names a host that is not allowed: 169.254.169.254"},
      {"https://169.254.10.1", false, "the address names a host that is not allowed: 169.254.10.1"},
      {"https://0.0.0.0", false, "the address names a host that is not allowed: 0.0.0.0"},
      {"https://[ff02::1]", false, "the address names a host that is not allowed: ff02::1"},
      {"https://[fe80::1%25eth0]", false, "the address names a host that is not allowed: fe80::1%25eth0"},
      {"https://[fd00:ec2::254]", false, "the address names a host that is not allowed: fd00:ec2::254"},
      {"https://metadata.google.internal./", false,
       "the address names a host that is not allowed: metadata.google.internal"},
      {"https://2852039166/", false, "the address names a host that is not allowed: 2852039166"},
      {"https://0xA9.0xFE.0xA9.0xFE", false, "the address names a host that is not allowed: 0xa9.0xfe.0xa9.0xfe"},
      {"https://169.254.43518", false, "the address names a host that is not allowed: 169.254.43518"},
      {"http://2130706433:8080", true, ""},  // 127.0.0.1 to the resolver
      {"https://user@example.com", false, "the address must not hold a user name or a password"},
      {"https://user:pw@example.com", false, "the address must not hold a user name or a password"},
      {"ftp://example.com", false, "the address must start with http:// or https://"},
      {"localhost:8080", false, "the address must start with http:// or https://"},
      {"https://", false, "the address has no host"},
      {"https://exa mple.com", false, "the address is not a URL"},
  };
  for (const auto& c : cases) {
    const auto got = CheckAddress(c.address, c.key);
    const std::string want = *c.error == '\0' ? "" : std::string("invalid connection field: ") + c.error;
    EXPECT_EQ(ErrorText(got), want) << c.address << " key=" << c.key;
  }
}

TEST(FieldsTest, ChecksOnlyTheFirstUnfixedAddressField) {
  auto type = OpenAIType();
  EXPECT_EQ(ErrorText(CheckFieldsAddress({{"baseUrl", "http://example.com"}}, true, type)),
            "invalid connection field: a key is sent over http only to this computer; use https");
  EXPECT_EQ(ErrorText(CheckFieldsAddress({}, true, type)), "");
  // With its only address field fixed, the type leaves nothing to check, so the http address that
  // failed above passes with a key.
  type.Fields[0].FixedValue = "http://example.com";
  EXPECT_EQ(ErrorText(CheckFieldsAddress({{"baseUrl", "http://example.com"}}, true, type)), "");
}

TEST(FieldsTest, FormatsFieldsForProviders) {
  const auto type = OpenAIType();
  // Holds entries that must not come through: a value under the fixed "api", an undeclared key and
  // a secret. parallelRequests is absent, and its default of 4 is not filled in.
  const Fields stored{{"baseUrl", "https://x"}, {"api", "v9"},       {"temperature", 0.5}, {"topK", 3},
                      {"stream", false},        {"unknown", "kept"}, {"apiKey", "never"}};
  const std::map<std::string, std::string> want{
      {"baseUrl", "https://x"}, {"api", "v1"}, {"temperature", "0.5"}, {"topK", "3"}, {"stream", "false"}};
  EXPECT_EQ(FormatFields(stored, type), want);
  // Written out in full, since the fixed form has no exponent: a 1 and 21 zeros.
  EXPECT_EQ(FormatValue(json(1e21)), "1000000000000000000000");
  EXPECT_EQ(FormatValue(json(0.1)), "0.1");
  EXPECT_EQ(FormatValue(json(-7)), "-7");
}

TEST(FieldsTest, ParallelRequests) {
  const auto type = OpenAIType();
  EXPECT_EQ(GetParallelRequests({{"parallelRequests", 2}}, type), 2);
  // 2.5 is not whole, 0 is under 1 and "3" is text, so these three fall back to the default of 4.
  EXPECT_EQ(GetParallelRequests({{"parallelRequests", 2.5}}, type), 4);
  EXPECT_EQ(GetParallelRequests({{"parallelRequests", 0}}, type), 4);
  EXPECT_EQ(GetParallelRequests({{"parallelRequests", "3"}}, type), 4);
  // A stored value counts even when the type does not declare the field; with neither, the result
  // is 0.
  EXPECT_EQ(GetParallelRequests({{"parallelRequests", 2}}, ConnectionType{}), 2);
  EXPECT_EQ(GetParallelRequests({}, ConnectionType{}), 0);
}

TEST(FieldsTest, FingerprintsBindSecretsToTheEndpoint) {
  auto type = OpenAIType();
  EXPECT_EQ(ConnectionAddress({{"baseUrl", "https://a"}}, type), "https://a");
  EXPECT_EQ(ConnectionAddress({{"baseUrl", 5}}, type), "");
  type.Fields[0].FixedValue = "https://fixed";
  EXPECT_EQ(ConnectionAddress({{"baseUrl", "https://a"}}, type), "https://fixed");
  EXPECT_EQ(ConnectionAddress({}, ConnectionType{}), "");

  const std::string fp = GetFingerprint("p/openai", "https://a");
  // The length is 8 + 1 + 9 = 18 and has to be given, because the string would else end at the
  // zero byte.
  EXPECT_EQ(fp, base::Sha256Hex(std::string("p/openai\0https://a", 18)));
  EXPECT_EQ(GetFingerprint("p/t", ""), base::Sha256Hex(std::string("p/t\0", 4)));
  EXPECT_NE(fp, GetFingerprint("p/openai", "https://b"));

  // Cut at the first colon, so the second stays in the secret.
  EXPECT_EQ(ReadSecret(fp + ":a:b", fp), "a:b");
  EXPECT_EQ(ReadSecret(fp + ":", fp), "");
  // Without a colon there is no secret, unlike the line above, where one exists and is empty.
  EXPECT_FALSE(ReadSecret(fp, fp));
  std::string upper = fp;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The comparison is by byte, so the same digits in upper case do not match.
  EXPECT_FALSE(HasFingerprint(upper + ":k", fp));
  // With 63 digits the length differs, which is refused before a byte is compared.
  EXPECT_FALSE(HasFingerprint(fp.substr(1) + ":k", fp));
}

}  // namespace
}  // namespace quorl::core::kernel::domain::connection
