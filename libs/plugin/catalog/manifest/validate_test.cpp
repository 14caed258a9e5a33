// The manifest checks as tables: each row edits a valid manifest and lists
// the exact issue texts it must give, in order, with the sentinels each wraps.
#include <functional>

#include <gtest/gtest.h>

#include "plugin/catalog/manifest/errors.h"
#include "plugin/catalog/manifest/manifest.h"
#include "plugin/catalog/manifest/testing/issue_table.h"

namespace quorl::plugin::catalog::manifest {
namespace {

using shared::note::domain::ErrInvalidContentType;

using testing::Case;
using testing::Want;

// The smallest manifest without issues. It declares no backend, so a row that adds events,
// services or runtime dependencies must also set an entry point, or it gets backend issues on top
// of its own.
Manifest Valid() {
  Manifest m;
  m.ID = "org.example.sample";
  m.Name = "Sample";
  m.Version = "1.0.0";
  return m;
}

// Each row edits its own copy of the valid manifest, so no edit leaks into the next row.
void RunTable(const std::vector<Case>& cases) { testing::RunTable(Valid(), cases); }

TEST(ValidateTest, ValidManifestHasNoIssue) {
  EXPECT_TRUE(ListIssues(Valid()).empty());
  EXPECT_FALSE(Validate(Valid()));
}

TEST(ValidateTest, PluginIDRule) {
  // 126 letters after "x." make 128 bytes, the longest id allowed, and 127 make one too many. The
  // length 5 keeps the zero byte and the c inside the string; without it the literal would end at
  // "a.b", which is a valid id.
  const std::pair<std::string, bool> cases[] = {
      {"org.example.sample", true},  {"a.b", true},  {"A-1._z.b_2", true},
      {"x." + std::string(126, 'a'), true},  {"x." + std::string(127, 'a'), false},
      {"sample", false},  {"", false},  {"a..b", false},  {".a.b", false},  {"a.b.", false},
      {"../x", false},  {"a.b/c", false},  {std::string("a.b\0c", 5), false},  {"a.b c", false},  {"a.é", false},
  };
  for (const auto& [id, ok] : cases) EXPECT_EQ(IsPluginID(id), ok) << id;
}

TEST(ValidateTest, ManifestWide) {
  const std::string reverseDNS = ErrIDNotReverseDNS().Message();
  const std::string semver = ErrVersionNotSemver().Message();
  // The wanted texts follow the order of the checks in ListIssues, not the order of the edits. A
  // row with an empty sentinel list, {}, compares the text only, usually because a row near it
  // already checks the sentinel.
  RunTable({
      {"blank identity gives the three bare sentinels",
       [](Manifest& m) { m.ID = " ", m.Name = "", m.Version = "\t"; },
       {{ErrIDEmpty().Message(), {ErrIDEmpty()}},
        {ErrNameEmpty().Message(), {ErrNameEmpty()}},
        {ErrVersionEmpty().Message(), {ErrVersionEmpty()}}}},
      {"id and version checked as written",
       [](Manifest& m) { m.ID = " org.example.sample", m.Version = "1.0.0 "; },
       {{reverseDNS + ": \" org.example.sample\"", {ErrIDNotReverseDNS()}},
        {semver + ": \"1.0.0 \"", {ErrVersionNotSemver()}}}},
      {"one-segment id", [](Manifest& m) { m.ID = "sample"; }, {{reverseDNS + ": \"sample\"", {}}}},
      {"an id too long for a file name", [](Manifest& m) { m.ID = "x." + std::string(10000, 'a'); },
       {{reverseDNS + ": an id of 10002 bytes, at most 128", {ErrIDNotReverseDNS()}}}},
      {"protocol 2", [](Manifest& m) { m.Protocol = 2; },
       {{"unsupported plugin protocol: 2, this host uses 1", {ErrUnsupportedProtocol()}}}},
      {"protocol -1", [](Manifest& m) { m.Protocol = -1; },
       {{"unsupported plugin protocol: -1, this host uses 1", {ErrUnsupportedProtocol()}}}},
      {"protocol 1", [](Manifest& m) { m.Protocol = 1; }, {}},
      {"capabilities", [](Manifest& m) { m.Capabilities = {"tools", "search", "search.source"}; },
       {{"invalid capability: search", {ErrInvalidCapability()}}}},
      {"activation events",
       [](Manifest& m) {
         // The entry point keeps the backend-only issue for activationEvents out of this row.
         m.Backend.Entrypoint = "run";
         // The bare event passes; a suffix on an event that takes none and an empty last part are
         // each reported.
         m.ActivationEvents = {"onIndexChanged", "onIndexChanged:v1", "onFilesChanged:note:"};
       },
       {{"invalid activation event: onIndexChanged:v1", {ErrInvalidActivationEvent()}},
        {"invalid activation event: onFilesChanged:note:", {ErrInvalidActivationEvent()}}}},
      {"idle limit alone", [](Manifest& m) { m.Backend.IdleStopSeconds = 60; },
       {{"invalid backend: entrypoint cannot be empty", {ErrInvalidBackend()}}}},
      {"blank entry point", [](Manifest& m) { m.Backend.Entrypoint = "  "; },
       {{"invalid backend: entrypoint cannot be empty", {ErrInvalidBackend()}}}},
      {"backend-less declarations",
       [](Manifest& m) {
         // All three declarations are well formed, so the issues come only from the lack of a
         // backend.
         m.ActivationEvents = {"onIndexChanged"};
         m.Services = {"org.example.sample.Svc"};
         // The model dependency gives no issue, because only the runtime kind needs a backend.
         m.Dependencies = {{.ID = "py", .Kind = "runtime"}, {.ID = "m", .Kind = "model"}};
       },
       {{"only a backend serves this, and the plugin declares none: activationEvents", {ErrBackendOnly()}},
        {"only a backend serves this, and the plugin declares none: services", {}},
        {"only a backend serves this, and the plugin declares none: runtime dependencies", {}}}},
      {"search-function version alone needs no backend",
       [](Manifest& m) { m.Contributes.SearchFunctions.Version = 1; }, {}},
      {"idle limits",
       [](Manifest& m) { m.Backend = {"run", 29}; },
       {{"invalid backend idle limit: idleStopSeconds 29 is outside 30 to 3600", {ErrInvalidIdleLimit()}}}},
      {"idle limit 3601", [](Manifest& m) { m.Backend = {"run", 3601}; },
       {{"invalid backend idle limit: idleStopSeconds 3601 is outside 30 to 3600", {}}}},
      {"idle limit -5", [](Manifest& m) { m.Backend = {"run", -5}; },
       {{"invalid backend idle limit: idleStopSeconds -5 is outside 30 to 3600", {}}}},
      {"idle limits 30 and 3600 pass", [](Manifest& m) { m.Backend = {"run", 3600}; }, {}},
      {"permissions",
       [](Manifest& m) {
         // "network" and "connections:use:chat.x" pass. The other three fail for a capital in the
         // word, a capital in the operation and an empty operation, and are reported in the order
         // listed.
         m.Permissions = {"network", "Vault:read", "connections:use:Chat", "connections:use:", "connections:use:chat.x"};
       },
       {{"invalid permission: Vault:read", {ErrInvalidPermission()}},
        {"invalid permission: connections:use:Chat", {}},
        {"invalid permission: connections:use:", {}}}},
      {"connection-use permission beside a connections setting",
       [](Manifest& m) {
         // The permission names chat alone, so the embed rows of the second setting cause no
         // issue.
         m.Permissions = {"connections:use:chat"};
         // Both settings hold chat, which gives one permission issue each. The third issue comes
         // later, from the settings checks, because two settings may not share an operation.
         m.Settings = {{.Key = "a", .Type = "connections", .Title = "A", .Max = 1, .Operations = {"chat"}},
                       {.Key = "b", .Type = "connections", .Title = "B", .Max = 1, .Operations = {"embed", "chat"}}};
       },
       {{"invalid permission: connections:use:chat, and the setting a holds rows for the operation",
         {ErrInvalidPermission()}},
        {"invalid permission: connections:use:chat, and the setting b holds rows for the operation", {}},
        {"invalid setting: a and b both hold rows for the operation \"chat\"", {ErrInvalidSetting()}}}},
      {"services",
       [](Manifest& m) {
         m.Backend.Entrypoint = "run";
         // Five names give four issues. The first org.x.A is fine and both later ones are repeats.
         // "Bad" has one segment, so it fails the pattern each time and is not called a repeat.
         m.Services = {"org.x.A", "org.x.A", "Bad", "org.x.A", "Bad"};
       },
       {{"invalid service name: \"org.x.A\" is listed twice", {ErrInvalidServiceName()}},
        {"invalid service name: \"Bad\"", {}},
        {"invalid service name: \"org.x.A\" is listed twice", {}},
        {"invalid service name: \"Bad\"", {}}}},
  });
}

TEST(ValidateTest, Settings) {
  // Builds options that have a value only, which is enough for the rows that do not test titles or
  // conditions.
  auto opts = [](std::vector<std::string> values) {
    SettingOptions out;
    for (auto& v : values) out.push_back({.Value = v});
    return out;
  };
  RunTable({
      {"keys",
       [](Manifest& m) {
         // A blank, kept or duplicate key ends the checks of that setting, so its type "x" is not
         // reported. "Enabled" passes because the kept key is matched by case. " a " and "a" count
         // as duplicates, so space around a key is ignored in the comparison. A dot in the key
         // does not end the checks: b.c also gets issues for its title, its description of 65
         // characters and its type.
         m.Settings = {{.Key = " ", .Type = "x"},
                       {.Key = "enabled", .Type = "x"},
                       {.Key = "Enabled", .Type = "string", .Title = "E"},
                       {.Key = " a ", .Type = "string", .Title = "A"},
                       {.Key = "a", .Type = "x"},
                       {.Key = "b.c", .Type = "String", .Title = " ", .Description = std::string(65, 'd')}};
       },
       {{"setting key cannot be empty", {ErrSettingKeyEmpty()}},
        {"the setting key is kept by the host: enabled", {ErrSettingKeyKept()}},
        {"duplicate setting key: a", {ErrDuplicateSettingKey()}},
        {"invalid setting key: b.c holds a dot, and a key is one segment of a path", {ErrInvalidSettingKey()}},
        {"setting title cannot be empty: b.c", {ErrSettingTitleEmpty()}},
        {"setting description is longer than one line: b.c has 65 characters, at most 64; the full text goes in "
         "details",
         {ErrSettingDescriptionTooLong()}},
        {"invalid setting type: \"String\" for b.c", {ErrInvalidSettingType()}}}},
      {"types",
       [](Manifest& m) {
         std::string desc;
         // 64 characters of two bytes each make 128 bytes. The description must pass, which shows
         // that the limit counts characters and not bytes.
         for (int i = 0; i < 64; i++) desc += "\u00e9";
         // f has no options but names a source for them, and s gives only one end of its range, so
         // both pass. g and h break several rules and get an issue for each. c and d share chat,
         // and that issue comes last because it compares settings after each has been checked
         // alone.
         m.Settings = {{.Key = "e", .Type = "enum", .Title = "E", .Description = desc},
                       {.Key = "f", .Type = "enum", .Title = "F", .OptionsFrom = "src"},
                       {.Key = "r", .Type = "range", .Title = "R", .Min = 2, .Max = 1},
                       {.Key = "s", .Type = "range", .Title = "S", .Min = 2},
                       {.Key = "g", .Type = "number", .Title = "G", .Default = "1", .Generate = "uuid"},
                       {.Key = "h", .Type = "string", .Title = "H", .Accept = {".md", ".", "txt"}, .Multiple = true},
                       {.Key = "c", .Type = "connections", .Title = "C", .Default = "[]",
                        .Max = 2.5, .Preview = true, .Operations = {"chat", "Chat", "chat"}},
                       {.Key = "d", .Type = "connections", .Title = "D", .Max = 1, .Operations = {"chat"}},
                       {.Key = "n", .Type = "string", .Title = "N", .Operations = {"chat"}, .Discover = true}};
       },
       {{"enum setting must define options: e", {ErrEnumWithoutOptions()}},
        {"range min cannot exceed max: r", {ErrRangeReversed()}},
        {"invalid setting: g generates \"uuid\", and the host generates only \"token\"", {ErrInvalidSetting()}},
        {"invalid setting: g generates a value and is no string setting", {}},
        {"invalid setting: g generates a value and declares a default", {}},
        {"invalid setting: h accepts extensions and holds no file", {}},
        {"invalid setting: h holds several paths and is no file setting", {}},
        {"invalid setting: h accepts \".\", which is no extension", {}},
        {"invalid setting: h accepts \"txt\", which is no extension", {}},
        {"invalid setting: c needs operations of lowercase words joined by dots, got \"Chat\"", {}},
        {"invalid setting: c names the operation \"chat\" twice", {}},
        {"invalid setting: c needs max, the number of rows, as a whole number of at least 1", {}},
        {"invalid setting: c holds rows of connections and declares default", {}},
        {"invalid setting: c holds rows of connections and declares preview", {}},
        {"invalid setting: n names operations and holds no rows of connections", {}},
        {"invalid setting: n discovers connections and holds no rows of connections", {}},
        {"invalid setting: c and d both hold rows for the operation \"chat\"", {}}}},
      {"links",
       [&](Manifest& m) {
         // cuda is declared and so may be provisioned by an option, unlike nvcc. Being a runtime
         // dependency, it needs the entry point on the next line.
         m.Dependencies = {{.ID = "cuda", .Kind = "runtime"}};
         m.Backend.Entrypoint = "run";
         // A link may only name a setting declared earlier, so later fails although mode exists
         // further down. model and free both lack a list for mode "b", but only the enum is
         // reported, since a string can still hold free text. worse fails because on is a boolean
         // and has no options, and z because a condition without values could never hold.
         m.Settings = {
             {.Key = "later", .Type = "string", .Title = "L", .When = Condition{"mode", {"a"}}},
             {.Key = "mode", .Type = "enum", .Title = "M",
              .Options = {{.Value = "a", .Dependencies = {"cuda", "nvcc"}}, {.Value = "b"}}},
             {.Key = "on", .Type = "boolean", .Title = "O"},
             {.Key = "model", .Type = "enum", .Title = "Mo", .OptionsBy = OptionsBy{"mode", {{"a", opts({"x"})}}}},
             {.Key = "free", .Type = "string", .Title = "F", .OptionsBy = OptionsBy{"mode", {{"a", opts({"x"})}}}},
             {.Key = "bad", .Type = "number", .Title = "B", .OptionsBy = OptionsBy{"mode", {}}},
             {.Key = "worse", .Type = "enum", .Title = "W", .OptionsBy = OptionsBy{"on", {}}},
             {.Key = "x", .Type = "string", .Title = "X", .When = Condition{"on", {"yes"}}},
             {.Key = "y", .Type = "string", .Title = "Y", .When = Condition{"mode", {"c"}}},
             {.Key = "z", .Type = "string", .Title = "Z", .When = Condition{"mode", {}}}};
       },
       {{"invalid setting: setting later is shown by \"mode\", which is no setting declared before it", {}},
        {"invalid setting: mode option \"a\" provisions \"nvcc\", which the manifest does not declare", {}},
        {"invalid setting: model lists no options under mode \"b\"", {}},
        {"invalid setting: bad takes its options from mode and is no enum or string without options of its own", {}},
        {"invalid setting: worse takes its options from \"on\", which is no enum with options declared before it",
         {}},
        {"invalid setting: setting x is shown by on holding \"yes\", and it holds true or false", {}},
        {"invalid setting: setting y is shown by mode holding \"c\", which is none of its options", {}},
        {"invalid setting: setting z is shown by mode and lists no values", {}}}},
      {"option conditions",
       [&](Manifest& m) {
         // The condition "x" names nothing that is known, so it cannot be parsed. It is used here
         // in an option that sits in a list under mode, to show that conditions are checked there
         // too.
         SettingOptions by_a = {{.Value = "m1", .When = "x"}};
         // Option a has the same bad condition and option b a good one, which gives no issue. The
         // wanted texts include the parser's own message with its line breaks, so they change if
         // the parser words it differently.
         m.Settings = {{.Key = "mode", .Type = "enum", .Title = "M",
                        .Options = {{.Value = "a", .When = "x"}, {.Value = "b", .When = "app.platform == 'linux'"}}},
                       {.Key = "model", .Type = "enum", .Title = "Mo",
                        .OptionsBy = OptionsBy{"mode", {{"a", by_a}, {"b", opts({"m2"})}}}}};
       },
       {{"invalid setting: mode option \"a\": when \"x\": \"x\": ERROR: <input>:1:1: undeclared reference to 'x' "
         "(in container '')\n | x\n | ^",
         {ErrInvalidSetting()}},
        {"invalid setting: model option \"m1\": when \"x\": \"x\": ERROR: <input>:1:1: undeclared reference to 'x' "
         "(in container '')\n | x\n | ^",
         {ErrInvalidSetting()}}}},
      {"settings views",
       [](Manifest& m) { m.SettingsViews = {{" ", "T"}, {"v", "V"}, {"v", ""}}; },
       {{"invalid settings view: the plugin declares settings views and has no frontend to draw them",
         {ErrInvalidSettingsView()}},
        {"invalid settings view: a view has no id", {}},
        {"invalid settings view: \"v\" is declared twice", {}},
        {"invalid settings view: \"v\" has no title", {}}}},
  });
}

TEST(ValidateTest, JoinsIssues) {
  Manifest m = Valid();
  // The capability is set before the protocol, yet the joined text starts with the protocol,
  // because the order of the checks decides.
  m.Capabilities = {"x"};
  m.Protocol = 3;
  base::Error err = Validate(m);
  // Needed before the message is read: an error without issues has no text to compare.
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "unsupported plugin protocol: 3, this host uses 1\ninvalid capability: x");
  // Each sentinel must still be found inside the joined error, so callers can ask for one kind of
  // issue.
  EXPECT_TRUE(base::Is(err, ErrUnsupportedProtocol()));
  EXPECT_TRUE(base::Is(err, ErrInvalidCapability()));

