// The note services of the host endpoint as the program lends them, for
// tests: the note use cases (move and rename with link repair, removal into
// the trash, link edits, frontmatter writes), the vault checks and the index
// queries with the change feed, all over the test composition's real vault
// and index.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>

#include <google/protobuf/util/json_util.h>

#include "core/kernel/adapter/index/changefeed/changefeed.h"
#include "core/kernel/adapter/plugin/hostendpoint/testing/calls.h"
#include "core/kernel/adapter/index/frontmatterpages/frontmatterpages.h"
#include "core/kernel/adapter/plugin/hostendpoint/lookups.h"
#include "core/kernel/adapter/plugin/hostendpoint/notes.h"
#include "core/kernel/container/testing/hostendpoint/composition.h"
#include "core/kernel/usecase/note/links.h"
#include "core/kernel/usecase/note/move.h"
#include "core/kernel/usecase/note/remove.h"
#include "core/kernel/usecase/note/write.h"
#include "core/kernel/usecase/notequery/filechanges.h"
#include "core/kernel/usecase/notequery/frontmatter.h"
#include "core/kernel/usecase/notequery/links.h"
#include "core/kernel/usecase/notequery/queries.h"
#include "core/kernel/usecase/vaultcheck/checks.h"
#include "core/kernel/usecase/vaultproblems/problems.h"

namespace quorl::core::kernel::container::testing::hostendpoint {

namespace un = usecase::note;
namespace nq = usecase::notequery;

class UseCaseNotes final : public he::NoteChanges {
 public:
  explicit UseCaseNotes(note::RealVault& real) {
    un::MovePorts move;
    move.readers = real.readers();
    move.writers = real.writers();
    move.links = real.queries();
    move.names = real.queries();
    move.sources = real.sources();
    move.index = real.Updater();
    mover_ = std::make_shared<un::Move>(move);
    rename_ = std::make_unique<un::Rename>(mover_, move, port::vaultport::WriteAdmission());
    un::RemovePorts remove;
    remove.writers = real.writers();
    remove.links = real.queries();
    remove.queries = real.sources();
    remove.filer = real.sources();
    remove.index = real.Updater();
    remove_ = std::make_unique<un::RemoveNote>(std::make_shared<un::Remove>(remove), real.readers());
    links_ = std::make_shared<un::EditLinks>(real.MakePorts());
    add_ = std::make_unique<un::AddLinks>(
        [links = links_](const base::Context& ctx, const Vault& vault, const std::string& path, const FileStat& stat,
                         const shared::note::domain::Link& first, const std::vector<shared::note::domain::Link>& rest) {
          return links->Add(ctx, vault, path, stat, first, rest);
        });
    frontmatter_ = std::make_unique<un::WriteFrontmatter>(real.MakePorts());
    auto queries = std::make_shared<adapter::index::note::Problems>(real.index().db().NoteProblems());
    problems_ = std::make_unique<usecase::vaultproblems::GetProblems>(
        std::make_shared<usecase::vaultcheck::Checks>(usecase::vaultcheck::NewChecks(queries)));
    parse_ = std::make_unique<usecase::vaultproblems::GetParseProblems>(queries);
  }

  he::NoteRenamed RenameNote(const base::Context& ctx, const Vault& vault, const std::string& path,
                             const std::string& title) const override {
    auto renamed = rename_->Execute(ctx, vault, path, title);
    return {renamed.Value.Path, renamed.Value.By == un::TitleSource::kFilename, renamed.Value.Moved, renamed.Err};
  }
  base::Partial<he::MoveResult> MoveNote(const base::Context& ctx, const Vault& vault, const std::string& from,
                                         const std::string& to) const override {
    return mover_->Execute(ctx, vault, {from, to});
  }
  he::NoteRemoved RemoveNote(const base::Context& ctx, const Vault& vault, const std::string& path) const override {
    auto removed = remove_->Execute(ctx, vault, path, false);
    return {removed.Value.Trashed, removed.Value.Dangling, removed.Err};
  }
  base::Result<he::ProblemsFound> GetProblems(const base::Context& ctx, const Vault& vault,
                                              const std::vector<std::string>& checks) const override {
    std::vector<shared::note::domain::Check> names;
    for (const auto& name : checks) names.emplace_back(name);
    auto found = problems_->Execute(ctx, vault, names);
    if (!found) return base::Fail(std::move(found).error());
    he::ProblemsFound out;
    for (const auto& name : found->Ran) out.Ran.push_back(name.str());
    out.Found = std::move(found->Found);
    return out;
  }
  base::Result<std::vector<he::VaultProblem>> GetParseProblems(const base::Context& ctx,
                                                               const Vault& vault) const override {
    return parse_->Execute(ctx, vault);
  }
  std::vector<he::NoteEdited> AddLinks(const base::Context& ctx, const Vault& vault,
                                       const std::vector<he::LinkAddition>& additions) const override {
    std::vector<un::LinkAddition> own;
    for (const auto& addition : additions) own.push_back({addition.From, addition.Baseline, addition.Link, {}});
    return add_->Execute(ctx, vault, own);
  }
  he::NoteEdited UpdateLinks(const base::Context& ctx, const Vault& vault, const std::string& from,
                             const shared::note::domain::Address& target, const shared::note::domain::Link& fields,
                             const FileStat& baseline) const override {
    return Stat(links_->Update(ctx, vault, from, target, fields, baseline));
  }
  he::NoteEdited RemoveLinks(const base::Context& ctx, const Vault& vault, const std::string& from,
                             const shared::note::domain::Address& target, const shared::note::domain::LinkRole& role,
                             const FileStat& baseline) const override {
    return Stat(links_->RemoveTargetLinks(ctx, vault, from, target, role, baseline));
  }
  std::vector<he::NoteEdited> WriteFrontmatter(const base::Context& ctx, const Vault& vault,
                                               const std::vector<he::FrontmatterWrite>& writes) const override {
    std::vector<un::FrontmatterWrite> own;
    for (const auto& write : writes) own.push_back({write.Path, write.Baseline, write.Values});
    return frontmatter_->Execute(ctx, vault, own);
  }

