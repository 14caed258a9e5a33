#include "core/kernel/container/pageservices/pageservices.h"

#include <utility>

#include "core/kernel/domain/window/errors.h"
#include "core/kernel/port/vaultport/vaultport.h"
#include "core/kernel/usecase/vaultregistry/registry.h"
#include "shared/note/domain/vaults.h"

namespace quorl::core::kernel::container::pageservices {

namespace notesvc = adapter::window::notesvc;
namespace filesvc = adapter::window::filesvc;
namespace mediasvc = adapter::window::mediasvc;
namespace vaultfiles = usecase::vaultfiles;
using shared::note::domain::Vault;

port::vaultport::WriteAdmission NewWriteAdmission(std::shared_ptr<adapter::window::gate::Writes> writes) {
  return [writes = std::move(writes)]() -> base::Result<port::vaultport::Release> {
    QUORL_ASSIGN_OR_RETURN(auto finish, writes->AdmitWrite());
    return port::vaultport::Release(std::move(finish));
  };
}

notesvc::ProseCalls NewProseCalls(NoteUseCases uses) {
  notesvc::ProseCalls calls;
  calls.Read = [read = uses.read](const base::Context& ctx, const Vault& vault, const std::string& path) {
    return read->Execute(ctx, vault, path);
  };
  calls.Save = [save = uses.save](const base::Context& ctx, const Vault& vault, const std::string& path,
                                  std::string_view body, const std::optional<shared::note::edit::Baseline>& baseline) {
    return save->Save(ctx, vault, path, body, baseline);
  };
  calls.Create = [create = uses.create](const base::Context& ctx, const Vault& vault, notesvc::NewNote note,
                                        bool untitled) {
    usecase::note::NewNote fresh{.Title = std::move(note.Title), .Body = {}, .Path = std::move(note.Path), .Links = {},
                                 .Named = {}};
    for (auto& link : note.Links) {
      fresh.Named.push_back(usecase::note::NamedLink{.To = std::move(link.To),
                                                     .Role = std::move(link.Role),
                                                     .Type = std::move(link.Type),
                                                     .Why = std::move(link.Why),
                                                     .Label = std::move(link.Label),
                                                     .Marker = std::move(link.Marker)});
    }
    usecase::note::Created made =
        untitled ? create->ExecuteUntitled(ctx, vault, std::move(fresh)) : create->Execute(ctx, vault, std::move(fresh));
    notesvc::Created out;
    out.Value = std::move(made.Value.Path);
    out.IsLinkUnnamed = made.Err && base::Is(made.Err, usecase::note::ErrNoNamedNote());
    out.IsNameExhausted = made.Err && base::Is(made.Err, usecase::note::ErrNoUntitledName());
    out.Err = std::move(made.Err);
    return out;
  };
  calls.Rename = [rename = uses.rename](const base::Context& ctx, const Vault& vault, const std::string& path,
                                        const std::string& title) {
    usecase::note::Renamed renamed = rename->Execute(ctx, vault, path, title);
    notesvc::Renamed out;
    out.Value.Path = std::move(renamed.Value.Path);
    out.Value.Title = std::move(renamed.Value.Title);
    if (!out.Value.Path.empty()) {
      const bool by_filename = renamed.Value.By == usecase::note::TitleSource::kFilename;
      out.Value.By = by_filename ? notesvc::NameSource::kFilename : notesvc::NameSource::kFrontmatter;
    }
    out.Value.Moved = std::move(renamed.Value.Moved);
    out.Err = std::move(renamed.Err);
    return out;
  };
  if (uses.frontmatter) {
    calls.WriteProperties = [frontmatter = uses.frontmatter, admission = uses.admission](
                                const base::Context& ctx, const Vault& vault, const std::string& path,
                                const std::map<std::string, std::optional<shared::note::yaml::Value>>& values,
                                const shared::note::domain::FileStat& at) {
      return usecase::note::WriteUnder(admission, [&] {
        return frontmatter->Apply(ctx, vault, usecase::note::FrontmatterWrite{.Path = path, .FileStat = at, .Values = values});
      });
    };
  }
  return calls;
}

namespace {

filesvc::Listing ToListing(vaultfiles::FolderListing listing) {
  filesvc::Listing out;
  out.Entries = std::move(listing.Folder.Entries);
  if (listing.Folder.Types) {
    for (auto& [path, type] : *listing.Folder.Types) out.Types[path] = type.str();
  }
  if (listing.Folder.Properties) out.Properties = std::move(*listing.Folder.Properties);
  out.TabKinds = std::move(listing.TabKinds);
  return out;
}

}  // namespace

filesvc::FileCalls NewFileCalls(FileUseCases uses) {
  filesvc::FileCalls calls;
  if (uses.list_folder) {
    calls.ListFolder = [list = uses.list_folder](const base::Context& ctx, const Vault& vault,
                                                 const std::string& folder) -> base::Result<filesvc::Listing> {
      QUORL_ASSIGN_OR_RETURN(auto listing, list->Execute(ctx, vault, folder));
      return ToListing(std::move(listing));
    };
  }
  if (uses.list_kinds) {
    calls.ListFileKinds = [kinds = uses.list_kinds](const base::Context& ctx, const Vault& vault,
                                                    const std::vector<std::string>& paths)
        -> base::Result<filesvc::Listing> {
      QUORL_ASSIGN_OR_RETURN(auto listing, kinds->Execute(ctx, vault, paths));
      return ToListing(std::move(listing));
    };
  }
  if (uses.create_folder) {
    calls.CreateFolder = [create = uses.create_folder](const base::Context& ctx, const Vault& vault,
                                                       const std::string& path) {
      return create->Execute(ctx, vault, path);
    };
  }
  if (uses.empty_trash) {
    calls.EmptyTrash = [empty = uses.empty_trash](const base::Context& ctx, const Vault& vault) {
      return empty->Execute(ctx, vault);
    };
  }
  calls.MoveFile = [move = uses.move](const base::Context& ctx, const Vault& vault, const std::string& from,
                                      const std::string& to) {
    usecase::vaultmove::FileMoved moved = move->Execute(ctx, vault, from, to);
    return filesvc::FileMoved{{std::move(moved.Value), std::move(moved.Err)}, moved.IsIndexOutdated};
  };
  calls.RemoveFile = [remove = uses.remove](const base::Context& ctx, const Vault& vault, const std::string& path) {
    usecase::note::FileRemoved removed = remove->Execute(ctx, vault, path);
    filesvc::RemovedFile file{std::move(removed.Value.Path), std::move(removed.Value.Trashed),
                              std::move(removed.Value.Dangling)};
    return filesvc::FileRemoved{{std::move(file), std::move(removed.Err)}, removed.IsIndexOutdated};
  };
  return calls;
}

NoteUseCases NewNoteUseCases(const usecase::note::Ports& ports, const usecase::note::MovePorts& move_ports,
                             std::shared_ptr<const usecase::note::Move> mover,
                             std::shared_ptr<const usecase::note::Create> create,
                             port::vaultport::WriteAdmission admission) {
  return NoteUseCases{
      .read = std::make_shared<usecase::note::Read>(ports.readers),
      .save = std::make_shared<usecase::note::Write>(ports, usecase::note::WriteOptions{.admission = admission}),
      .create = std::move(create),
      .rename = std::make_shared<usecase::note::Rename>(std::move(mover), move_ports, admission),
      .frontmatter = std::make_shared<usecase::note::WriteFrontmatter>(ports),
      .admission = admission,
  };
}

FileUseCases NewFileUseCases(const FilePorts& ports) {
  FileUseCases uses;
  uses.list_folder = std::make_shared<vaultfiles::ListFolder>(
      std::make_shared<vaultfiles::GetFolderEntries>(ports.readers, ports.types), ports.tab_kinds);
  uses.list_kinds = std::make_shared<vaultfiles::ListFileKinds>(
      std::make_shared<vaultfiles::GetFileKinds>(ports.readers, ports.types), ports.chooser);
  uses.create_folder = std::make_shared<vaultfiles::CreateFolder>(ports.folders, ports.admit_folder);
  auto move = std::make_shared<usecase::vaultmove::Move>(ports.movers, ports.links, ports.under, ports.source_mover,
                                                         ports.notes);
  uses.move = std::make_shared<usecase::vaultmove::MoveFile>(std::move(move), ports.admission, ports.follow);
  usecase::note::RemovePorts remove;
  remove.writers = ports.movers;
  remove.links = ports.links;
  remove.queries = ports.under;
  remove.filer = ports.version_mover;
  remove.versions = ports.versions;
  remove.index = ports.index;
  remove.admission = ports.admission;
  uses.remove = std::make_shared<usecase::note::RemoveFile>(std::make_shared<usecase::note::Remove>(std::move(remove)),
                                                            ports.follow);
  uses.empty_trash = std::make_shared<usecase::note::EmptyTrash>(ports.trash, ports.versions, ports.admission);
  return uses;
}

mediasvc::ResolveFunc NewResolve(std::shared_ptr<const port::vaultport::VaultReaders> readers,
                                 std::shared_ptr<const vaultfiles::PluginFileOpener> stores,
                                 std::shared_ptr<const vaultfiles::GetMediaType> types) {
  auto stat = std::make_shared<vaultfiles::StatFile>(std::move(readers));
  return NewResolve(std::make_shared<vaultfiles::ResolveAddress>(std::move(stat), std::move(stores), std::move(types)));
}

mediasvc::ResolveFunc NewResolve(std::shared_ptr<const vaultfiles::ResolveAddress> resolve) {
  if (!resolve) return {};
  return [resolve = std::move(resolve)](const base::Context& ctx, const Vault& vault,
                                        const std::string& address) -> base::Result<mediasvc::ResolvedFile> {
    QUORL_ASSIGN_OR_RETURN(vaultfiles::ResolvedFile file, resolve->Execute(ctx, vault, address));
    return mediasvc::ResolvedFile{std::move(file.Address.PluginID), std::move(file.Address.Path), std::move(file.Stat),
                                  file.Size, std::move(file.MediaType)};
  };
}

namespace outlinesvc = adapter::window::outlinesvc;

outlinesvc::OutlineCalls NewOutlineCalls(OutlineUseCases uses) {
  outlinesvc::OutlineCalls calls;
  if (uses.opening) {
    calls.GetOpeningNote = [opening = uses.opening](const base::Context& ctx, const shared::note::domain::VaultID& vault) {
      return opening->Execute(ctx, vault);
    };
  }
  if (uses.related) {
    calls.ListRelatedNotes = [related = uses.related](const base::Context& ctx, const Vault& vault,
                                                      const std::vector<std::string>& paths,
                                                      shared::note::domain::RelationDepth depth)
        -> base::Result<std::vector<outlinesvc::RelatedView>> {
      QUORL_ASSIGN_OR_RETURN(auto views, related->Execute(ctx, vault, paths, depth));
      std::vector<outlinesvc::RelatedView> out;
      out.reserve(views.size());
      for (auto& view : views) {
        outlinesvc::RelatedView v;
        static_cast<shared::note::domain::NoteGraph&>(v) = std::move(static_cast<shared::note::domain::NoteGraph&>(view));
        v.Types = std::move(view.Types);
        v.TabKinds = std::move(view.TabKinds);
        out.push_back(std::move(v));
      }
      return out;
    };
  }
  if (uses.headings) {
    calls.ListHeadings = [headings = uses.headings](const base::Context& ctx, const shared::note::domain::VaultID& vault,
                                                    const std::vector<std::string>& paths)
        -> base::Result<std::vector<outlinesvc::NoteHeadings>> {
      QUORL_ASSIGN_OR_RETURN(auto answered, headings->Execute(ctx, vault, paths));
      std::vector<outlinesvc::NoteHeadings> out;
      out.reserve(answered.size());
      for (auto& nh : answered) out.push_back({std::move(nh.Path), std::move(nh.Headings)});
      return out;
    };
  }
  return calls;
}

outlinesvc::LinksCalls NewLinksCalls(LinksUseCases uses) {
  outlinesvc::LinksCalls calls;
  if (uses.resolve) {
    calls.ResolveLinks = [resolve = uses.resolve](const base::Context& ctx, const shared::note::domain::VaultID& vault,
                                                  const std::string& from, const std::vector<std::string>& targets) {
      return resolve->Execute(ctx, vault, from, targets);
    };
  }
  if (uses.create) {
    calls.CreateRelatedNote = [create = uses.create](const base::Context& ctx, const Vault& vault,
                                                     const std::string& from, const shared::note::domain::LinkRole& role,
                                                     const std::string& title, const std::string& type,
                                                     const shared::note::domain::LinkMarker& marker) {
      usecase::note::Created made = create->Execute(ctx, vault, from, role, title, type, marker);
      outlinesvc::CreatedRelated out;
      out.Value = std::move(made.Value.Path);
      out.IsNameExhausted = made.Err && base::Is(made.Err, usecase::note::ErrNoUntitledName());
      out.IsBadRelation = made.Err && base::Is(made.Err, usecase::note::ErrBadRelation());
      out.Err = std::move(made.Err);
      return out;
    };
  }
  if (uses.backlinks) {
    calls.GetBacklinks = [backlinks = uses.backlinks](const base::Context& ctx,
                                                      const shared::note::domain::VaultID& vault,
                                                      const std::string& path) {
      return backlinks->Execute(ctx, vault, path);
    };
  }
  return calls;
}

outlinesvc::ConnectionCalls NewConnectionCalls(ConnectionUseCases uses) {
  outlinesvc::ConnectionCalls calls;
  if (uses.get) {
    calls.GetConnection = [get = uses.get](const base::Context& ctx, const shared::note::domain::VaultID& vault,
                                           const std::string& a, const std::string& b, const std::string& type) {
      return get->Execute(ctx, vault, a, b, type);
    };
  }
  if (uses.save) {
    calls.SaveConnection = [save = uses.save](const base::Context& ctx, const Vault& vault,
                                              const shared::note::domain::Connection& c) {
      return save->Execute(ctx, vault, c);
    };
  }
  if (uses.remove_side) {
    calls.RemoveSide = [remove = uses.remove_side](const base::Context& ctx, const Vault& vault, const std::string& path,
                                                   const std::string& to, const std::string& type) {
      return remove->Execute(ctx, vault, path, to, type);
    };
  }
  if (uses.remove) {
    calls.RemoveConnection = [remove = uses.remove](const base::Context& ctx, const Vault& vault,
                                                    const std::string& first, const std::string& second,
                                                    const std::string& type) {
      return remove->Execute(ctx, vault, first, second, type);
    };
  }
  if (uses.join) {
    calls.JoinNotes = [join = uses.join](const base::Context& ctx, const Vault& vault, const std::string& from,
                                         const std::string& to, const shared::note::domain::Side& side) {
      return join->Execute(ctx, vault, from, to, side);
    };
  }
  return calls;
}

adapter::window::callsvc::CallFunc NewCallFunc(std::shared_ptr<usecase::modelcall::ModelCalls> calls) {
  if (!calls) return {};
  return [calls = std::move(calls)](const base::Context& ctx, const std::string& plugin_id,
                                    const domain::modelcall::Request& request, const domain::modelcall::Send& send) {
    return calls->Call(ctx, plugin_id, request, send);
  };
}

namespace vaultssvc = adapter::window::vaultssvc;

namespace {

vaultssvc::Listed ToListed(usecase::vaultlist::Listed listed) {
  return vaultssvc::Listed{std::move(listed.Vault), listed.IsMissing};
}

class Chooser final : public vaultssvc::FolderChooser {
 public:
  explicit Chooser(std::shared_ptr<const usecase::vaultlist::ChooseFolder> choose) : choose_(std::move(choose)) {}
  base::Result<vaultssvc::Picked> Execute(const base::Context& ctx, std::string_view title,
                                          std::string_view start) override {
    QUORL_ASSIGN_OR_RETURN(auto picked, choose_->Execute(ctx, title, start));
    return vaultssvc::Picked{std::move(picked.Path), picked.IsChosen};
  }

