/*
 * Runs the manifest reader over fixture files, inline JSON and a temporary folder tree, and
 * compares the records, warnings and errors that come back. Decode is tested as the mapping alone,
 * so a manifest without an id passes there. ReadBytes goes on to validate the record and puts
 * "decode manifest: " before a decode error, Read adds the size bound on a stream, and ReadFile
 * and ReadFileIn add the rules for opening the file. Some fixtures are therefore used twice, once
 * to show that they decode and once to show that validation refuses them. Fixtures and the sweep
 * over the plugins are found through QUORL_SOURCE_DIR, so the source tree must be there at run
 * time.
 */
#include "plugin/catalog/manifestjson/reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "base/format.h"
#include "base/testing/deep_json.h"
#include "base/testing/temp_tree.h"
#include "platform/syserror.h"
#include "plugin/catalog/manifest/errors.h"

namespace quorl::plugin::catalog::manifestjson {
namespace {

using manifest::Manifest;

// Binary mode keeps the bytes as they are on disk, line ends included. A file that cannot be
// opened gives an empty string and a recorded failure but does not stop the test; without that
// check a missing fixture would look the same as an empty one, which is itself a case below.
std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(QUORL_SOURCE_DIR) + "/libs/plugin/catalog/manifestjson/testdata/manifests/" + name,
                   std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// What Decode gives for one fixture: either a manifest that check accepts,
// or an error. kAnyError stands for the mapping's own wording.
constexpr const char* kAnyError = "*";

struct Case {
  const char* file;
  const char* error;  // null: decodes
  // Compared as a whole list, so order and count matter. Only rows that decode use it; rows with
  // an error leave it empty.
  std::vector<std::string> warnings;
  // May be null, in which case the row tests nothing beyond its error or warnings. An ASSERT
  // inside the function returns from that function only, so the loop goes on to the next fixture.
  std::function<void(const Manifest&)> check;
};

TEST(DecodeTest, Fixtures) {
  // Rows with the exact text pin the reader's own messages. Rows with kAnyError only require a
  // refusal, so that a change of wording in the JSON mapping does not break them.
  const Case cases[] = {
      {"unknown_keys.json", nullptr,
       {R"(unknown key "b")", R"(unknown key "contributes.z")", R"(unknown key "d")"},
       [](const Manifest& m) { EXPECT_EQ(m.Contributes.Feature, "f"); }},
      {"slot_order_string.json",
       R"(invalid slot entry: the order of an entry must be a number, not a string: "3")", {}, nullptr},
      {"slot_order_string_trailing.json",
       R"(invalid slot entry: the order of an entry must be a number, not a string: "3")", {}, nullptr},
      {"trailing_brace.json", "unexpected data after the manifest", {}, nullptr},
      {"second_object.json", "unexpected data after the manifest", {}, nullptr},
      {"cut_off.json", kAnyError, {}, nullptr},
      {"empty.json", kAnyError, {}, nullptr},
      {"not_an_object.json", kAnyError, {}, nullptr},
      {"trailing_newline.json", nullptr, {}, [](const Manifest& m) { EXPECT_EQ(m.ID, "qx.quorl.tools.demo"); }},
      {"required_flags.json", nullptr,
       {R"(unknown key "contributes.commands[0].arguments[0].isRequired")",
        R"(unknown key "contributes.connectionTypes[0].fields[0].isRequired")"},
       [](const Manifest& m) {
         // at(0) comes before any plain [0] on the same list: on an empty list at throws, which
         // the test framework reports, where [0] would be undefined behaviour.
         ASSERT_EQ(m.Contributes.Commands.at(0).Arguments.size(), 2u);
         EXPECT_FALSE(m.Contributes.Commands[0].Arguments[0].IsRequired);
         EXPECT_TRUE(m.Contributes.Commands[0].Arguments[1].IsRequired);
         ASSERT_EQ(m.Contributes.ConnectionTypes.at(0).Fields.size(), 2u);
         EXPECT_FALSE(m.Contributes.ConnectionTypes[0].Fields[0].IsRequired);
         EXPECT_TRUE(m.Contributes.ConnectionTypes[0].Fields[1].IsRequired);
       }},
      {"snake_case.json", nullptr,
       {R"(unknown key "activation_events")", R"(unknown key "is_off_by_default")"},
       [](const Manifest& m) {
         // The snake_case spellings are reported as unknown and must not be read either, so both
         // fields keep the value they have when the key is absent.
         EXPECT_TRUE(m.ActivationEvents.empty());
         EXPECT_FALSE(m.IsOffByDefault);
       }},
      {"headings_fraction.json", R"(note type "card": headings must be a list of whole numbers)", {}, nullptr},
      {"headings_string.json", R"(note type "card": headings must be a list of whole numbers)", {}, nullptr},
      {"headings_whole.json", nullptr, {}, [](const Manifest& m) {
         const auto& types = m.Contributes.NoteTypes;
         ASSERT_EQ(types.size(), 3u);
         EXPECT_EQ(types[0].Headings, (std::vector<int64_t>{1, 2}));
         EXPECT_EQ(types[0].IDHeadingLevels, (std::vector<int64_t>{2, 3}));
         // A flag given as false is kept apart from one that is not given: this type has false,
         // types[2] has nothing.
         EXPECT_EQ(types[0].Chunks, std::optional<bool>(false));
         // An empty list of headings is a value of its own: it must come out as a present, empty
         // vector, not as the nullopt that types[2] has for no headings at all.
         EXPECT_EQ(types[1].Headings, std::optional<std::vector<int64_t>>(std::vector<int64_t>{}));
         EXPECT_EQ(types[2].Headings, std::nullopt);
         EXPECT_EQ(types[2].Chunks, std::nullopt);
       }},
      {"default_values.json", nullptr, {}, [](const Manifest& m) {
         ASSERT_EQ(m.Settings.size(), 3u);
         ASSERT_TRUE(m.Settings[0].Default);
         // Free values hold every number as a double, so a default of three comes back as the
         // float 3.0 and not as an integer.
         EXPECT_TRUE(manifest::DecodeDefault(m.Settings[0].Default)->is_number_float());
         EXPECT_EQ(manifest::DecodeDefault(m.Settings[0].Default)->get<double>(), 3.0);
         // A null inside the value is kept, while settings[2] shows a default that is absent
         // altogether. The key "Unknown" gives no warning, as keys within a default are the
         // plugin's own data.
         EXPECT_EQ(*manifest::DecodeDefault(m.Settings[1].Default),
                   nlohmann::json::parse(R"({"z": 1.0, "Unknown": [true, null, "x"]})"));
         EXPECT_EQ(m.Settings[2].Default, std::nullopt);
       }},
      {"command_and_view.json", kAnyError, {}, nullptr},
      {"services.json", nullptr, {}, [](const Manifest& m) { EXPECT_EQ(m.Services.size(), 5u); }},
      {"frontend_key.json", nullptr, {R"(unknown key "frontend.x")"},
       [](const Manifest& m) { EXPECT_TRUE(m.HasFrontend()); }},
      {"frontend_empty.json", nullptr, {}, [](const Manifest& m) { EXPECT_TRUE(m.HasFrontend()); }},
      {"frontend_services.json", nullptr, {}, [](const Manifest& m) {
         // Must be an ASSERT, since the next line dereferences Frontend.
         ASSERT_TRUE(m.HasFrontend());
         EXPECT_EQ(m.Frontend->window_services,
                   (std::vector<std::string>{"quorl.v1.NoteService/ReadNote", "quorl.v1.TextService"}));
       }},
      {"option_items.json", nullptr,
       {R"(unknown key "settings[0].options[1].colour")",
        R"(unknown key "settings[0].optionsBy.options.fast[1].colour")"},
       [](const Manifest& m) {
         const auto& s = m.Settings.at(0);
         // An item written as a plain string and one written as an object end up as the same type:
         // "fast" is an option whose only filled member is Value.
         EXPECT_EQ(s.Options, (manifest::SettingOptions{{.Value = "fast"}, {.Value = "slow", .Title = "Slow"}}));
         ASSERT_TRUE(s.OptionsBy);
         EXPECT_EQ(s.OptionsBy->Setting, "kind");
         EXPECT_EQ(s.OptionsBy->Options.at("fast"), (manifest::SettingOptions{{.Value = "a"}, {.Value = "b"}}));
       }},
      {"option_number.json", R"(setting "mode": options must be a list of values or of objects with a value)", {},
       nullptr},
      {"options_by_bad.json",
       R"(setting "mode": options under "fast": options must be a list of values or of objects with a value)", {},
       nullptr},
      {"slot_orders.json", nullptr, {}, [](const Manifest& m) {
         const auto& slots = m.Contributes.Slots;
         ASSERT_EQ(slots.size(), 4u);
         EXPECT_EQ(slots[0].Order, std::optional<int64_t>(3));
         EXPECT_EQ(slots[0].Command, "c");
         // An order of 0 is a real order and must not be taken for a missing one, which is nullopt
         // as in slots[2] and slots[3].
         EXPECT_EQ(slots[1].Order, std::optional<int64_t>(0));
         EXPECT_EQ(slots[1].View, "v");
         EXPECT_EQ(slots[2].Submenu, "m");
         EXPECT_EQ(slots[2].Order, std::nullopt);
         EXPECT_EQ(slots[3].Order, std::nullopt);
       }},
      {"duplicate_id.json", nullptr, {}, [](const Manifest& m) { EXPECT_EQ(m.ID, "qx.quorl.tools.demo"); }},
      {"no_protocol.json", nullptr, {}, [](const Manifest& m) {
         // The record keeps 0 for a missing protocol; the default of 1 is given by GetProtocol and
         // not written into the field.
         EXPECT_EQ(m.Protocol, 0);
         EXPECT_EQ(m.GetProtocol(), 1);
       }},
      {"no_id.json", nullptr, {}, [](const Manifest& m) { EXPECT_EQ(m.ID, ""); }},
      {"ranks.json", nullptr, {}, [](const Manifest& m) {
         EXPECT_EQ(m.Contributes.TabKinds.at(0).Rank, "default");
         EXPECT_EQ(m.Contributes.TabKinds.at(1).Rank, "alternate");
         // Only tab kinds get "default" for an empty rank. A reader's rank is copied as it stands,
         // so an empty one stays empty.
         EXPECT_EQ(m.Contributes.Readers.at(0).Rank, "");
       }},
      {"setting_and_type_bad.json",
       R"(setting "s": options must be a list of values or of objects with a value)", {}, nullptr},
      {"type_and_note_bad.json",
       R"(connection type "t": row field "f": options must be a list of values or of objects with a value)", {},
       nullptr},
      {"protocol_fraction.json", kAnyError, {}, nullptr},
      {"protocol_range.json", kAnyError, {}, nullptr},
      {"protocol_string.json", nullptr, {}, [](const Manifest& m) { EXPECT_EQ(m.Protocol, 1); }},
      {"wrong_kind_string_field.json", kAnyError, {}, nullptr},
      {"wrong_kind_bool.json", kAnyError, {}, nullptr},
      {"wrong_kind_message.json", kAnyError, {}, nullptr},
      {"wrong_kind_map.json", kAnyError, {}, nullptr},
      {"wrong_kind_map_value.json", kAnyError, {}, nullptr},
      {"wrong_kind_int.json", kAnyError, {}, nullptr},
      {"wrong_kind_list_item.json", kAnyError, {}, nullptr},
      {"wrong_kind_list_value.json", kAnyError, {}, nullptr},
      {"wrong_kind_headings.json", kAnyError, {}, nullptr},
      {"wrong_kind_optional_double.json", kAnyError, {}, nullptr},
      {"wrong_kind_contributes.json", kAnyError, {}, nullptr},
      {"number_forms.json", nullptr, {}, [](const Manifest& m) {
         EXPECT_EQ(m.Protocol, 1);
         EXPECT_EQ(m.Backend.IdleStopSeconds, 100);
         EXPECT_EQ(m.Settings.at(0).Min, std::optional<double>(1.5));
         EXPECT_EQ(m.Settings.at(0).Max, std::optional<double>(10));
       }},
      {"valid.json", nullptr, {},
       [](const Manifest& m) { EXPECT_EQ(manifest::Validate(m), base::Error()) << manifest::Validate(m).Message(); }},
      {"nulls.json", nullptr, {}, [](const Manifest& m) {
         // Null counts as no value, for a list as for a message, so none of these keys leaves a
         // trace in the record.
         EXPECT_TRUE(m.Targets.empty());
         EXPECT_FALSE(m.HasBackend());
         EXPECT_TRUE(m.Contributes.TabKinds.empty());
       }},
      {"hostile_id.json", nullptr, {}, [](const Manifest& m) { EXPECT_EQ(m.ID, "../x"); }},
      {"full.json", nullptr, {}, [](const Manifest& m) {
         EXPECT_EQ(m.Version, "1.2.3-beta.1+build");
         EXPECT_EQ(m.Backend.IdleStopSeconds, 120);
         ASSERT_EQ(m.Dependencies.size(), 1u);
         EXPECT_EQ(m.Dependencies[0].Metadata, (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));
         EXPECT_EQ(m.Dependencies[0].Sources.at(0).MemberSHA256, std::string(64, 'c'));
         // The conversion of dependencies does not fill PluginDir, so it is still empty after
         // decoding, whatever the manifest holds.
         EXPECT_EQ(m.Dependencies[0].PluginDir, "");
         const auto& s = m.Settings.at(0);
         EXPECT_EQ(s.Max, std::optional<double>(10));
         EXPECT_EQ(s.Step, std::optional<double>(0.5));
         EXPECT_EQ(s.When, (std::optional<manifest::Condition>(manifest::Condition{"mode", {"a"}})));
         const auto& field = m.Contributes.ConnectionTypes.at(0).Fields.at(0);
         // A fixed value of "" is present and differs from none, which the row field checked below
         // has. Code that tests for an empty string instead of the optional would mix up the two.
         EXPECT_EQ(field.FixedValue, std::optional<std::string>(""));
         EXPECT_TRUE(field.IsAddress);
         EXPECT_EQ(field.Options, (manifest::SettingOptions{{.Value = "a"}, {.Value = "b"}}));
         EXPECT_EQ(m.Contributes.ConnectionTypes[0].RowFields.at(0).FixedValue, std::nullopt);
         EXPECT_EQ(m.Contributes.Listeners.at(0).Port, 8080);
         EXPECT_EQ(m.Contributes.Keybindings.at(0).Values.at("9"), "y");
         EXPECT_EQ(m.Contributes.SearchFunctions.Functions.at(0).Args.at(0).Name, "x");
         EXPECT_EQ(m.Contributes.Readers.at(0).ContentTypes.size(), 2u);
         EXPECT_TRUE(m.IsOffByDefault);
         EXPECT_TRUE(m.Warnings.empty());
       }},
  };
  for (const Case& c : cases) {
    // Puts the fixture's name on each failure in this pass, also on those raised inside check,
    // which does not know the file.
    SCOPED_TRACE(c.file);
    auto got = Decode(Fixture(c.file));
    if (c.error != nullptr) {
      // ASSERT leaves the whole test, so a fixture that decodes against expectation also hides the
      // rows after it; it has to, since got.error() below needs a failed result.
      ASSERT_FALSE(got);
      // Compares the text and not the address, as both sides are read as string views.
      if (std::string_view(c.error) != kAnyError) {
        // Messages from Decode have no "decode manifest: " in front; that prefix is seen only in
        // the tests that go through ReadBytes or one of the other readers.
        EXPECT_EQ(got.error().Message(), c.error);
      }
      continue;
    }
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->Warnings, c.warnings);
    // A row may pass nullptr, and calling an empty std::function would throw.
    if (c.check) c.check(*got);
  }
}

// Checks the kind of an error beside its text. Callers tell errors apart with base::Is, so each
// prefix put in front has to wrap the error and not just copy its message.
TEST(DecodeTest, ErrorsKeepTheirKinds) {
  auto order = ReadBytes(Fixture("slot_order_string.json"));
  ASSERT_FALSE(order);
  EXPECT_EQ(order.error().Message(),
            R"(decode manifest: invalid slot entry: the order of an entry must be a number, not a string: "3")");
  // One error answers to two kinds, the broad one for any bad slot entry and the narrow one for an
  // order written as a string.
  EXPECT_TRUE(base::Is(order.error(), manifest::ErrInvalidSlotEntry()));
  EXPECT_TRUE(base::Is(order.error(), ErrSlotOrderString()));

  auto trailing = ReadBytes(Fixture("trailing_brace.json"));
  ASSERT_FALSE(trailing);
  EXPECT_EQ(trailing.error().Message(), "decode manifest: unexpected data after the manifest");
  EXPECT_TRUE(base::Is(trailing.error(), ErrTrailingData()));

  auto option = Decode(Fixture("option_value_number.json"));
  ASSERT_FALSE(option);
  // Only the start is fixed here, because the detail after the colon tells which member of the
  // option object was of the wrong kind.
  EXPECT_TRUE(option.error().Message().starts_with(
      R"(setting "mode": options must be a list of values or of objects with a value: )"))
      << option.error().Message();
  EXPECT_TRUE(base::Is(option.error(), ErrBadOptions()));

  // A list given as one string: the mapping alone would take it.
  auto list = Decode(Fixture("option_wrong_kind.json"));
  ASSERT_FALSE(list);
  EXPECT_TRUE(base::Is(list.error(), ErrBadOptions())) << list.error().Message();
}

// Pins how option objects are read, which is done by hand in NewSettingOption and has to agree
// with what the mapping would do for the same message.
TEST(DecodeTest, OptionObjectsAreReadAsTheirMessage) {
  struct Case {
    const char* options;
    std::optional<manifest::SettingOptions> want;  // none: refused as a bad option list
  };
  // Positional values follow the member order Value, Title, Detail, Dependencies, When, so "w"
  // comes last although the JSON has it earlier. An empty object is accepted and gives one option
  // with all members empty. Null is fine as a member's value but not as an item of dependencies.
  const Case cases[] = {
      {R"([{"value":"a","title":"A","detail":"d","when":"w","dependencies":["x","y"]}])",
       manifest::SettingOptions{{"a", "A", "d", {"x", "y"}, "w"}}},
      {R"([{"value":null,"title":"T","dependencies":null}])", manifest::SettingOptions{{.Title = "T"}}},
      {R"([{}])", manifest::SettingOptions{{}}},
      {R"([{"value":"a","title":1}])", std::nullopt},
      {R"([{"value":true}])", std::nullopt},
      {R"([{"value":"a","dependencies":["x",1]}])", std::nullopt},
      {R"([{"value":"a","dependencies":[null]}])", std::nullopt},
      {R"([{"value":"a","dependencies":{"x":1}}])", std::nullopt},
      {R"([{"value":["a"]}])", std::nullopt},
  };
  for (const Case& c : cases) {
    // Wraps the list in the smallest manifest that reaches the option code. It has no id, which
    // Decode accepts.
    const std::string text =
        std::string(R"({"settings":[{"key":"k","type":"enum","title":"K","options":)") + c.options + "}]}";
    auto got = Decode(text);
    if (!c.want) {
      ASSERT_FALSE(got) << c.options;
      EXPECT_TRUE(base::Is(got.error(), ErrBadOptions())) << got.error().Message();
      // The colon and space at the end matter: they show that the fault was found within an option
      // object. A list item that is neither string nor object gives the same sentence with no
      // detail after it.
      EXPECT_TRUE(got.error().Message().starts_with(R"(setting "k": options must be a list of values or of objects )"
                                                    "with a value: "))
          << got.error().Message();
      continue;
    }
    ASSERT_TRUE(got) << c.options << ": " << got.error().Message();
    EXPECT_EQ(got->Settings.at(0).Options, *c.want) << c.options;
  }
}

TEST(DecodeTest, HostileKeysAreEscapedInWarnings) {
  // The C++ text holds JSON escapes, so the parsed keys contain a real bell, newline, quote and
  // escape character. The warnings must show these as \a, \n, \" and \x1b, so that a key cannot
  // break the line or send control codes to a terminal.
  auto got = Decode("{\"id\":\"a.b\",\"a\\u0007\\n\\\"\":1,\"contributes\":{\"\\u001b[31m\":2}}");
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->Warnings, (std::vector<std::string>{R"(unknown key "a\a\n\"")", R"(unknown key "contributes.\x1b[31m")"}));
}

TEST(DecodeTest, DeepNestingEndsInAnError) {
  // Puts the value under "default", which takes any JSON, so that nesting is the only thing that
  // can be wrong with it.
  const auto nested = [](const std::string& value) {
    return R"({"id":"a.b","settings":[{"key":"k","default":)" + value + "}]}";
  };
  for (const auto& c : base::testing::DeepJsonCases()) {
    auto deep = Decode(nested(c.Text()));
    ASSERT_FALSE(deep) << c.name;
    EXPECT_NE(deep.error().Message().find("nests deeper than 256 levels"), std::string::npos)
        << deep.error().Message();
  }
  // At the reader's bound the mapping may still refuse; it must not crash.
  for (const bool arrays : {true, false}) {
    // The wrapper adds three levels, the manifest object, the settings list and the setting, so
    // 253 + 3 gives exactly the 256 levels that are allowed.
    auto at_limit = Decode(nested(base::testing::NestedJson(arrays, 253)));
    if (!at_limit) {
      EXPECT_EQ(at_limit.error().Message().find("nests deeper"), std::string::npos) << at_limit.error().Message();
    }
  }
}

TEST(ReadTest, ValidatesAndChecksServiceNames) {
  // Decode takes this same fixture and returns five services. Two of them have bad names, and both
  // are reported in one error, a line for each.
  auto services = ReadBytes(Fixture("services.json"));
  ASSERT_FALSE(services);
  EXPECT_TRUE(base::Is(services.error(), manifest::ErrInvalidServiceName()));
  const std::string suffix =
      R"(starts with neither the plugin id "qx.quorl.tools.demo" nor the name of a service a plugin may serve )"
      "(quorl.v1.PluginToolService, quorl.v1.ProviderService, quorl.v1.SearchSourceService)";
  // Both names begin with the letters of an allowed one, demoApi with the plugin id and
  // ProviderServiceX with a service. A bare prefix comparison would let them through, so the match
  // must end where a name ends.
  EXPECT_EQ(services.error().Message(), "invalid service name: \"qx.quorl.tools.demoApi\" " + suffix +
                                            "\ninvalid service name: \"quorl.v1.ProviderServiceX\" " + suffix);
  EXPECT_TRUE(ReadBytes(Fixture("services_ok.json")));

  // Decoding first shows that the refusal on the next lines comes from validation and not from the
  // mapping.
  EXPECT_TRUE(Decode(Fixture("no_id.json")));
  auto no_id = ReadBytes(Fixture("no_id.json"));
  ASSERT_FALSE(no_id);
  EXPECT_TRUE(base::Is(no_id.error(), manifest::ErrIDEmpty()));

  auto hostile = ReadBytes(Fixture("hostile_id.json"));
  ASSERT_FALSE(hostile);
  EXPECT_TRUE(base::Is(hostile.error(), manifest::ErrIDNotReverseDNS()));

  auto valid = ReadBytes(Fixture("valid.json"));
  ASSERT_TRUE(valid) << valid.error().Message();
}

TEST(ReadTest, ReadsAStreamAndBoundsIt) {
  const std::string text = Fixture("unknown_keys.json");
  base::StringReader in(text);
  auto got = Read(in);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->Warnings.size(), 3u);

  // Well-formed JSON, so only its length can be at fault: 8 bytes before the filler and 2 after it
  // make it 10 bytes longer than the bound.
  const std::string big = "{\"id\": \"" + std::string(kMaxManifestBytes, 'x') + "\"}";
  base::StringReader over(big);
  auto refused = Read(over);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "decode manifest: the manifest is larger than 4194304 bytes");
}

