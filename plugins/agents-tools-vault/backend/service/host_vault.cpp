/*
 * Passes the vault ports on to the SDK's host client, with the same arguments and with the
 * client's Result returned unchanged. HostVault serves the work in one vault and HostVaultList the
 * list of vaults; each owns a copy of the client and keeps no other state, so the binding of that
 * copy decides which vault HostVault works in. ListNotePaths is the exception to plain forwarding:
 * it joins the pages of several requests into one list.
 */
#include "agents-tools-vault/backend/service/host_vault.h"

namespace quorl::plugins::agents_tools_vault::backend::service {

namespace {

namespace host = plugin::sdk::host;
namespace domain = shared::note::domain;
using base::Context;
using base::Result;

// One class implements all the vault ports, so Call in service.cpp can pass the same object for
// each port a use case asks for.
class HostVault final : public ports::VaultPorts {
 public:
  explicit HostVault(host::Client client) : c_(std::move(client)) {}

  Result<ports::FileContent> Read(const Context& ctx, std::string_view path) const override {
    // Nothing is converted here: the port's type has to be the client's own or one it converts to.
    // A change to the SDK's type therefore shows up in the ports or breaks the build at this line.
    return c_.Read(ctx, path);
  }
  Result<ports::FileRange> ReadRange(const Context& ctx, std::string_view path, int64_t start,
                                     int64_t length) const override {
    return c_.ReadRange(ctx, path, start, length);
  }
  Result<domain::FileStat> StatFile(const Context& ctx, std::string_view path) const override {
    return c_.StatFile(ctx, path);
  }
  Result<void> Create(const Context& ctx, std::string_view path, std::string content) const override {
    // The content was taken by value and is moved on, so a large file is not copied again at this
    // step. Write does the same.
    return c_.Create(ctx, path, std::move(content));
  }
  // The lock object goes straight to the caller and no reference to it is kept here, so the caller
  // decides how long it lives.
  Result<host::VaultLock> Lock(const Context& ctx) const override { return c_.Lock(ctx); }
  Result<domain::FileStat> Write(const Context& ctx, std::string_view path, std::string content,
                                 const domain::FileStat& baseline) const override {
    // The baseline is passed on without being compared with the file here; a mismatch has to come
    // back as an error of the client. UpdateLinks and RemoveLinks treat theirs in the same way.
    return c_.Write(ctx, path, std::move(content), baseline);
  }
  Result<void> Scan(const Context& ctx, std::vector<std::string> paths) const override {
    return c_.Scan(ctx, std::move(paths));
  }
  Result<std::vector<std::string>> GetNamedPaths(const Context& ctx, std::string_view name) const override {
    return c_.GetNamedPaths(ctx, name);
  }
  Result<std::map<std::string, domain::NoteRef>> GetNotes(const Context& ctx,
                                                          std::vector<std::string> paths) const override {
    return c_.GetNotes(ctx, std::move(paths));
  }
  Result<std::vector<std::string>> ListNotePaths(const Context& ctx) const override {
    // The frontmatter pages list every note; one small key keeps them short.
    host::FrontmatterQuery query{.Paths = {}, .Keys = {"title"}, .PageSize = 0, .PageToken = {}};
    std::vector<std::string> paths;
    // The first request carries an empty token. If it answers with token "a", the second request
    // sends "a"; an empty token in that answer, or "a" once more, ends the loop. Keys and PageSize
    // stay the same throughout because only PageToken changes.
    for (;;) {
      // An error on a later page discards the paths gathered so far and is returned in their
      // place.
      QUORL_ASSIGN_OR_RETURN(host::FrontmatterPage page, c_.ReadFrontmatter(ctx, query));
      // Runs before the check for the end, so the notes of the last page are included. The paths
      // keep the order of the pages; they are neither sorted nor checked for duplicates.
      for (auto& note : page.Notes) paths.push_back(std::move(note.Path));
      // A token that does not move on would page for ever.
      if (page.NextPageToken.empty() || page.NextPageToken == query.PageToken) return paths;
      // The move has to come after the comparison above, which still reads both tokens.
      query.PageToken = std::move(page.NextPageToken);
    }
  }
  Result<std::vector<domain::ResolvedLink>> GetLinks(const Context& ctx, std::string_view path) const override {
    return c_.GetLinks(ctx, path);
  }
  Result<std::vector<domain::ResolvedLink>> GetBacklinks(const Context& ctx, std::string_view path) const override {
    return c_.GetBacklinks(ctx, path);
  }
  Result<std::map<std::string, domain::ResolvedLink>> ResolveLinks(const Context& ctx, std::string_view path,
                                                                   std::vector<std::string> addresses) const override {
    return c_.ResolveLinks(ctx, path, std::move(addresses));
  }
  Result<ports::VaultProblems> GetProblems(const Context& ctx, std::vector<std::string> checks) const override {
    return c_.GetProblems(ctx, std::move(checks));
  }
  // A Result that holds a value does not mean that each note was moved: the list has an entry for
  // each path with its own outcome. RemoveNotes reports in the same way.
  Result<std::vector<ports::NoteMove>> MoveNotes(const Context& ctx, std::vector<std::string> paths,
                                                 std::string_view folder) const override {
    return c_.MoveNotes(ctx, std::move(paths), folder);
  }
  Result<std::vector<ports::NoteRemoval>> RemoveNotes(const Context& ctx,
                                                      std::vector<std::string> paths) const override {
    return c_.RemoveNotes(ctx, std::move(paths));
  }
  Result<ports::NoteRename> RenameNote(const Context& ctx, std::string_view path,
                                       std::string_view title) const override {
    return c_.RenameNote(ctx, path, title);
  }
  Result<std::vector<ports::LinkAdded>> AddLinks(const Context& ctx,
                                                 const std::vector<ports::LinkAddition>& additions) const override {
    return c_.AddLinks(ctx, additions);
  }
  Result<domain::FileStat> UpdateLinks(const Context& ctx, std::string_view from, const domain::Address& target,
                                       const domain::Link& link, const domain::FileStat& baseline) const override {
    return c_.UpdateLinks(ctx, from, target, link, baseline);
  }
  Result<domain::FileStat> RemoveLinks(const Context& ctx, std::string_view from, const domain::Address& target,
                                       const domain::LinkRole& role, const domain::FileStat& baseline) const override {
    return c_.RemoveLinks(ctx, from, target, role, baseline);
  }
  // Takes no id, since the vault meant is the one the client is bound to.
  Result<domain::Vault> GetVault(const Context& ctx) const override { return c_.GetVault(ctx); }
  Result<std::vector<domain::Vault>> GetVaults(const Context& ctx) const override { return c_.GetVaults(ctx); }

