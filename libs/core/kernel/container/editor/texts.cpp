#include "core/kernel/container/editor/texts.h"

#include <utility>

#include "core/kernel/adapter/index/version/version.h"
#include "core/kernel/container/hostservices/hostservices.h"
#include "core/kernel/internal/adapter/filesystem/derivedfile/plugin_folder.h"
#include "core/kernel/usecase/note/write.h"

namespace quorl::core::kernel::container::editor {

namespace derivedfile = internal::adapter::filesystem::derivedfile;
namespace tv = usecase::textversion;

WindowTexts NewWindowTexts(adapter::index::DB& index, const VaultWiring& w,
                           port::textversion::TextPlugins* plugins) {
  auto stores = std::make_shared<adapter::index::version::IndexVersions>(index.TextVersions());
  // The segment files lie in the plugins' stores of the vault's own service
  // folder; one budget of decoded texts for every vault of the window.
  auto files = std::make_shared<derivedfile::TextFileStores>(w.options, std::make_shared<derivedfile::DecodedTexts>());
  WindowTexts out;
  out.texts = std::make_shared<tv::Texts>(tv::TextsPorts{
      .stores = stores,
      .files = files,
      .readers = w.readers,
      .clock = w.clock,
      .notes = std::make_shared<const usecase::note::ReadFrontmatter>(*w.readers),
  });
  out.changes = std::make_shared<tv::Changes>(out.texts);
  out.versions = std::make_shared<tv::Versions>(tv::VersionsPorts{
      .stores = stores,
      .files = files,
      // Lent, outliving the editor.
      .plugins = std::shared_ptr<port::textversion::TextPlugins>(std::shared_ptr<void>(), plugins),
      .clock = w.clock,
      .changes = out.changes,
  });
  return out;
}

}  // namespace quorl::core::kernel::container::editor