 private:
  static he::NoteEdited Stat(const shared::note::edit::Applied& applied) {
    if (applied.Err) return base::Fail(applied.Err);
    return applied.Value;
  }

  std::shared_ptr<un::Move> mover_;
  std::unique_ptr<un::Rename> rename_;
  std::unique_ptr<un::RemoveNote> remove_;
  std::shared_ptr<un::EditLinks> links_;
  std::unique_ptr<un::AddLinks> add_;
  std::unique_ptr<un::WriteFrontmatter> frontmatter_;
  std::unique_ptr<usecase::vaultproblems::GetProblems> problems_;
  std::unique_ptr<usecase::vaultproblems::GetParseProblems> parse_;
};

class UseCaseLookups final : public he::NoteLookups {
 public:
  explicit UseCaseLookups(note::RealVault& real)
      : links_(real.queries()),
        notes_(real.queries()),
        types_(real.queries()),
        named_(real.queries()),
        typed_(real.queries()),
        backlinks_(real.queries()),
        resolve_(real.queries()),
        frontmatter_(std::make_shared<adapter::index::frontmatterpages::FrontmatterPages>(
                         real.index().db().NoteQueryReads()),
                     std::make_shared<adapter::index::changefeed::Feed>(real.index().db().FileChanges()),
                     nq::kHostFrontmatterLimits),
        changes_(std::make_shared<adapter::index::changefeed::Feed>(real.index().db().FileChanges())) {}

  base::Result<std::unordered_map<std::string, shared::note::domain::NoteRef>> GetNotes(
      const base::Context& ctx, const VaultID& vault, const std::vector<std::string>& paths) const override {
    return notes_.Execute(ctx, vault, paths);
  }
  base::Result<std::unordered_map<std::string, shared::note::domain::NoteType>> GetTypes(
      const base::Context& ctx, const VaultID& vault, const std::vector<std::string>& paths) const override {
    return types_.Execute(ctx, vault, paths);
  }
  base::Result<std::vector<std::string>> GetNamedPaths(const base::Context& ctx, const VaultID& vault,
                                                       std::string_view name) const override {
    return named_.Execute(ctx, vault, name);
  }
  base::Result<std::vector<std::string>> GetPathsOfType(const base::Context& ctx, const VaultID& vault,
                                                        const std::string& type) const override {
    return typed_.Execute(ctx, vault, shared::note::domain::NoteType(type));
  }
  base::Result<std::vector<shared::note::domain::ResolvedLink>> GetLinks(const base::Context& ctx,
                                                                         const VaultID& vault,
                                                                         const std::string& path) const override {
    return links_->GetLinks(ctx, vault, path);
  }
  base::Result<std::vector<shared::note::domain::Backlink>> GetBacklinks(const base::Context& ctx,
                                                                         const VaultID& vault,
                                                                         const std::string& path) const override {
    return backlinks_.Execute(ctx, vault, path);
  }
  base::Result<std::unordered_map<std::string, shared::note::domain::ResolvedLink>> ResolveLinks(
      const base::Context& ctx, const VaultID& vault, const std::string& from,
      const std::vector<std::string>& addresses) const override {
    return resolve_.Execute(ctx, vault, from, addresses);
  }
  base::Result<domain::frontmatter::Page> ReadFrontmatter(const base::Context& ctx, const VaultID& vault,
                                                          const domain::frontmatter::Query& query) const override {
    return frontmatter_.Execute(ctx, vault, query);
  }
  base::Result<domain::filechange::Page> ListFileChanges(const base::Context& ctx, const VaultID& vault,
                                                         const domain::filechange::Query& query) const override {
    return changes_.Execute(ctx, vault, query);
  }
  // Every plugin takes every file but those the test names as "<plugin> <path>".
  bool IsTakingFile(const std::string& pluginID, std::string_view path,
                    const std::vector<std::string>&) const override {
    std::lock_guard lock(mu);
    return !untaken.contains(pluginID + " " + std::string(path));
  }

