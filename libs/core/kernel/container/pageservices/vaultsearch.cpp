#include "core/kernel/container/pageservices/vaultsearch.h"

#include <utility>

#include "core/kernel/usecase/search/snippet.h"
#include "core/kernel/usecase/textversion/versions.h"

namespace quorl::core::kernel::container::pageservices {

namespace vaultsvc = adapter::window::vaultsvc;
namespace searchsvc = adapter::window::searchsvc;
namespace textsvc = adapter::window::textsvc;
namespace search = usecase::search;
using shared::note::domain::Vault;

namespace {

class VaultSearchWindow final : public vaultsvc::Window {
 public:
  explicit VaultSearchWindow(std::shared_ptr<const usecase::windowsession::Runtime> runtime)
      : runtime_(std::move(runtime)) {}
  vaultsvc::VaultState GetVaultState() override {
    const usecase::windowsession::VaultState state = usecase::windowsession::GetVaultState(*runtime_);
    return vaultsvc::VaultState{
        .vault = state.vault, .IsReady = state.IsReady, .Error = state.Error, .WatchError = state.WatchError};
  }

 private:
  std::shared_ptr<const usecase::windowsession::Runtime> runtime_;
};

class NoticeChanges final : public vaultsvc::Changes {
 public:
  explicit NoticeChanges(std::shared_ptr<const adapter::window::notices::Notices> notices)
      : notices_(std::move(notices)) {}
  base::Subscription<vaultsvc::Change> SubscribeChanges() override { return notices_->SubscribeChanges(); }

 private:
  std::shared_ptr<const adapter::window::notices::Notices> notices_;
};

class RegistryCancels final : public searchsvc::Cancels {
 public:
  explicit RegistryCancels(std::shared_ptr<usecase::searchcancel::Searches> searches)
      : searches_(std::move(searches)) {}
  std::pair<base::Context, std::function<void()>> Start(const base::Context& ctx, const std::string& id) override {
    return searches_->Start(ctx, id);
  }
  void Cancel(const std::string& id) override { searches_->Cancel(id); }

 private:
  std::shared_ptr<usecase::searchcancel::Searches> searches_;
};

}  // namespace

std::shared_ptr<vaultsvc::Window> NewVaultWindow(std::shared_ptr<const usecase::windowsession::Runtime> runtime) {
  return std::make_shared<VaultSearchWindow>(std::move(runtime));
}

std::shared_ptr<vaultsvc::Changes> NewVaultChanges(std::shared_ptr<const adapter::window::notices::Notices> notices) {
  return std::make_shared<NoticeChanges>(std::move(notices));
}

searchsvc::SearchCalls NewSearchCalls(SearchUseCases uses) {
  searchsvc::SearchCalls calls;
  calls.FindNames = [names = std::move(uses.names)](const base::Context& ctx, const Vault& vault,
                                                    std::string_view query, int64_t limit) {
    return names->Execute(ctx, vault, query, limit);
  };
  calls.FindText = [text = std::move(uses.text)](const base::Context& ctx, const Vault& vault, std::string_view query,
                                                 searchsvc::Mode mode, int64_t limit) {
    return text->Execute(ctx, vault, query, mode, limit);
  };
  calls.CutSnippet = [](std::string_view text, int64_t offset, std::string_view query) {
    return search::CutSnippet(text, offset, query);
  };
  if (uses.query) {
    // Typed in the window, so its reranking goes before background work.
    calls.RunQuery = [query = std::move(uses.query), generations = std::move(uses.generations)](
                         const base::Context& ctx, const Vault& vault, std::string_view text,
                         int limit) -> base::Result<searchsvc::QueryFound> {
      domain::searchquery::Request request{.Text = std::string(text),
                                           .Limit = limit,
                                           .Priority = domain::modelcall::Priority::kInteractive,
                                           .IndexGeneration = generations ? generations->GetGeneration(vault.ID) : ""};
      QUORL_ASSIGN_OR_RETURN(domain::searchquery::SearchResults found, query->Execute(ctx, vault, request));
      return searchsvc::QueryFound{.Results = std::move(found.Results), .Warnings = std::move(found.Warnings)};
    };
  }
  return calls;
}

std::shared_ptr<searchsvc::Cancels> NewSearchCancels(std::shared_ptr<usecase::searchcancel::Searches> searches) {
  return std::make_shared<RegistryCancels>(std::move(searches));
}

textsvc::TextCalls NewTextCalls(std::shared_ptr<const usecase::textversion::FileText> text) {
  textsvc::TextCalls calls;
  if (!text) return calls;
  calls.ReadLiveText = [text](const base::Context& ctx, const Vault& vault, std::string_view path) {
    return text->ReadLiveText(ctx, vault, path);
  };
  calls.CreateEdit = [text](const base::Context& ctx, const Vault& vault, const textsvc::Edit& edit) {
    return text->CreateEdit(ctx, vault,
                            usecase::textversion::TextEdit{
                                .PluginID = edit.PluginID, .Path = edit.Path, .Source = edit.Source,
                                .Segments = edit.Segments});
  };
  calls.IsInvalid = [](const base::Error& err) { return base::Is(err, usecase::textversion::ErrInvalidVersion()); };
  return calls;
}

}  // namespace quorl::core::kernel::container::pageservices
