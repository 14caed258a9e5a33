// The note services of the host endpoint as the program lends them, for
// tests: the note use cases (move and rename with link repair, removal into
// the trash, link edits, frontmatter writes), the vault checks and the index
// queries with the change feed, all over the test composition's real vault
// and index.
#pragma once

#include <memory>
#include <string>

#include "core/kernel/adapter/index/changefeed/changefeed.h"
#include "core/kernel/adapter/index/frontmatterpages/frontmatterpages.h"
#include "core/kernel/adapter/plugin/hostendpoint/lookups.h"
#include "core/kernel/adapter/plugin/hostendpoint/notes.h"
#include "core/kernel/container/hostservices/notes.h"
#include "core/kernel/container/testing/hostnotes/calls.h"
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

// The program's note adapters over the composition's real vault and index.
inline hostservices::NoteParts NotePartsOf(note::RealVault& real) {
  return hostservices::NoteParts{real.readers(), real.writers(), real.queries(), real.sources(), real.Updater(),
                                 &real.index().db(), {}};
}

// Lends both to the composition's endpoint for as long as it lives; every
// plugin takes every changed file.
struct NoteServices {
  HostComposition& c;
  hostservices::UseCaseNotes notes{NotePartsOf(c.real)};
  hostservices::UseCaseLookups lookups{NotePartsOf(c.real), nullptr};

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

// The endpoint with the note services, called as a plugin calls it.
struct NoteHost {
  NoteCallers callers;
  HostComposition c{callers, {}};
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
    return CallHost<Res>(port, service, method, request, token);
  }
};

}  // namespace quorl::core::kernel::container::testing::hostendpoint