 private:
  std::shared_ptr<const usecase::vaultlist::ChooseFolder> choose_;
};

}  // namespace

vaultssvc::VaultsCalls NewVaultsCalls(VaultsUseCases uses) {
  vaultssvc::VaultsCalls calls;
  if (uses.list) {
    calls.List = [list = uses.list]() -> base::Result<std::vector<vaultssvc::Listed>> {
      QUORL_ASSIGN_OR_RETURN(auto listed, list->Execute());
      std::vector<vaultssvc::Listed> out;
      out.reserve(listed.size());
      for (auto& one : listed) out.push_back(ToListed(std::move(one)));
      return out;
    };
  }
  if (uses.add) {
    calls.Add = [add = uses.add](const std::string& path, const std::string& name) -> base::Result<vaultssvc::Listed> {
      QUORL_ASSIGN_OR_RETURN(auto added, add->Execute(path, name));
      return ToListed(std::move(added));
    };
  }
  if (uses.rename) {
    calls.Rename = [rename = uses.rename](const base::Context& ctx, const std::string& id,
                                          const std::string& name) -> base::Result<vaultssvc::Listed> {
      QUORL_ASSIGN_OR_RETURN(auto renamed, rename->Execute(ctx, id, name));
      return ToListed(std::move(renamed));
    };
  }
  if (uses.remove) {
    calls.Remove = [remove = uses.remove](const base::Context& ctx, const std::string& id,
                                          const shared::note::domain::VaultID& shown, bool trash) {
      return remove->Execute(ctx, id, shown, trash);
    };
  }
  if (uses.open) {
    calls.Open = [open = uses.open](const base::Context& ctx, const std::string& id) { return open->Execute(ctx, id); };
  }
  return calls;
}

std::vector<vaultssvc::CodedError> VaultsErrorCodes() {
  using Code = vaultssvc::ErrorCode;
  return {
      {usecase::vaultmanage::ErrUnreadable(), Code::kUnreadable},
      {usecase::vaultmanage::ErrCopy(), Code::kCopy},
      {shared::note::domain::ErrVaultOverlap(), Code::kOverlaps},
      {usecase::vaultmanage::ErrNameTaken(), Code::kNameTaken},
      {usecase::vaultmanage::ErrLastVault(), Code::kLastVault},
      {usecase::vaultmanage::ErrShown(), Code::kCurrent},
      {usecase::vaultregistry::ErrNotListed(), Code::kNotFound},
      {usecase::vaultregistry::ErrNoVaultNamed(), Code::kNotFound},
      {port::vaultport::ErrNoTrash(), Code::kNoTrash},
      {domain::window::ErrPendingReview(), Code::kUnsaved},
  };
}

std::shared_ptr<vaultssvc::FolderChooser> NewFolderChooser(std::shared_ptr<const usecase::vaultlist::ChooseFolder> choose) {
  if (!choose) return nullptr;
  return std::make_shared<Chooser>(std::move(choose));
}

adapter::window::themesvc::ThemeCalls NewThemeCalls(ThemeUseCases uses) {
  adapter::window::themesvc::ThemeCalls calls;
  if (uses.get) calls.GetThemes = [get = uses.get] { return get->Execute(); };
  if (uses.read) calls.ReadTheme = [read = uses.read](std::string_view name) { return read->Execute(name); };
  if (uses.write) {
    calls.WriteAppearance = [write = uses.write](const domain::theme::Appearance& appearance) {
      return write->Execute(appearance);
    };
  }
  if (uses.watch) {
    calls.WatchThemes = [watch = uses.watch](const base::Context& ctx,
                                             const adapter::window::themesvc::SendNames& send) {
      return watch->Execute(ctx, send);
    };
  }
  return calls;
}

namespace settingssvc = adapter::window::settingssvc;

settingssvc::HandlerParts NewSettingsParts(SettingsUseCases uses) {
  settingssvc::HandlerParts parts;
  if (uses.get) {
    parts.values.Get = [get = uses.get]() -> base::Result<settingssvc::Current> {
      QUORL_ASSIGN_OR_RETURN(auto current, get->Execute());
      return settingssvc::Current{std::move(current.Written), current.Version, std::move(current.Path),
                                  std::move(current.Plugins), std::move(current.App)};
    };
  }
  if (uses.write) {
    parts.values.Write = [write = uses.write](const std::vector<domain::settings::Setting>& settings) {
      return write->Write(settings);
    };
  }
  if (uses.watch) parts.values.Watch = [watch = uses.watch] { return watch->Execute(); };
  if (uses.retry) {
    parts.plugins.Retry = [retry = uses.retry](const base::Context& ctx, std::string_view id) {
      return retry->Execute(ctx, id);
    };
  }
  if (uses.data) {
    parts.plugins.GetData = [data = uses.data](const base::Context& ctx, const Vault& vault,
                                               const std::string& id) -> base::Result<settingssvc::DataSize> {
      QUORL_ASSIGN_OR_RETURN(auto size, data->GetPluginData(ctx, vault, id));
      return settingssvc::DataSize{size.FileCount, size.ByteCount};
    };
    parts.plugins.DeleteData = [data = uses.data](const base::Context& ctx, const Vault& vault, const std::string& id) {
      return data->DeletePluginData(ctx, vault, id);
    };
  }
  parts.plugins.window = std::move(uses.window);
  parts.is_installed = std::move(uses.is_installed);
  parts.no_file_setting = usecase::settings::ErrNoFileSetting();
  return parts;
}

settingssvc::ChoosePathFunc NewChoosePath(std::shared_ptr<const usecase::settings::ChoosePluginPath> choose) {
  if (!choose) return {};
  return [choose = std::move(choose)](const base::Context& ctx, std::string_view id,
                                      std::string_view key) -> base::Result<settingssvc::Choice> {
    QUORL_ASSIGN_OR_RETURN(auto choice, choose->Execute(ctx, id, key));
    return settingssvc::Choice{std::move(choice.Chosen.Path), choice.Chosen.IsChosen, std::move(choice.WriteError)};
  };
}

adapter::window::healthsvc::HealthCalls NewHealthCalls(HealthUseCases uses) {
  adapter::window::healthsvc::HealthCalls calls;
  if (uses.report) {
    calls.Report = [report = uses.report](const std::string& plugin_id, domain::plugin::HealthItem item) {
      return report->Execute(plugin_id, std::move(item));
    };
  }
  if (uses.clear) {
    calls.Clear = [clear = uses.clear](const std::string& plugin_id, const std::string& key) {
      return clear->Execute(plugin_id, key);
    };
  }
  if (uses.store) calls.Watch = [store = uses.store](const base::Context& ctx) { return store->Watch(ctx); };
  return calls;
}

adapter::window::pluginsvc::ProcessWatch NewProcessWatch(std::shared_ptr<usecase::pluginprocess::WatchProcesses> watch) {
  if (!watch) return {};
  return [watch = std::move(watch)](const base::Context& ctx) { return watch->Execute(ctx); };
}

adapter::window::catalogsvc::CatalogCalls NewCatalogCalls(
    std::shared_ptr<const ::quorl::plugin::catalog::catalog::Service> catalog) {
  adapter::window::catalogsvc::CatalogCalls calls;
  if (!catalog) return calls;
  calls.List = [catalog](const base::Context& ctx) { return catalog->List(ctx); };
  calls.Get = [catalog](const base::Context& ctx, std::string_view id) { return catalog->Get(ctx, id); };
  calls.FindByTabKind = [catalog](const base::Context& ctx, std::string_view kind) {
    return catalog->FindByTabKind(ctx, kind);
  };
  return calls;
}

namespace commandsvc = adapter::window::commandsvc;

namespace {

commandsvc::ListedCommand ToListed(usecase::command::ListedCommand listed) {
  return commandsvc::ListedCommand{std::move(listed.Entry), listed.HasItems};
}

}  // namespace

commandsvc::HandlerParts NewCommandParts(CommandUseCases uses) {
  commandsvc::HandlerParts parts;
  parts.window = std::move(uses.window);
  parts.unknown_command = usecase::command::ErrUnknownCommand();
  parts.bad_arguments = usecase::command::ErrBadArguments();
  if (uses.list) {
    parts.calls.List = [list = uses.list] {
      usecase::command::Listing listing = list->Execute();
      commandsvc::Listing out;
      for (auto& c : listing.Commands) out.Commands.push_back(ToListed(std::move(c)));
      for (auto& h : listing.Handlers) out.Handlers.push_back(ToListed(std::move(h)));
      out.Slots = std::move(listing.Slots);
      out.Keybindings = std::move(listing.Keybindings);
      out.ContentTypeByExtension = std::move(listing.ContentTypeByExtension);
      return out;
    };
  }
  if (uses.run) {
    parts.calls.Run = [run = uses.run](const base::Context& ctx, const Vault& vault,
                                       const domain::plugin::CommandCall& call) {
      return run->Execute(ctx, vault, call);
    };
  }
  if (uses.items) {
    parts.calls.Items = [items = uses.items](const base::Context& ctx, const Vault& vault, const std::string& path,
                                             const std::vector<commandsvc::CommandID>& ids) {
      std::vector<usecase::command::CommandID> asked;
      asked.reserve(ids.size());
      for (const auto& id : ids) asked.push_back({id.PluginID, id.Command});
      std::vector<commandsvc::ItemList> out;
      for (auto& list : items->Execute(ctx, vault, path, asked)) {
        commandsvc::ItemList one{{std::move(list.ID.PluginID), std::move(list.ID.Command)}, std::vector<commandsvc::Item>{}};
        if (!list.Items) {
          one.Items = base::Fail(list.Items.error());
        } else {
          for (auto& item : *list.Items) {
            one.Items->push_back({std::move(item.ID), std::move(item.Title), std::move(item.Detail)});
          }
        }
        out.push_back(std::move(one));
      }
      return out;
    };
  }
  return parts;
}

namespace connectionsvc = adapter::window::connectionsvc;

namespace {

connectionsvc::Entry ToEntry(usecase::connection::Entry e) {
  return connectionsvc::Entry{std::move(e.ID),          std::move(e.TypeID), std::move(e.Name),
                              e.Revision,               std::move(e.Fields), std::move(e.SecretKeysSet),
                              e.IsTypeAvailable,        e.IsComplete,        e.IsDetected,
                              std::move(e.Path),        std::move(e.Uses)};
}

}  // namespace

connectionsvc::ConnectionCalls NewProviderConnectionCalls(ProviderConnectionUseCases uses) {
  connectionsvc::ConnectionCalls calls;
  if (uses.list_types) {
    calls.ListTypes = [list = uses.list_types] {
      usecase::connection::TypeList listed = list->Execute();
      return connectionsvc::TypeList{std::move(listed.Types), std::move(listed.Operations)};
    };
  }
  if (uses.list) {
    calls.List = [list = uses.list](const base::Context& ctx) -> base::Result<std::vector<connectionsvc::Entry>> {
      QUORL_ASSIGN_OR_RETURN(auto entries, list->Execute(ctx));
      std::vector<connectionsvc::Entry> out;
      out.reserve(entries.size());
      for (auto& e : entries) out.push_back(ToEntry(std::move(e)));
      return out;
    };
  }
  if (uses.create) {
    calls.Create = [create = uses.create](const base::Context& ctx,
                                          const connectionsvc::Change& c) -> base::Result<connectionsvc::Entry> {
      QUORL_ASSIGN_OR_RETURN(auto entry, create->Execute(ctx, {c.TypeID, c.Name, c.Fields, c.Secrets}));
      return ToEntry(std::move(entry));
    };
  }
  if (uses.update) {
    calls.Update = [update = uses.update](const base::Context& ctx,
                                          const connectionsvc::Change& c) -> base::Result<connectionsvc::Entry> {
      // A failure to refresh the rows after the change leaves the change
      // standing; the use case reports it in its own log.
      QUORL_ASSIGN_OR_RETURN(auto updated, update->Execute(ctx, {c.ID, c.Revision, c.Name, c.Fields, c.Secrets}));
      return ToEntry(std::move(updated.first));
    };
  }
  if (uses.remove) {
    calls.Delete = [remove = uses.remove](const base::Context& ctx,
                                          const std::string& id) -> base::Result<std::vector<domain::connection::Use>> {
      QUORL_ASSIGN_OR_RETURN(auto removed, remove->Execute(ctx, id));
      return std::move(removed.first);
    };
  }
  if (uses.options) {
    calls.Options = [options = uses.options](const base::Context& ctx, const std::string& id, const std::string& field,
                                             const std::map<std::string, std::string>& row,
                                             const std::vector<std::string>& operations) {
      return options->RefreshOptions(ctx, id, field, row, operations);
    };
  }
  return calls;
}

}  // namespace quorl::core::kernel::container::pageservices