  m.Permissions = {"nope"};
  // The manifest still has the bad protocol and capability from above, and neither shows up here.
  EXPECT_EQ(ValidatePermissions(m).Message(), "invalid permission: nope");
}

TEST(ValidateTest, ConnectionsUse) {
  EXPECT_EQ(ParseConnectionsUse("connections:use:chat.fast"), std::make_pair(std::string("chat.fast"), true));
  // The text after the prefix comes back even when it is no valid operation; only the flag tells
  // the two cases apart.
  EXPECT_EQ(ParseConnectionsUse("connections:use:Chat"), std::make_pair(std::string("Chat"), false));
  EXPECT_EQ(ParseConnectionsUse("vault:read"), std::make_pair(std::string("vault:read"), false));
  Manifest m;
  m.Permissions = {"connections:use:a", "vault:read", "connections:use:B", "connections:use:a"};
  // The malformed B and the plain permission are left out, while the repeated a stays twice.
  EXPECT_EQ(ListConnectionsUse(m), (std::vector<std::string>{"a", "a"}));
  // Without a limit the stop time is zero seconds, the same 0 that the idle limit check lets pass.
  EXPECT_EQ(Backend{}.GetIdleStopTime(), std::chrono::seconds(0));
  EXPECT_EQ((Backend{"run", 90}).GetIdleStopTime(), std::chrono::seconds(90));
}

}  // namespace
}  // namespace quorl::plugin::catalog::manifest
