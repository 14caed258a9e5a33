// One window's page services over a real vault, index and HTTP, assembled
// by hand for the benchmarks of the page's calls: the note and file services
// built from the real use cases by the same builders as the editor's window
// (pageservices), mounted with the gate behind the page handler on a
// loopback server, with the write admission and the window's notices; a
// benchmark may mount more window services and the proxy to plugins beside
// them.
//
// The tests and the page test server open the programs' own window instead
// (window_road.h); the benchmarks stay here until they are moved and run
// against their floors again on that window.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/io.h"
#include "core/kernel/adapter/window/filesvc/filesvc.h"
#include "core/kernel/adapter/window/gate/gate.h"
#include "core/kernel/adapter/window/notesvc/notesvc.h"
#include "core/kernel/adapter/window/notices/notices.h"
#include "core/kernel/adapter/window/outlinesvc/outlinesvc.h"
#include "core/kernel/adapter/window/page/page.h"
#include "core/kernel/adapter/window/page/testing/shown_vault.h"
#include "core/kernel/adapter/window/page/paths.h"
#include "core/kernel/container/pageservices/pageservices.h"
#include "core/kernel/container/testing/note/real_vault.h"
#include "core/kernel/usecase/note/create.h"
#include "core/kernel/usecase/note/linking.h"
#include "core/kernel/usecase/note/move.h"
#include "core/kernel/usecase/note/remove.h"
#include "core/kernel/usecase/note/write.h"
#include "core/kernel/usecase/notequery/links.h"
#include "core/kernel/usecase/notequery/queries.h"
#include "core/kernel/usecase/vaultfiles/vaultfiles.h"
#include "core/kernel/usecase/vaultmove/move.h"
#include "shared/protocol/connect/curl_client.h"
#include "shared/protocol/connect/http.h"
#include "shared/protocol/connect/loopback_server.h"
#include "shared/protocol/json.h"

namespace quorl::core::kernel::container::testing::window {

namespace connect = shared::protocol::connect;
namespace filesvc = adapter::window::filesvc;
namespace gate = adapter::window::gate;
namespace notesvc = adapter::window::notesvc;
namespace notices = adapter::window::notices;
namespace page = adapter::window::page;
using shared::note::domain::Vault;

// The shown vault; settable, so that a test can show none.
using Session = page::testing::ShownVault;

struct Reply {
  int status = 0;
  std::string body;
  std::string content_type;
};

class Road;

// What a benchmark mounts beside the road's own note and file services.
struct RoadExtras {
  // Adds more window services, built with the road at hand (absent: none).
  std::function<void(Road& road, page::WindowServices& services)> services;
  // The proxy to plugins (absent: none).
  std::shared_ptr<page::PluginServices> plugins;
};

class Road {
 public:
  explicit Road(const std::vector<base::testing::TreeEntry>& files, RoadExtras extras = {})
      : vault_(files), gate_(gate::Gate::Make()) {
    session_->Show(vault_.vault());
    // No task list: the benchmarks' writes keep the index up to date.
    writes_ = std::make_shared<gate::Writes>();
    namespace wiring = container::pageservices;
    port::vaultport::WriteAdmission* admission = writes_.get();
    std::shared_ptr<port::vault::IndexFollow> follow = writes_;
    auto ports = vault_.MakePorts();

    // Notes.
    usecase::note::MovePorts move_ports;
    move_ports.readers = vault_.readers();
    move_ports.writers = vault_.writers();
    move_ports.links = vault_.queries();
    move_ports.names = vault_.queries();
    move_ports.sources = vault_.sources();
    move_ports.index = vault_.Updater();
    auto mover = std::make_shared<usecase::note::Move>(move_ports);
    mover_ = mover;
    notesvc::HandlerParts note_parts;
    // The link calls the links pane and the rename dialog make, over the
    // vault's index (creating a related note is not among them).
    link_resolve_ = std::make_unique<usecase::notequery::ResolveLinks>(vault_.queries());
    backlinks_ = std::make_unique<usecase::notequery::GetBacklinks>(vault_.queries());
    linking_ = std::make_unique<usecase::note::ListLinkingNotes>(
        usecase::note::LinkingPorts{.links = vault_.queries(), .readers = vault_.readers()});
    note_parts.links = std::make_shared<adapter::window::outlinesvc::Links>(
        adapter::window::outlinesvc::LinksParts{.vault = session_,
                                                .resolve = link_resolve_.get(),
                                                .backlinks = backlinks_.get(),
                                                .linking = linking_.get(),
                                                .preview = mover_.get()});
    note_parts.prose = wiring::NewProse(
        session_,
        wiring::NewNoteUseCases(ports, move_ports, mover,
                                std::make_shared<usecase::note::Create>(ports, vault_.queries(), admission),
                                admission),
        notesvc::Writes{.follow = follow});
    note_parts.edits = notices_.get();
    note_parts.heartbeat = std::chrono::milliseconds(100);

    // Files.
    namespace vf = usecase::vaultfiles;
    // No plugin tab kinds and no text versions.
    const wiring::FilePorts file_ports{
        .readers = vault_.readers(),
        .folders = vault_.writers(),
        .movers = vault_.writers(),
        .trash = vault_.writers(),
        .types = vault_.queries(),
        .links = vault_.queries(),
        .under = vault_.sources(),
        .source_mover = vault_.sources(),
        .version_mover = vault_.sources(),
        .notes = mover,
        .tab_kinds = std::make_shared<vf::ListTabKinds>(nullptr, nullptr),
        .chooser = nullptr,
        .versions = nullptr,
        .index = vault_.Updater(),
        .admission = admission,
        .follow = follow,
    };

    page::WindowServices services;
    services.note = std::make_shared<notesvc::Handler>(std::move(note_parts));
    services.file = wiring::NewFileService(session_, wiring::NewFileUseCases(file_ports), notices_.get());
    if (extras.services) extras.services(*this, services);
    page::PageSet set;
    set.plugins = std::move(extras.plugins);
    set.session = session_;
    set.gate = gate_;
    set.routes = page::MountWindowServices(*gate_, std::move(services));
    auto handler = page::NewHandler(
        std::move(set), connect::HandlerFunc([](auto&, auto& response) { connect::WriteNotFound(response); }));
    auto server = connect::LoopbackServer::Start(handler);
    EXPECT_TRUE(server) << server.error().Message();
    if (server) server_ = std::move(*server);
  }

