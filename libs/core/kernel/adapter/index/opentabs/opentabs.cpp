/*
 * Turns a vault's open tabs into one JSON text and back, and keeps that text as a single value per
 * vault in the index. A write encodes first and reaches the database only if that succeeds; a read
 * fetches the text through the other handle and decodes it. The encoder lays out the members by
 * hand in a fixed order, so equal workspaces give equal text. Failures travel as results, and the
 * repository prefixes them with the failed step and the vault's ID.
 */
#include "core/kernel/adapter/index/opentabs/opentabs.h"

#include <nlohmann/json.hpp>

#include <optional>

#include "base/format.h"
#include "base/json.h"
#include "core/kernel/adapter/index/opentabs/sql_files.h"
#include "core/kernel/adapter/index/sqlfile/sqlfile.h"
#include "core/kernel/adapter/index/sqlwrite/sqlwrite.h"
#include "platform/sqlite/errors.h"

namespace quorl::core::kernel::adapter::index::opentabs {

namespace {

using domain::window::OpenTabs;
using domain::window::Tab;
using nlohmann::json;
using shared::note::domain::Vault;

using Statements = sqlfile::Statements<kEmbeddedFilesNames, EmbeddedFiles>;
using StatementName = Statements::Name;

std::string_view Statement(StatementName name) { return Statements::Text(name); }

// The text of member key of object, "" when missing or null.
base::Result<std::string> TextMember(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::string();
  // Other types are refused, not converted: {"id":1} fails the whole decode instead of reading as
  // "1".
  if (!it->is_string()) return base::Fail(base::Errorf("%q is not a text", key));
  return it->get<std::string>();
}

void AppendMember(std::string& out, const char* key, std::string_view value) {
  base::AppendJsonString(out, key);
  out += ':';
  base::AppendJsonString(out, value);
}

}  // namespace

base::Result<std::string> EncodeWorkspace(const OpenTabs& tabs) {
  std::string out = "{\"tabs\":[";
  bool active = false;
  for (size_t i = 0; i < tabs.Tabs.size(); ++i) {
    const Tab& tab = tabs.Tabs[i];
    // Stays true once a tab carries ActiveID. With the single tab "t1" and ActiveID "t9" it ends
    // false, and "activeId" is stored as "".
    active = active || tab.ID == tabs.ActiveID;
    if (i > 0) out += ',';
    out += '{';
    AppendMember(out, "id", tab.ID);
    out += ',';
    AppendMember(out, "kind", tab.Kind);
    out += ',';
    AppendMember(out, "path", tab.Path);
    out += ',';
    AppendMember(out, "title", tab.Title);
    out += ',';
    AppendMember(out, "state", tab.State);
    out += '}';
  }
  out += "],";
  AppendMember(out, "activeId", active ? tabs.ActiveID : "");
  if (!tabs.Layout.empty()) {
    // Compacting also proves that the layout is JSON. That matters because the result is appended
    // raw, as a nested value and not as a quoted string, so broken text would spoil the whole
    // object.
    auto layout = base::CompactJson(tabs.Layout);
    if (!layout) return base::Fail(base::Errorf("the layout: %w", layout.error()));
    out += ",\"layout\":";
    out += *layout;
  }
  out += '}';
  return out;
}

base::Result<OpenTabs> DecodeWorkspace(std::string_view value) {
  auto parsed = base::ParseJson(value);
  if (!parsed) return base::Fail(base::Errorf("the value is not valid JSON: %w", parsed.error()));
  const json& workspace = *parsed;
  OpenTabs tabs;
  if (workspace.is_null()) return tabs;
  if (!workspace.is_object()) return base::Fail(base::NewError("the value is no JSON object"));
  if (auto list = workspace.find("tabs"); list != workspace.end() && !list->is_null()) {
    if (!list->is_array()) return base::Fail(base::NewError("\"tabs\" is not an array"));
    for (const json& item : *list) {
      Tab tab;
      // A null entry still yields a Tab, with empty fields, so the tabs after it keep their
      // positions.
      if (!item.is_null()) {
        if (!item.is_object()) return base::Fail(base::NewError("a tab is no JSON object"));
        QUORL_ASSIGN_OR_RETURN(tab.ID, TextMember(item, "id"));
        QUORL_ASSIGN_OR_RETURN(tab.Kind, TextMember(item, "kind"));
        QUORL_ASSIGN_OR_RETURN(tab.Path, TextMember(item, "path"));
        QUORL_ASSIGN_OR_RETURN(tab.Title, TextMember(item, "title"));
        QUORL_ASSIGN_OR_RETURN(tab.State, TextMember(item, "state"));
      }
      tabs.Tabs.push_back(std::move(tab));
    }
  }
  // Taken as stored; matching it against the tabs happens only when encoding.
  QUORL_ASSIGN_OR_RETURN(tabs.ActiveID, TextMember(workspace, "activeId"));
  // The layout as written, its number literals kept; the last one counts.
  std::optional<std::string_view> layout;
  // Scans the original text because printing the parsed tree would rewrite literals, such as 2.50
  // to 2.5. The view is used after the scan has ended, so value must stay alive until it is copied
  // into Layout. A null layout comes back as the text "null", not as an empty one.
  auto members = base::ForEachJsonMember(value, 0, [&](std::string key, std::string_view text) -> base::Result<void> {
    if (key == "layout") layout = text;
    return base::Ok();
  });
  if (!members) return base::Fail(base::NewError("the value is no JSON object"));
  if (layout) tabs.Layout = std::string(*layout);
  return tabs;
}

base::Result<OpenTabs> Repository::ReadOpenTabs(const base::Context& ctx, const Vault& vault) {
  auto got = read_.QueryRowContext(ctx, Statement("read"), {vault.ID.view(), kWorkspaceKey}).Get<std::string>();
  if (!got) return base::Fail(base::Errorf("read editor workspace of %s: %w", vault.ID.view(), got.error()));
  // The outer layer of got is the query's success, the inner one whether a value was found.
  if (!*got) return OpenTabs{};
  auto tabs = DecodeWorkspace(**got);
  if (!tabs) return base::Fail(base::Errorf("decode editor workspace of %s: %w", vault.ID.view(), tabs.error()));
  return tabs;
}

base::Result<void> Repository::WriteOpenTabs(const base::Context& ctx, const Vault& vault, const OpenTabs& tabs) {
  auto value = EncodeWorkspace(tabs);
  if (!value) return base::Fail(base::Errorf("encode editor workspace of %s: %w", vault.ID.view(), value.error()));
  if (auto done = sqlwrite::Exec(ctx, write_, Statement("write"), {vault.ID.view(), kWorkspaceKey, *value}); !done) {
    return base::Fail(base::Errorf("write editor workspace of %s: %w", vault.ID.view(), done.error()));
  }
  return base::Ok();
}

}  // namespace quorl::core::kernel::adapter::index::opentabs