 private:
  host::Client c_;
};

// The methods that act on a vault take its id or folder as an argument, where HostVault relies on
// the binding of its client. That is why one object can serve calls from different vaults.
class HostVaultList final : public ports::VaultList {
 public:
  explicit HostVaultList(host::Client client) : c_(std::move(client)) {}

  Result<domain::Vault> AddVault(const Context& ctx, std::string_view folder, std::string_view name) const override {
    return c_.AddVault(ctx, folder, name);
  }
  Result<std::vector<ports::VaultEntry>> GetVaultList(const Context& ctx) const override {
    return c_.GetVaultList(ctx);
  }
  Result<void> OpenVault(const Context& ctx, const domain::VaultID& id) const override {
    return c_.OpenVault(ctx, id);
  }
  Result<std::string> RemoveVault(const Context& ctx, const domain::VaultID& id) const override {
    return c_.RemoveVault(ctx, id);
  }
  Result<domain::Vault> RenameVault(const Context& ctx, const domain::VaultID& id,
                                    std::string_view name) const override {
    return c_.RenameVault(ctx, id, name);
  }

 private:
  host::Client c_;
};

}  // namespace

// Binds nothing itself, so the client has to be bound to the right vault before it is passed in.
std::unique_ptr<ports::VaultPorts> NewHostVault(host::Client client) {
  return std::make_unique<HostVault>(std::move(client));
}

std::unique_ptr<ports::VaultList> NewHostVaultList(host::Client client) {
  return std::make_unique<HostVaultList>(std::move(client));
}

}  // namespace quorl::plugins::agents_tools_vault::backend::service
