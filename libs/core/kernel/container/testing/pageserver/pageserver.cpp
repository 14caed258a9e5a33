// quorl_page_test_server [--vault FOLDER] [--port N] [--token T] [--no-vault]
//
// Copies FOLDER (when given) into a fresh vault, indexes it, shows it in the
// window (unless --no-vault) and serves the page on 127.0.0.1. Prints one line
//   {"url":"http://127.0.0.1:PORT","token":"T","vault":"/path/of/the/vault"}
// when it is ready, and ends on SIGTERM or SIGINT. The controls under
// "/__test/<token>/":
//   POST flush             asks the open pages to flush; answers "written" or "unsaved"
//   POST task?id=&title=   sets a task in the window's task list
//   POST untask?id=        removes it
//   POST logs              the log's entries so far, one "source: message" a line
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/testing/temp_tree.h"
#include "core/kernel/adapter/window/page/page.h"
#include "core/kernel/adapter/window/pagefiles/pagefiles.h"
#include "core/kernel/adapter/window/windowsvc/window.h"
#include "core/kernel/container/testing/window/road.h"
#include "core/kernel/container/window/window.h"
#include "core/kernel/usecase/logs/logs.h"
#include "core/kernel/usecase/tasks/tasks.h"
#include "shared/protocol/connect/serve_content.h"

namespace {

namespace connect = quorl::shared::protocol::connect;
namespace page = quorl::core::kernel::adapter::window::page;
namespace pagefiles = quorl::core::kernel::adapter::window::pagefiles;
namespace road = quorl::core::kernel::container::testing::window;
namespace windowsvc = quorl::core::kernel::adapter::window::windowsvc;

struct Flags {
  std::string vault;
  uint16_t port = 0;
  std::string token;
  bool show = true;
};

bool ReadFlags(int argc, char** argv, Flags& flags) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (arg == "--vault") {
      flags.vault = value();
    } else if (arg == "--port") {
      flags.port = static_cast<uint16_t>(std::stoi(value()));
    } else if (arg == "--token") {
      flags.token = value();
    } else if (arg == "--no-vault") {
      flags.show = false;
    } else {
      std::fprintf(stderr, "unknown flag %s\n", arg.c_str());
      return false;
    }
  }
  return true;
}

std::vector<quorl::base::testing::TreeEntry> ReadFolder(const std::string& folder) {
  std::vector<quorl::base::testing::TreeEntry> files;
  if (folder.empty()) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream data;
    data << in.rdbuf();
    files.push_back(quorl::base::testing::File(std::filesystem::relative(entry.path(), folder).generic_string(), data.str()));
  }
  return files;
}

std::string NewToken() {
  std::random_device random;
  std::string token;
  for (int i = 0; i < 4; ++i) {
    char part[9];
    std::snprintf(part, sizeof part, "%08x", random());
    token += part;
  }
  return token;
}

std::string QueryValue(const std::string& query, const std::string& key) {
  std::stringstream parts(query);
  std::string part;
  while (std::getline(parts, part, '&')) {
    if (part.rfind(key + "=", 0) == 0) {
      std::string value = part.substr(key.size() + 1);
      std::string out;
      for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '+') {
          out += ' ';
        } else if (value[i] == '%' && i + 2 < value.size()) {
          out += static_cast<char>(std::stoi(value.substr(i + 1, 2), nullptr, 16));
          i += 2;
        } else {
          out += value[i];
        }
      }
      return out;
    }
  }
  return "";
}

// A JSON string of text (the vault's path may hold quotes or backslashes).
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

void Answer(connect::ResponseWriter& response, int status, const std::string& text) {
  response.header().Set("Content-Type", "text/plain; charset=utf-8");
  response.WriteHeader(status);
  (void)response.Write(text);
}

}  // namespace

int main(int argc, char** argv) {
  Flags flags;
  if (!ReadFlags(argc, argv, flags)) return 2;
  if (flags.token.empty()) flags.token = NewToken();

  // The signals are waited for below, on this thread only.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  auto interface = page::NewInterfaceServer(pagefiles::InterfaceFiles());
  if (!interface) {
    std::fprintf(stderr, "%s\n", interface.error().Message().c_str());
    return 1;
  }
  auto tasks = std::make_shared<quorl::core::kernel::usecase::tasks::Tasks>();
  namespace logs = quorl::core::kernel::usecase::logs;
  auto entries = std::make_shared<logs::Entries>();
  auto clock = std::make_shared<quorl::base::RealClock>();
  const logs::NowFunc now = [clock] { return clock->Now(); };
  std::shared_ptr<windowsvc::Window> window;
  std::string vault_id;
  bool show = flags.show;
  std::string expected_host;
  const std::string controls = "/__test/" + flags.token + "/";

  road::RoadExtras options;
  options.files = pagefiles::InterfaceFiles();
  options.fallback = *interface;
  options.server.port = flags.port;
  options.services = [&](road::Road&, page::WindowServices& services) {
    window = std::make_shared<windowsvc::Window>(windowsvc::WindowOptions{
        .name = "editor",
        .tasks = quorl::core::kernel::container::window::NewTaskList(tasks),
        .vault = [&] { return show ? vault_id : std::string(); },
    });
    services.window = window;
    services.log = quorl::core::kernel::container::window::NewLogHandler({
        .record = std::make_shared<const logs::Record>(entries, nullptr, nullptr, now),
        .watch = std::make_shared<const logs::Watch>(entries, nullptr, now),
    });
  };
  options.wrap = [&](std::shared_ptr<connect::HttpHandler> inner) {
    return connect::HandlerFunc([&, inner](connect::HttpRequest& request, connect::ResponseWriter& response) {
      // A page of another name reaching this port (DNS rebinding) is refused.
      if (request.header.GetOr("Host") != expected_host) {
        Answer(response, 421, "wrong host");
        return;
      }
      if (request.path.rfind("/__test/", 0) != 0) {
        inner->ServeHTTP(request, response);
        return;
      }
      if (request.path.rfind(controls, 0) != 0 || request.method != "POST") {
        connect::WriteNotFound(response);
        return;
      }
      const std::string what = request.path.substr(controls.size());
      if (what == "flush") {
        auto [ctx, cancel] = quorl::base::WithTimeout(request.context, std::chrono::seconds(3));
        const bool written = window->RequestFlush(ctx);
        cancel();
        Answer(response, 200, written ? "written" : "unsaved");
      } else if (what == "task") {
        tasks->Set({.ID = QueryValue(request.query, "id"), .Title = QueryValue(request.query, "title")});
        Answer(response, 200, "ok");
      } else if (what == "untask") {
        tasks->Remove(QueryValue(request.query, "id"));
        Answer(response, 200, "ok");
      } else if (what == "logs") {
        std::string lines;
        for (const auto& entry : entries->List()) lines += entry.Source + ": " + entry.Message + "\n";
        Answer(response, 200, lines);
      } else {
        connect::WriteNotFound(response);
      }
    });
  };
  road::Road road(ReadFolder(flags.vault), std::move(options));
  vault_id = road.vault().vault().ID.str();
  if (road.BaseUrl().empty()) return 1;
  expected_host = road.BaseUrl().substr(std::string("http://").size());
  std::printf("{\"url\":%s,\"token\":%s,\"vault\":%s}\n", Quoted(road.BaseUrl()).c_str(), Quoted(flags.token).c_str(),
              Quoted(road.vault().Path("").string()).c_str());
  std::fflush(stdout);

  int signal = 0;
  sigwait(&stop, &signal);
  return 0;
}
