/*
 * Builds the trigger use case from parts that point at each other through bare pointers, with one
 * small host object standing in for the plugin host. That object answers the manifest reader's
 * three questions: which plugins exist, what their manifests say and whether they are suspended.
 * The manifest reader then serves commands to the runner, and both commands and triggers to the
 * trigger use case. Since TriggerWiring's members own these parts, the wiring must outlive every
 * use of them.
 */
#include "core/kernel/container/testing/trigger/wiring.h"

#include <optional>
#include <utility>

#include "core/kernel/internal/adapter/filesystem/vaultreader/vaultreader.h"
#include "core/kernel/usecase/command/testing/notes.h"

namespace quorl::core::kernel::container::testing::trigger {

namespace lifecycle = internal::adapter::plugin::lifecycle;
namespace manifest = port::command::manifest;

// The named plugins of the set, all switched on, none suspended.
class SetHost final : public lifecycle::PluginInfos,
                      public port::plugin::PluginManifests,
                      public lifecycle::Suspensions {
 public:
  // The set is borrowed and must outlive this object; the ids are its own copy.
  SetHost(const lifecycle::PluginSetView* set, std::vector<std::string> ids) : set_(set), ids_(std::move(ids)) {}
  std::vector<lifecycle::Info> GetPluginInfos() override {
    std::vector<lifecycle::Info> infos;
    // Only the ID is filled in, and it is not checked against the set.
    for (const auto& id : ids_) infos.push_back(lifecycle::Info{.ID = id});
    return infos;
  }
  std::optional<manifest::Discovered> GetPlugin(const std::string& id) const override {
    // Asks the set directly, so a plugin outside ids_ can be found here although GetPluginInfos
    // does not list it.
    return set_->GetKnownPlugin(id);
  }
  bool IsPluginEnabled(const std::string&) const override { return true; }
  bool IsPluginSuspended(const std::string&) const override { return false; }

 private:
  const lifecycle::PluginSetView* set_;
  std::vector<std::string> ids_;
};

// Members are initialised in the order the header declares them, so set_host has to stay declared
// before plugins, which takes its pointer three times.
TriggerWiring::TriggerWiring(const lifecycle::PluginSetView* set,
                             internal::adapter::plugin::bridge::Activator* activation, std::vector<std::string> ids,
                             std::shared_ptr<const port::command::ContentTypeTable> types)
    : set_host(std::make_unique<SetHost>(set, std::move(ids))),
      plugins(std::make_shared<internal::adapter::plugin::manifests::Manifests>(
          internal::adapter::plugin::manifests::Sources{
              .infos = set_host.get(), .plugins = set_host.get(), .suspended = set_host.get()})),
      bridge(std::make_unique<internal::adapter::plugin::commands::Commands>(activation)),
      types(std::move(types)) {
  readers = std::make_shared<internal::adapter::filesystem::vaultreader::Readers>();
  notes = command::testing::NewFrontmatterNotes(readers);
  // The parameter types hides the member and has been moved from, hence this->types; the bare name
  // would pass a null pointer.
  run = std::make_shared<command::Run>(command::RunPorts{.commands = plugins.get(),
                                                         .runs = bridge.get(),
                                                         .types = this->types.get(),
                                                         .notes = notes.get(),
                                                         .conditions = &conditions});
  usecase::trigger::TriggersPorts p;
  p.commands = plugins.get();
  p.triggers = plugins.get();
  p.run = run.get();
  p.readers = readers.get();
  p.notes = notes.get();
  p.types = this->types.get();
  triggers = std::make_shared<usecase::trigger::Triggers>(p);
}

// Defaulted here, where SetHost is complete, because the unique_ptr to it cannot be destroyed from
// the header's forward declaration.
TriggerWiring::~TriggerWiring() = default;

}  // namespace quorl::core::kernel::container::testing::trigger