  mutable std::mutex mu;
  std::set<std::string> untaken;

 private:
  std::shared_ptr<adapter::index::note::Queries> links_;
  nq::GetNotes notes_;
  nq::GetTypes types_;
  nq::GetNamedPaths named_;
  nq::GetPathsOfType typed_;
  nq::GetBacklinks backlinks_;
  nq::ResolveLinks resolve_;
  nq::ReadFrontmatter frontmatter_;
  nq::ListFileChanges changes_;
};

// Lends both to the composition's endpoint for as long as it lives.
struct NoteServices {
  HostComposition& c;
  UseCaseNotes notes{c.real};
  UseCaseLookups lookups{c.real};

  explicit NoteServices(HostComposition& composition) : c(composition) {
    c.lender.Update([this](he::Lent& lent) {
      lent.Notes = &notes;
      lent.Lookups = &lookups;
    });
  }
  ~NoteServices() {
    c.lender.Update([](he::Lent& lent) {
      lent.Notes = nullptr;
      lent.Lookups = nullptr;
    });
  }
  NoteServices(const NoteServices&) = delete;
  NoteServices& operator=(const NoteServices&) = delete;
};

// A writer ("tok-w", every permission), an editor ("tok-e", reading and
// writing, no vault management) and a reader ("tok-r", "vault:read" only).
class NoteCallers final : public he::Identity {
 public:
  std::optional<std::string> GetPluginIDByToken(std::string_view token) const override {
    if (token == "tok-w") return "p.write";
    if (token == "tok-r") return "p.read";
    if (token == "tok-e") return "p.edit";
    return std::nullopt;
  }
  base::Result<void> CheckPluginPermission(const std::string& pluginID, std::string_view permission) const override {
    if (pluginID == "p.write" || permission == "vault:read") return base::Ok();
    if (pluginID == "p.edit" && permission == "vault:write") return base::Ok();
    return base::Fail(base::NewError("plugin permission denied"));
  }
};

template <typename Res>
struct Answered {
  Res msg;
  std::string code;  // the RPC code, "" on success
  std::string body;
};

// The endpoint with the note services, called as a plugin calls it.
struct NoteHost {
  HostComposition c{std::make_unique<NoteCallers>(), {}};
  NoteServices services{c};
  int port = 0;

  NoteHost() {
    auto opened = c.server->Open(base::Context::Background());
    EXPECT_TRUE(opened) << opened.error().Message();
    port = opened.value_or(0);
  }

  // Writes the files into the vault and takes them into the index.
  void Put(const std::vector<std::pair<std::string, std::string>>& files) {
    std::vector<std::string> paths;
    for (const auto& [path, content] : files) {
      c.real.Put(path, content);
      paths.push_back(path);
    }
    auto indexed = c.real.Updater()(base::Context::Background(), c.real.vault(), paths);
    EXPECT_TRUE(indexed) << indexed.error().Message();
  }

  template <typename Res, typename Req>
  Answered<Res> Do(const std::string& method, const Req& request, const std::string& token = "tok-w") {
    return Call<Res>("HostVaultService", method, request, token);
  }

  template <typename Res, typename Req>
  Answered<Res> Call(const std::string& service, const std::string& method, const Req& request,
                     const std::string& token = "tok-w") {
    std::string json;
    EXPECT_TRUE(google::protobuf::util::MessageToJsonString(request, &json).ok());
    auto answer = he::testing::Call(port, "/quorl.v1." + service + "/" + method, "Bearer " + token, json);
    Answered<Res> out;
    out.code = answer.code;
    out.body = answer.body;
    if (answer.status == 200) {
      google::protobuf::util::JsonParseOptions options;
      options.ignore_unknown_fields = true;
      EXPECT_TRUE(google::protobuf::util::JsonStringToMessage(answer.body, &out.msg, options).ok()) << answer.body;
    }
    return out;
  }
};

}  // namespace quorl::core::kernel::container::testing::hostendpoint