TEST(ReadFileTest, MissingFilesOversizedFilesAndFifos) {
  using base::testing::File;
  using base::testing::Folder;
  using base::testing::Symlink;
  std::string exact = Fixture("valid.json");
  // Makes a manifest of exactly the allowed size. The byte dropped must be one the JSON can do
  // without, since the padded file is expected to read. Spaces after the closing brace are not
  // data, so the padding changes nothing but the length.
  exact.pop_back();
  exact += std::string(kMaxManifestBytes - exact.size(), ' ');
  base::testing::TempTree tree({File("ok/manifest.json", Fixture("valid.json")),
                                File("exact/manifest.json", exact),
                                File("over/manifest.json", exact + " "),
                                Folder("fifo"),
                                Symlink("fifo/link.json", "../ok/manifest.json")});
  const auto path = [&](std::string_view rel) { return tree.Path(rel).string(); };

  auto missing = ReadFile(path("nothing/manifest.json"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::Is(missing.error(), base::ErrNotExist()));
  // A missing file is not a broken manifest: it keeps the system's "not exist" kind and gets no
  // decode prefix, so a caller can tell the two apart.
  EXPECT_EQ(missing.error().Message().find("decode manifest"), std::string::npos) << missing.error().Message();

  auto ok = ReadFile(path("ok/manifest.json"));
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ(ok->ID, "qx.quorl.tools.demo");

  // The bound itself is accepted; one byte more is refused.
  EXPECT_TRUE(ReadFile(path("exact/manifest.json")));
  auto over = ReadFile(path("over/manifest.json"));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().Message(),
            base::Sprintf("decode manifest: file %q is larger than 4194304 bytes", path("over/manifest.json")));

  // A FIFO in place of the file is refused at once rather than waited on.
  ASSERT_EQ(::mkfifo(path("fifo/manifest.json").c_str(), 0600), 0);
  // Nothing ever opens the other end, so a plain blocking open for reading would hang the test
  // here.
  auto fifo = ReadFile(path("fifo/manifest.json"));
  ASSERT_FALSE(fifo);
  EXPECT_NE(fifo.error().Message().find("is not a regular file"), std::string::npos) << fifo.error().Message();

  // Beneath a folder, a link that leads out of it is not followed.
  auto root = platform::RootedFolder::Open(path("ok"));
  ASSERT_TRUE(root);
  EXPECT_TRUE(ReadFileIn(*root, "manifest.json"));
  auto fifo_root = platform::RootedFolder::Open(path("fifo"));
  ASSERT_TRUE(fifo_root);
  // The link leads to a manifest that was read without error above, so leaving the folder is the
  // only reason left to refuse it.
  auto out = ReadFileIn(*fifo_root, "link.json");
  ASSERT_FALSE(out);
  EXPECT_TRUE(base::Is(out.error(), platform::ErrOutsideRoot())) << out.error().Message();
}


// Every plugin of this tree ships its manifest: each one reads as discovery
// reads it, with no warning, so a plugin folder laid out from it is found.
TEST(ReaderTest, EveryPluginManifestInTheTreeReadsWithoutWarnings) {
  size_t read = 0;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(QUORL_SOURCE_DIR) + "/plugins")) {
    const auto path = entry.path() / "manifest.json";
    // A folder without a manifest, or a plain file in this place, is passed over and not counted.
    if (!std::filesystem::exists(path)) continue;
    ++read;
    auto manifest = ReadFile(path.string());
    if (!manifest) {
      // Records the failure and goes on, so one run names every manifest that does not read.
      ADD_FAILURE() << path << ": " << manifest.error().Message();
      continue;
    }
    // front() is evaluated only when the expectation fails, that is when there is at least one
    // warning, so it is not called on an empty list.
    EXPECT_TRUE(manifest->Warnings.empty()) << path << ": " << manifest->Warnings.front();
  }
  // Without this the test would pass on a folder in which no manifest was found.
  EXPECT_GT(read, 0u);
}

}  // namespace
}  // namespace quorl::plugin::catalog::manifestjson
