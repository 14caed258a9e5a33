// Which contributed tab kind opens a note: every kind's "when" condition is
// evaluated against the note, and among those that hold the "default" ranks
// win over the "alternate" ones, then the smallest plugin id, then the
// smallest kind id. Nothing is kept between calls.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/kernel/port/command/command.h"
#include "core/kernel/usecase/vaultfiles/vaultfiles.h"
#include "plugin/catalog/manifest/manifest.h"
#include "plugin/catalog/when/when.h"

namespace quorl::core::kernel::usecase::tabkind {

namespace manifest = ::quorl::plugin::catalog::manifest;
namespace when = ::quorl::plugin::catalog::when;
using vaultfiles::NoteHead;
using vaultfiles::Values;
using shared::note::domain::NoteType;

struct TabKindEntry {
  std::string PluginID;
  manifest::TabKind TabKind;
};

// The tab kinds of the installed plugins' manifests.
class PluginTabKinds {
 public:
  virtual ~PluginTabKinds() = default;
  virtual std::vector<TabKindEntry> ListTabKinds() const = 0;
};

struct Ports {
  const PluginTabKinds* kinds = nullptr;
  const port::command::ContentTypeTable* types = nullptr;
  const port::command::WhenConfig* config = nullptr;  // null: "config" stays unknown
  // Third-party conditions are compiled once here, under its budgets.
  when::Conditions* conditions = nullptr;
};

class Choose final : public vaultfiles::TabKindChooser {
 public:
  explicit Choose(Ports ports) : p_(ports) {}

  // The kind for one note; empty when none fits.
  std::string Execute(const std::string& path, const NoteType& type, const Values& values) override;
  // Path to kind for every head a kind fits; "config" is read at most once.
  std::optional<std::map<std::string, std::string>> ChooseMany(const std::map<std::string, NoteHead>& heads) override;

 private:
  struct Parsed {
    const TabKindEntry* entry;
    when::Condition condition;
    bool has_config;
  };
  std::vector<Parsed> Parse(const std::vector<TabKindEntry>& kinds) const;
  // config: the shared "config" variable, fetched on first need.
  std::string ChooseOne(const std::vector<Parsed>& parsed, const std::string& path, const NoteType& type,
                        const Values& values, std::optional<when::Values>& config) const;

  Ports p_;
};

}  // namespace quorl::core::kernel::usecase::tabkind