  ~Road() {
    if (server_) server_->Close();
  }

  container::testing::note::RealVault& vault() { return vault_; }
  Session& session() { return *session_; }
  const notices::Notices& notices() const { return *notices_; }
  std::shared_ptr<const notices::Notices> shared_notices() const { return notices_; }
  std::shared_ptr<Session> shared_session() const { return session_; }
  std::string BaseUrl() const { return server_ ? server_->BaseUrl() : ""; }

  // A Connect call as JSON through the page handler.
  Reply Post(const std::string& procedure, const std::string& json) {
    connect::HttpClientRequest request;
    request.method = "POST";
    request.url = BaseUrl() + procedure;
    request.header.Set("Content-Type", "application/json");
    request.body = json;
    auto response = http_->Do(base::Context::Background(), std::move(request));
    EXPECT_TRUE(response) << procedure << ": " << response.error().Message();
    if (!response) return {};
    std::string content_type((*response)->header.GetOr("Content-Type"));
    return Reply{(*response)->status, base::ReadAll(**response).value_or(""), std::move(content_type)};
  }

  // The reply of a call that must succeed, decoded.
  template <typename Message>
  Message Call(const std::string& procedure, const std::string& json) {
    Reply reply = Post(procedure, json);
    EXPECT_EQ(reply.status, 200) << procedure << ": " << reply.body;
    Message out;
    auto read = shared::protocol::FromJson(reply.body, out);
    EXPECT_TRUE(read) << reply.body;
    return out;
  }

  std::shared_ptr<connect::HttpClient> http() const { return http_; }

 private:
  container::testing::note::RealVault vault_;
  std::shared_ptr<Session> session_ = std::make_shared<Session>();
  std::shared_ptr<gate::Writes> writes_;
  std::shared_ptr<gate::Gate> gate_;
  std::shared_ptr<notices::Notices> notices_ = std::make_shared<notices::Notices>();
  std::shared_ptr<usecase::note::Move> mover_;
  std::unique_ptr<usecase::notequery::ResolveLinks> link_resolve_;
  std::unique_ptr<usecase::notequery::GetBacklinks> backlinks_;
  std::unique_ptr<usecase::note::ListLinkingNotes> linking_;
  std::shared_ptr<connect::HttpClient> http_ = connect::NewCurlClient();
  std::unique_ptr<connect::LoopbackServer> server_;
};

}  // namespace quorl::core::kernel::container::testing::window
