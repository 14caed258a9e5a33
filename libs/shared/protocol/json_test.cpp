// The standard JSON mapping of proto3 as the protocol's peers use it.
#include "shared/protocol/json.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <google/protobuf/struct.pb.h>

#include "base/json.h"
#include "base/testing/deep_json.h"

#include "quorl/v1/file.pb.h"
#include "quorl/v1/manifest.pb.h"
#include "quorl/v1/provider.pb.h"
#include "quorl/v1/search.pb.h"
#include "quorl/v1/shared.pb.h"
#include "quorl/v1/theme.pb.h"
#include "quorl/v1/tools.pb.h"

namespace quorl::shared::protocol {
namespace {

using ::quorl::v1::FileKind;
using ::quorl::v1::FileStat;
using ::quorl::v1::ManifestConnectionField;
using ::quorl::v1::ManifestSlotEntry;
using ::quorl::v1::ProviderServiceCallResponse;
using ::quorl::v1::SearchTextRequest;
using ::quorl::v1::WriteAppearanceRequest;

// One row of the encoding table. The message comes from a factory returning the base type, so rows
// for different message types can share one array and each message is built only when its row
// runs.
struct OutCase {
  const char* name;
  std::function<std::unique_ptr<google::protobuf::Message>()> make;
  const char* json;
};

// Compares ToJson's text character for character. No row is expected to print more than one
// top-level member, so the order in which members are printed cannot matter.
TEST(JsonTest, Encoding) {
  const OutCase cases[] = {
      {"enum by name", [] {
         auto m = std::make_unique<SearchTextRequest>();
         m->set_mode(::quorl::v1::SEARCH_MODE_HYBRID);
         return m;
       }, R"({"mode":"SEARCH_MODE_HYBRID"})"},
      {"own JSON name", [] {
         auto m = std::make_unique<ManifestConnectionField>();
         m->set_is_required(true);
         return m;
       }, R"({"required":true})"},
      {"64-bit integers as strings, zero left out", [] {
         auto m = std::make_unique<FileStat>();
         m->set_size(1024);
         // This field has no presence of its own, so setting it to zero is the same as not setting
         // it, and nothing of it appears in the text. The optional fields in later rows behave
         // differently.
         m->set_version(0);
         return m;
       }, R"({"size":"1024"})"},
      {"lower camel case", [] {
         auto m = std::make_unique<SearchTextRequest>();
         m->set_search_id("s1");
         return m;
       }, R"({"searchId":"s1"})"},
      {"empty bytes of a oneof is a value", [] {
         auto m = std::make_unique<ProviderServiceCallResponse>();
         // Assigning a oneof member selects it whatever its value. The empty string therefore
         // differs from an unset oneof and has to be printed.
         m->set_done("");
         return m;
       }, R"({"done":""})"},
      {"an empty struct is a value", [] {
         auto m = std::make_unique<FileKind>();
         // Asking for the mutable submessage is enough to create it. No entry is added, yet the
         // field now counts as present and prints as an empty object.
         m->mutable_properties();
         return m;
       }, R"({"properties":{}})"},
      {"optional zero is a value", [] {
         auto m = std::make_unique<WriteAppearanceRequest>();
         m->set_interface_scale(0);
         return m;
       }, R"({"interfaceScale":0})"},
      {"optional int32 zero is a value", [] {
         auto m = std::make_unique<ManifestSlotEntry>();
         m->set_order(0);
         return m;
       }, R"({"order":0})"},
      {"an unnamed enum number stays a number", [] {
         auto m = std::make_unique<SearchTextRequest>();
         // Enums in proto3 are open: a number without a declared name is kept in the message and
         // printed as it is. The row holds only as long as the schema gives 9 no name.
         m->set_mode(static_cast<::quorl::v1::SearchMode>(9));
         return m;
       }, R"({"mode":9})"},
      {"bytes in base64", [] {
         auto m = std::make_unique<::quorl::v1::CallToolRequest>();
         // The two bytes 7B 7D split into the six-bit groups 30, 55 and 52 (the last padded with
         // zero bits), which base64 writes as "e30" plus one "=" of padding.
         m->set_arguments("{}");
         return m;
       }, R"({"arguments":"e30="})"},
  };
  for (const auto& c : cases) {
    auto json = ToJson(*c.make());
    ASSERT_TRUE(json) << c.name << ": " << json.error().Message();
    EXPECT_EQ(*json, c.json) << c.name;
  }
}

// One row of the decoding table. The type factory makes the empty message to read into, because
// FromJson fills a message whose concrete type the caller has already chosen.
struct InCase {
  const char* name;
  const char* json;
  std::function<std::unique_ptr<google::protobuf::Message>()> want;  // null: must fail
  std::function<std::unique_ptr<google::protobuf::Message>()> type;
};

TEST(JsonTest, Decoding) {
  // Shared by the rows that spell one request in different ways. SEARCH_MODE_HYBRID is number 4,
  // so the name and the number have to give the same message.
  auto hybrid = [] {
    auto m = std::make_unique<SearchTextRequest>();
    m->set_mode(::quorl::v1::SEARCH_MODE_HYBRID);
    m->set_query("q");
    return m;
  };
  auto search = [] { return std::make_unique<SearchTextRequest>(); };
  auto field = [] { return std::make_unique<ManifestConnectionField>(); };
  auto slot = [] { return std::make_unique<ManifestSlotEntry>(); };
  auto stat = [] { return std::make_unique<FileStat>(); };
  const InCase cases[] = {
      {"enum by name", R"({"query":"q","mode":"SEARCH_MODE_HYBRID"})", hybrid, search},
      {"enum by number", R"({"query":"q","mode":4})", hybrid, search},
      {"unknown fields are ignored", R"({"query":"q","mode":4,"nope":[1,2],"deep":{"x":1}})", hybrid, search},
      {"proto field names are read too", R"({"query":"q","mode":4,"search_id":""})", hybrid, search},
      {"own JSON name", R"({"required":true})", [] {
         auto m = std::make_unique<ManifestConnectionField>();
         m->set_is_required(true);
         return m;
       }, field},
      {"int64 from a string and a number", R"({"size":"1024","mtime":7})", [] {
         auto m = std::make_unique<FileStat>();
         m->set_size(1024);
         m->set_mtime(7);
         return m;
       }, stat},
      {"two members of one oneof", R"({"command":"a","view":"b"})", nullptr, slot},
      {"a number written as a string (the mapping accepts it)", R"({"order":"3"})", [] {
         auto m = std::make_unique<ManifestSlotEntry>();
         m->set_order(3);
         return m;
       }, slot},
      {"not JSON", R"({"query":)", nullptr, search},
  };
  for (const auto& c : cases) {
    auto got = c.type();
    auto read = FromJson(c.json, *got);
    // A row whose want was initialised from nullptr holds an empty std::function, which tests
    // false. Only the refusal is checked then, since the message's content is unspecified after a
    // failure.
    if (!c.want) {
      EXPECT_FALSE(read) << c.name;
      continue;
    }
    ASSERT_TRUE(read) << c.name << ": " << read.error().Message();
    // The base type offers no equality operator, so the wire bytes are compared. That is
    // dependable here because no expected message holds a map, whose entries may be serialised in
    // varying order.
    EXPECT_EQ(got->SerializeAsString(), c.want()->SerializeAsString()) << c.name << ": " << got->DebugString();
  }
}

// Passes kRefuse and looks only at success or failure. The int32 limit is probed one past its
// maximum: 2147483647 would fit, 2147483648 does not. Quoting a number stays legal in strict mode,
// while the reverse, a bare number for a string field, does not.
TEST(JsonTest, StrictDecodingRefusesUnknownFieldsAndWhatTheMappingRefuses) {
  struct Case {
    const char* name;
    const char* json;
    bool ok;
  };
  const Case cases[] = {
      {"known fields", R"({"slot":"s","command":"c","order":2,"values":{"k":"v"}})", true},
      {"an unknown field", R"({"slot":"s","colour":"red"})", false},
      {"an unknown field in a map value's message", R"({"slot":"s","values":{"k":"v"},"x":null})", false},
      {"two members of one oneof", R"({"command":"a","view":"b"})", false},
      {"a fraction in an int32", R"({"order":1.5})", false},
      {"an int32 beyond its range", R"({"order":2147483648})", false},
      {"a string for an int32 holding a number", R"({"order":"3"})", true},
      {"a number for a string", R"({"slot":3})", false},
      {"a top value that is no object", R"(["slot"])", false},
  };
  for (const auto& c : cases) {
    ManifestSlotEntry got;
    auto read = FromJson(c.json, got, UnknownFields::kRefuse);
    EXPECT_EQ(static_cast<bool>(read), c.ok) << c.name << ": " << (read ? got.DebugString() : read.error().Message());
  }
  // The text of the unknown-field row again, now with the default argument: the refusal above came
  // from the mode and not from the text.
  ManifestSlotEntry lenient;
  EXPECT_TRUE(FromJson(R"({"slot":"s","colour":"red"})", lenient));
}

// The library decodes the JSON and fills the maps; this program's inline code
// reads them. Both must lay a map field out alike (under the thread sanitizer
// protobuf's header adds members the distribution's library lacks, which
// cmake/tsan_protobuf.h takes away): the library's size of a message is ours.
TEST(JsonTest, MapsTheLibraryFillsReadBackHere) {
  google::protobuf::Struct object;
  // An empty message owns no heap memory, so the size that reflection reports should be that of
  // the bare object as this translation unit sees it.
  EXPECT_EQ(object.GetReflection()->SpaceUsedLong(object), sizeof(object));
  ::quorl::v1::ManifestKeybinding key;
  EXPECT_EQ(key.GetReflection()->SpaceUsedLong(key), sizeof(key));

  ASSERT_TRUE(FromJson(R"({"b":true,"a":"x","c":{"d":[1]}})", object));
  std::vector<std::string> names;
  for (const auto& [name, value] : object.fields()) names.push_back(name);
  // Map iteration order is unspecified, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(object.fields().at("a").string_value(), "x");
  EXPECT_EQ(object.fields().at("c").struct_value().fields().at("d").list_value().values_size(), 1);

  ASSERT_TRUE(FromJson(R"({"key":"mod+k","values":{"to":"top","by":"2"}})", key));
  EXPECT_EQ(key.values().size(), 2u);
  EXPECT_EQ(key.values().at("to"), "top");
  (*key.mutable_values())["by"] = "3";
  // The entry "by" was changed from "2" to "3" by inline code in this program. Encoding and
  // decoding it again shows that the library also reads what is written here, the opposite
  // direction to the checks above.
  const auto text = ToJson(key);
  ASSERT_TRUE(text);
  ::quorl::v1::ManifestKeybinding back;
  ASSERT_TRUE(FromJson(*text, back));
  EXPECT_EQ(back.values().size(), 2u);
  EXPECT_EQ(back.values().at("by"), "3");
}

// A getter returns 0 both for an order set to zero and for one never set; only has_order tells
// them apart. The zero must be printed for the difference to survive.
TEST(JsonTest, PresenceSurvivesARoundTrip) {
  ManifestSlotEntry entry;
  entry.set_order(0);
  auto json = ToJson(entry);
  ASSERT_TRUE(json);
  ManifestSlotEntry back;
  ASSERT_TRUE(FromJson(*json, back));
  EXPECT_TRUE(back.has_order());
  ManifestSlotEntry none;
  ASSERT_TRUE(FromJson("{}", none));
  EXPECT_FALSE(none.has_order());
}

// A struct's value nesting depth arrays or objects (each the member "a" of
// the next) around 1: the text is two levels deeper.
std::string NestedProperties(bool arrays, int depth) {
  // With arrays and depth 1 this gives {"properties":{"a":[1]}}. The prefix is 19 characters long,
  // so the first nested bracket stands at offset 19, on which the offset check below relies.
  return R"({"properties":{"a":)" + base::testing::NestedJson(arrays, static_cast<size_t>(depth)) + "}}";
}

// Protobuf's reader takes time with the square of the nesting (minutes for
// 10^5 levels): deep text is refused before it, at the bracket past the limit.
TEST(JsonTest, DecodingRefusesDeepNestingQuickly) {
  for (const bool arrays : {true, false}) {
    // Both depths must fail at the same offset, as the scan stops at the limit and never sees how
    // much text follows.
    for (const int depth : {100'000, 1'000'000}) {
      ::quorl::v1::FileKind got;
      auto read = FromJson(NestedProperties(arrays, depth), got);
      ASSERT_FALSE(read) << depth;
      const auto* syntax = base::As<base::JsonSyntaxError>(read.error());
      ASSERT_NE(syntax, nullptr) << read.error().Message();
      EXPECT_EQ(syntax->What, "nests deeper than 256 levels");
      // The two outer objects use up 2 of the 256 levels, so 254 nested brackets fit and the next
      // one is refused. An array level adds 1 character and an object level 5, for {"a":, which
      // gives offset 19 + 254 = 273 for arrays and 19 + 1270 = 1289 for objects.
      EXPECT_EQ(syntax->Offset, 19 + static_cast<size_t>(base::kMaxJsonDepth - 2) * (arrays ? 1 : 5));
      // With a start position of 0, rfind can match only at the beginning, so this is a prefix
      // test.
      EXPECT_EQ(read.error().Message().rfind("decode quorl.v1.FileKind from JSON: invalid JSON at offset ", 0), 0u)
          << read.error().Message();
    }
    // What protobuf takes itself still decodes.
    ::quorl::v1::FileKind got;
    auto read = FromJson(NestedProperties(arrays, 20), got);
    ASSERT_TRUE(read) << read.error().Message();
    EXPECT_EQ(got.properties().fields().at("a").kind_case(),
              arrays ? google::protobuf::Value::kListValue : google::protobuf::Value::kStructValue);
  }
}

// Only standard JSON reaches protobuf, whose reader takes more.
TEST(JsonTest, DecodingRefusesWhatNoPeerWrites) {
  for (const char* lax : {R"({slot: "s"})", R"({'slot': 's'})", R"({"slot": "s",})", R"({"values": {"k": "v",}})"}) {
    ManifestSlotEntry got;
    auto read = FromJson(lax, got);
    ASSERT_FALSE(read) << lax;
    // The error type shows who refused the text. FromJson wraps the scanner's error, so it can be
    // found again, but carries protobuf's own failures over as plain text.
    EXPECT_NE(base::As<base::JsonSyntaxError>(read.error()), nullptr) << read.error().Message();
  }
}

}  // namespace
}  // namespace quorl::shared::protocol
