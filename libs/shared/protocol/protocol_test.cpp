// The registered schema of quorl.v1 against what the package must hold.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <google/protobuf/descriptor.pb.h>

#include "quorl/v1/hostvault.pb.h"
#include "shared/protocol/files.h"

namespace quorl::shared::protocol {
namespace {

namespace pb = google::protobuf;

// Lists the direct imports by path, in the order the file declares them; imports of imports are
// not followed.
std::vector<std::string> ImportsOf(const pb::FileDescriptor* file) {
  std::vector<std::string> out;
  for (int i = 0; i < file->dependency_count(); ++i) out.push_back(file->dependency(i)->name());
  return out;
}

// Pins the import graph of the package. The lists are compared as vectors, so swapping two import
// statements in a schema file fails the test just as adding or dropping one does. A new file needs
// a row here, since the number of files must match too.
TEST(ProtocolFilesTest, EveryFileResolvesWithItsImportsInOrder) {
  const std::string s = "google/protobuf/struct.proto";
  auto q = [](const char* n) { return std::string("quorl/v1/") + n + ".proto"; };
  const std::map<std::string, std::vector<std::string>> want = {
      {q("catalog"), {q("manifest")}},
      {q("connectioncall"), {q("hostconnection"), q("provider"), q("settings")}},
      {q("embedding"), {}},
      {q("file"), {s, q("shared")}},
      {q("health"), {}},
      {q("hostconnection"), {q("provider"), q("settings")}},
      {q("hostdependency"), {}},
      {q("hostqueue"), {q("window")}},
      {q("hostsearch"), {q("embedding"), q("provider"), q("search"), q("search_source")}},
      {q("hoststore"), {}},
      {q("hosttext"), {q("textsegment")}},
      {q("hostvault"), {q("file"), q("note"), q("vaults")}},
      {q("hostwindow"), {}},
      {q("logs"), {}},
      {q("manifest"), {s}},
      {q("media"), {}},
      {q("note"), {q("file"), q("shared")}},
      {q("plugin"), {q("health")}},
      {q("plugincommand"), {q("manifest")}},
      {q("provider"), {}},
      {q("providerconnection"), {s, q("manifest"), q("settings")}},
      {q("search"), {q("note"), q("shared")}},
      {q("search_function"), {}},
      {q("search_source"), {q("embedding")}},
      {q("settings"), {q("plugin")}},
      {q("shared"), {}},
      {q("text"), {q("hosttext"), q("textsegment")}},
      {q("textsegment"), {}},
      {q("theme"), {q("shared")}},
      {q("tools"), {}},
      {q("vault"), {}},
      {q("vaults"), {}},
      {q("window"), {}},
      {q("workspace"), {q("shared")}},
  };
  const auto& files = ProtocolFiles();
  ASSERT_EQ(files.size(), want.size());
  for (const auto* file : files) {
    ASSERT_NE(file, nullptr);
    auto it = want.find(file->name());
    // Stops the test at a file without a row, because the iterator is dereferenced on the next
    // line.
    ASSERT_NE(it, want.end()) << file->name();
    EXPECT_EQ(ImportsOf(file), it->second) << file->name();
    EXPECT_EQ(file->package(), "quorl.v1");
    EXPECT_EQ(file->syntax(), pb::FileDescriptor::SYNTAX_PROTO3) << file->name();
    // Found by path in the program-wide pool, with the same imports.
    EXPECT_EQ(pb::DescriptorPool::generated_pool()->FindFileByName(file->name()), file);
  }
  const auto* search = pb::DescriptorPool::generated_pool()->FindFileByName("quorl/v1/search.proto");
  ASSERT_NE(search, nullptr);
  // Compares addresses: an import must be the very descriptor object that the pool returns for its
  // path, not an equal copy.
  EXPECT_EQ(search->dependency(0), pb::DescriptorPool::generated_pool()->FindFileByName("quorl/v1/note.proto"));
  // One lookup for each kind of symbol, message, enum and service, shows that the contents of the
  // files can be found by full name and not just the files by path.
  EXPECT_NE(pb::DescriptorPool::generated_pool()->FindMessageTypeByName("quorl.v1.SearchResult"), nullptr);
  EXPECT_NE(pb::DescriptorPool::generated_pool()->FindEnumTypeByName("quorl.v1.SearchMode"), nullptr);
  EXPECT_NE(pb::DescriptorPool::generated_pool()->FindServiceByName("quorl.v1.SearchService"), nullptr);
}

// Totals over the whole package. Both sets hold names in the form "Service.Method"; prefixed has
// the methods whose request and response names also carry the service's name.
struct Counts {
  int services = 0;
  int methods = 0;
  std::set<std::string> streams;
  std::set<std::string> prefixed;
};

// Besides counting, checks the rules that hold for every method: no client streaming, request and
// response named after the method, and no declared idempotency level. It uses EXPECT throughout,
// as gtest's ASSERT macros work only in functions that return void.
Counts CountServices() {
  Counts c;
  for (const auto* file : ProtocolFiles()) {
    for (int s = 0; s < file->service_count(); ++s) {
      const auto* svc = file->service(s);
      ++c.services;
      for (int m = 0; m < svc->method_count(); ++m) {
        const auto* method = svc->method(m);
        ++c.methods;
        const std::string dotted = svc->name() + "." + method->name();
        EXPECT_FALSE(method->client_streaming()) << dotted;
        if (method->server_streaming()) c.streams.insert(dotted);
        // Two naming schemes are accepted. NoteService.PreviewMove takes
        // quorl.v1.PreviewMoveRequest, while HostVaultService.RenameNote takes
        // quorl.v1.HostVaultServiceRenameNoteRequest.
        const std::string plain = "quorl.v1." + method->name();
        const std::string with_service = "quorl.v1." + svc->name() + method->name();
        // The request type decides which scheme applies, and the response must then follow the
        // same one; a mixed pair fails.
        if (method->input_type()->full_name() == with_service + "Request") {
          EXPECT_EQ(method->output_type()->full_name(), with_service + "Response") << dotted;
          c.prefixed.insert(dotted);
        } else {
          EXPECT_EQ(method->input_type()->full_name(), plain + "Request") << dotted;
          EXPECT_EQ(method->output_type()->full_name(), plain + "Response") << dotted;
        }
        EXPECT_EQ(method->options().idempotency_level(), pb::MethodOptions::IDEMPOTENCY_UNKNOWN) << dotted;
      }
    }
  }
  return c;
}

TEST(ProtocolFilesTest, ServicesMethodsStreamsAndPrefixedNames) {
  Counts c = CountServices();
  // The totals catch an added or removed method that neither set below would show, namely one that
  // does not stream and has plain names. Changing the schema means updating them.
  EXPECT_EQ(c.services, 33);
  EXPECT_EQ(c.methods, 175);  // with NoteService.PreviewMove and ListLinkingNotes
  const std::set<std::string> streams = {
      "ConnectionCallService.Call",   "NoteService.WatchEdits",       "SettingsService.WatchSettings",
      "ThemeService.WatchThemes",     "VaultService.WatchVaultChanges", "WindowService.WatchTasks",
      "WindowService.WatchQuit",      "WorkspaceService.WatchFocus",  "WorkspaceService.WatchTabLinks",
      "LogService.WatchLogs",         "PluginHealthService.WatchHealth", "PluginService.WatchPluginProcesses",
      "HostConnectionService.Call",   "HostQueueService.EnqueueWork", "HostVaultService.WatchMoves",
      "ProviderService.Call",
  };
  // Set equality works both ways: a method that starts streaming fails the test as surely as one
  // that stops.
  EXPECT_EQ(c.streams, streams);
  const std::set<std::string> prefixed = {
      "ConnectionCallService.Call",     "ConnectionCallService.ListRows", "ConnectionCallService.ListRowOptions",
      "HostConnectionService.Call",     "HostConnectionService.ListRows", "HostConnectionService.ListRowOptions",
      "HostSearchService.SearchText",   "HostVaultService.RenameNote",    "HostVaultService.MoveNotes",
      "HostVaultService.RemoveNotes",   "HostVaultService.AddLinks",      "HostVaultService.UpdateLinks",
      "HostVaultService.RemoveLinks",   "HostVaultService.AddVault",      "HostVaultService.RenameVault",
      "HostVaultService.RemoveVault",   "HostVaultService.OpenVault",     "HostWindowService.ReadOpenTabs",
      "ProviderService.Call",           "SearchSourceService.SearchChunks",
  };
  EXPECT_EQ(c.prefixed, prefixed);
}

TEST(ProtocolFilesTest, MethodOrderFollowsTheSchema) {
  // The message type serves only as a way to reach the descriptor of the file that declares the
  // service.
  const auto* vault = quorl::v1::HostFileStat::descriptor()->file()->FindServiceByName("HostVaultService");
  ASSERT_NE(vault, nullptr);
  // Must stop the test on a mismatch: index 34 below is the last of 35, and asking for a method
  // beyond the count is not allowed.
  ASSERT_EQ(vault->method_count(), 35);
  EXPECT_EQ(vault->method(0)->name(), "GetHostVault");
  EXPECT_EQ(vault->method(22)->name(), "RenameNote");
  EXPECT_EQ(vault->method(34)->name(), "WatchMoves");
}

// Derives the JSON name a field gets when its schema sets none: each underscore is dropped and the
// character after it raised, so "search_id" becomes "searchId".
std::string LowerCamel(const std::string& snake) {
  std::string out;
  bool up = false;
  for (char c : snake) {
    if (c == '_') {
      up = true;
    } else {
      // The cast to unsigned char is needed because toupper is undefined for negative values,
      // which a plain char may hold.
      out += up ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
      up = false;
    }
  }
  return out;
}

// Collects into own_json_names the fields whose JSON name was set by hand, and checks what a
// message may nest. For is_required the derived name is "isRequired" but the schema says
// "required", so the entry ends in "is_required=required".
void CheckMessage(const pb::Descriptor* d, std::set<std::string>& own_json_names) {
  for (int i = 0; i < d->field_count(); ++i) {
    const auto* f = d->field(i);
    if (f->json_name() != LowerCamel(f->name())) own_json_names.insert(f->full_name() + "=" + f->json_name());
  }
  for (int i = 0; i < d->nested_type_count(); ++i) {
    // Only the entries of map fields are nested.
    EXPECT_TRUE(d->nested_type(i)->options().map_entry()) << d->nested_type(i)->full_name();
  }
  // With no enum nested in a message, the loop over each file's top-level enums in the test below
  // reaches all of them.
  EXPECT_EQ(d->enum_type_count(), 0) << d->full_name();
}

TEST(ProtocolFilesTest, NamingConventions) {
  std::set<std::string> own_json_names;
  for (const auto* file : ProtocolFiles()) {
    for (int i = 0; i < file->message_type_count(); ++i) CheckMessage(file->message_type(i), own_json_names);
    for (int i = 0; i < file->enum_type_count(); ++i) {
      const auto* e = file->enum_type(i);
      // Value 0 is the enum's prefix and "_UNSPECIFIED".
      EXPECT_TRUE(e->value(0)->name().ends_with("_UNSPECIFIED")) << e->full_name();
      // value(0) goes by position and FindValueByNumber by number, so this ties the two: the value
      // declared first must also be the one numbered zero, which is the default in proto3.
      EXPECT_EQ(e->FindValueByNumber(0), e->value(0)) << e->full_name();
      // "_UNSPECIFIED" has 12 characters, and cutting 11 keeps the underscore. An enum starting
      // with SEARCH_MODE_UNSPECIFIED gives "SEARCH_MODE_", so a value named SEARCH_MODEL would not
      // pass.
      const std::string prefix = e->value(0)->name().substr(0, e->value(0)->name().size() - 11);
      for (int v = 0; v < e->value_count(); ++v) {
        EXPECT_TRUE(e->value(v)->name().starts_with(prefix)) << e->value(v)->name();
      }
    }
  }
  const std::set<std::string> want = {
      "quorl.v1.ManifestConnectionField.is_required=required",
      "quorl.v1.ManifestCommandArgument.is_required=required",
  };
  EXPECT_EQ(own_json_names, want);
}

// Reserved numbers and names cannot be declared again, as the schema compiler refuses them. Were a
// number reused for something else, a peer with the older schema would read the new field as the
// old one.
TEST(ProtocolFilesTest, ReservedNumbersAndNames) {
  const auto* result = pb::DescriptorPool::generated_pool()->FindMessageTypeByName("quorl.v1.SearchResult");
  ASSERT_NE(result, nullptr);
  for (int n : {12, 13, 14, 15}) EXPECT_TRUE(result->IsReservedNumber(n)) << n;
  EXPECT_TRUE(result->IsReservedName("chunk_id"));
  EXPECT_TRUE(result->IsReservedName("whole_text"));
  const auto* code = pb::DescriptorPool::generated_pool()->FindEnumTypeByName("quorl.v1.HostVaultErrorCode");
  ASSERT_NE(code, nullptr);
  for (int n : {9, 10, 11}) EXPECT_TRUE(code->IsReservedNumber(n)) << n;
  // The counter-check: a number outside the reserved ones must not be reported as reserved.
  EXPECT_FALSE(code->IsReservedNumber(7));
  const auto* shared_code = pb::DescriptorPool::generated_pool()->FindEnumTypeByName("quorl.v1.ErrorCode");
  ASSERT_NE(shared_code, nullptr);
  EXPECT_EQ(shared_code->FindValueByName("ERROR_CODE_CONFLICT")->number(), 13);
  EXPECT_EQ(shared_code->FindValueByNumber(9), nullptr);
  // Declared first, numbered third.
  const auto* functions =
      pb::DescriptorPool::generated_pool()->FindMessageTypeByName("quorl.v1.ListSearchFunctionsResponse");
  ASSERT_NE(functions, nullptr);
  // field(0) follows the order of declaration, not the field numbers.
  EXPECT_EQ(functions->field(0)->name(), "error");
  EXPECT_EQ(functions->field(0)->number(), 3);
}

}  // namespace
}  // namespace quorl::shared::protocol
