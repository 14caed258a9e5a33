// The window's request path and its file server.
//
// FileServer/*: MB/s of a 1 GiB file, and 64 KiB ranges a second, through the
// loopback file server against a bare loop that only answers with sendfile,
// over loopback in the same run (the file server should reach 80 % of it).
// PageHandler/*: GetCurrentVault through routing, policy, gate and trace
// against the bare service handler. LogRecord: entries a second with four
// watchers that never read.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "base/clock.h"
#include "base/format.h"
#include "core/kernel/adapter/window/fileserver/fileserver.h"
#include "core/kernel/adapter/window/gate/gate.h"
#include "core/kernel/adapter/window/page/page.h"
#include "core/kernel/adapter/window/windowsvc/window.h"
#include "core/kernel/internal/adapter/filesystem/vaultreader/vaultreader.h"
#include "core/kernel/usecase/logs/logs.h"
#include "core/kernel/usecase/vaultfiles/vaultfiles.h"
#include "shared/protocol/connect/curl_client.h"
#include "shared/protocol/connect/loopback_server.h"

namespace {

namespace fs = std::filesystem;
namespace connect = quorl::shared::protocol::connect;
namespace window = quorl::core::kernel::adapter::window;
namespace vaultfiles = quorl::core::kernel::usecase::vaultfiles;
namespace vaultreader = quorl::core::kernel::internal::adapter::filesystem::vaultreader;
using quorl::shared::note::domain::Vault;
using quorl::shared::note::domain::VaultID;

// The server benchmarks build their servers outside the timed loop and then time client calls over
// loopback, with argument 0 choosing the full path and 1 the bare one. FileServerRig and
// SendfileLoop serve the same big.bin out of BigVault, and Fetch reads from either through one
// curl handle while Discard counts and drops the body. The page benchmark sends the same request
// to the same window service with or without the page layers around it. The log benchmark has no
// server and times the record call alone.
constexpr int64_t kFileBytes = int64_t{1} << 30;

// A folder with one sparse file of 1 GiB, made once and removed at exit.
struct BigFolder {
  fs::path dir = fs::temp_directory_path() / ("quorl-window-bench-" + std::to_string(::getpid()));
  BigFolder() {
    fs::create_directories(dir);
    const int fd = ::open((dir / "big.bin").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    if (fd >= 0) {
      if (::ftruncate(fd, kFileBytes) != 0) std::perror("ftruncate");
      ::close(fd);
    }
    // Read it once, so that both servers send from the page cache: the
    // first pass over a hole fills the cache and would be timed otherwise.
    const int in = ::open((dir / "big.bin").c_str(), O_RDONLY);
    const int out = ::open("/dev/null", O_WRONLY);
    if (in >= 0 && out >= 0) {
      // sendfile may move less than asked and advances at by what it moved, so the loop asks for
      // the remainder. Zero or an error ends the warm-up instead of spinning.
      off_t at = 0;
      while (at < kFileBytes && ::sendfile(out, in, &at, static_cast<size_t>(kFileBytes - at)) > 0) {
      }
    }
    if (in >= 0) ::close(in);
    if (out >= 0) ::close(out);
  }
  ~BigFolder() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};
// The folder is built on the first call and shared by later ones, so the 1 GiB read happens once a
// process, and not at all when a filter leaves the file benchmarks out.
const fs::path& BigVault() {
  static const BigFolder folder;
  return folder.dir;
}

size_t Discard(char*, size_t size, size_t n, void* counter) {
  *static_cast<int64_t*>(counter) += static_cast<int64_t>(size * n);
  // A smaller count would tell curl that the write failed, and it would abort the transfer.
  return size * n;
}

// Fetches url (with range when not empty) and answers the body's size.
int64_t Fetch(CURL* curl, const std::string& url, const std::string& range) {
  int64_t got = 0;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Discard);
  // Options outlive a transfer on a reused handle, so this pointer to a local has to be set again
  // on each call before curl_easy_perform.
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &got);
  // Null clears a range left by an earlier call on the same handle; without it, a whole-file fetch
  // after a ranged one would get only that part.
  curl_easy_setopt(curl, CURLOPT_RANGE, range.empty() ? nullptr : range.c_str());
  curl_easy_perform(curl);
  return got;
}

// The floor: a server that answers every request with the whole file, or the
// asked range, by sendfile and nothing else.
class SendfileLoop {
 public:
  explicit SendfileLoop(const fs::path& file) : file_(file) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed port asks the kernel for a free one, and getsockname below reads back which one
    // it picked for Url.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~SendfileLoop() {
    // The flag goes first, so Run leaves its loop even if accept still hands over a connection.
    // Shutting the listener down wakes a blocked accept with an error; without that, the join
    // would wait for a connection that may not come.
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/big.bin"; }

 private:
  void Run() {
    while (!stop_) {
      const int conn = ::accept(listener_, nullptr, nullptr);
      if (conn < 0) return;
      std::thread([this, conn] { Serve(conn); }).detach();
    }
  }
  void Serve(int conn) {
    const int fd = ::open(file_.c_str(), O_RDONLY);
    // Holds bytes not yet parsed: a request's header can arrive split over several recv calls, and
    // one recv can bring the end of one request with the start of the next.
    std::string head;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::recv(conn, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      head.append(buffer, static_cast<size_t>(n));
      size_t end;
      while ((end = head.find("\r\n\r\n")) != std::string::npos) {
        std::string request = head.substr(0, end);
        head.erase(0, end + 4);
        int64_t start = 0, length = kFileBytes;
        if (auto at = request.find("Range: bytes="); at != std::string::npos) {
          long long a = 0, b = 0;
          // 13 is the length of "Range: bytes=", so parsing starts at the first digit. Both ends
          // are inclusive: 458752-524287 gives start 458752 and length 65536.
          std::sscanf(request.c_str() + at + 13, "%lld-%lld", &a, &b);
          start = a;
          length = b - a + 1;
        }
        // Content-Length tells the client where the body ends, so the connection can stay open for
        // the next request. A request for the full file from byte 0 gets 200; 0-65535 gets 206.
        const std::string reply = quorl::base::Sprintf("HTTP/1.1 %d OK\r\nContent-Length: %d\r\n\r\n",
                                                       start == 0 && length == kFileBytes ? 200 : 206, length);
        (void)::send(conn, reply.data(), reply.size(), MSG_NOSIGNAL);
        // sendfile moves off forward itself and may send less than asked, so only left is counted
        // down here.
        off_t off = start;
        int64_t left = length;
        while (left > 0) {
          const ssize_t sent = ::sendfile(conn, fd, &off, static_cast<size_t>(left));
          if (sent <= 0) break;
          left -= sent;
        }
      }
    }
    ::close(fd);
    ::close(conn);
  }

  fs::path file_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Sets up the file server over BigVault and the address of big.bin on it. The callback given to
// Listen captures this, so a rig must stay where it was built; loopback is declared after vault
// and is therefore released first.
struct FileServerRig {
  Vault vault{VaultID("01BENCH"), "bench", BigVault().string()};
  std::shared_ptr<vaultreader::Readers> readers = std::make_shared<vaultreader::Readers>();
  std::shared_ptr<window::fileserver::Loopback> loopback;
  std::string address;
  FileServerRig() {
    auto open = std::make_shared<vaultfiles::OpenVaultFile>(
        nullptr, std::make_unique<vaultfiles::OpenFile>(readers), std::make_shared<vaultfiles::NoPluginFiles>(),
        nullptr);
    loopback = window::fileserver::Loopback::Listen(quorl::base::Context::Background(),
                                                    {[this] { return vault; }, nullptr, open})
                   .value();
    auto stat = vaultfiles::StatFile(*readers).Execute(quorl::base::Context::Background(), vault, "big.bin").value();
    address = loopback->Address(vault, stat);
  }
};

void FileServer_Whole(benchmark::State& state) {
  FileServerRig rig;
  SendfileLoop floor(BigVault() / "big.bin");
  const bool bare = state.range(0) == 1;
  const std::string url = bare ? floor.Url() : rig.address;
  CURL* curl = curl_easy_init();
  int64_t bytes = 0;
  // One handle for all iterations lets curl keep its connection open, so the setup weighs on the
  // first fetch only.
  for (auto _ : state) bytes += Fetch(curl, url, "");
  curl_easy_cleanup(curl);
  state.SetBytesProcessed(bytes);
  state.SetLabel(bare ? "bare sendfile loop" : "file server");
}
// The serving runs on other threads, whose CPU time is not in the benchmark thread's figure, so
// the rate is taken from wall time.
BENCHMARK(FileServer_Whole)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void FileServer_Ranges(benchmark::State& state) {
  FileServerRig rig;
  SendfileLoop floor(BigVault() / "big.bin");
  const bool bare = state.range(0) == 1;
  const std::string url = bare ? floor.Url() : rig.address;
  CURL* curl = curl_easy_init();
  int64_t at = 0;
  for (auto _ : state) {
    const std::string range = std::to_string(at) + "-" + std::to_string(at + 65535);
    benchmark::DoNotOptimize(Fetch(curl, url, range));
    // Jumps seven 64 KiB blocks and wraps at 16383 blocks: 0, 458752, 917504 and so on. As 7 and
    // 16383 share no factor, 16383 different blocks are read before one repeats. The largest start
    // is block 16382, whose range still ends inside the file.
    at = (at + 65536 * 7) % (kFileBytes - 65536);
  }
  curl_easy_cleanup(curl);
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(bare ? "bare sendfile loop" : "file server");
}
BENCHMARK(FileServer_Ranges)->Arg(0)->Arg(1)->UseRealTime();

class Session final : public window::page::PageSession {
 public:
  Vault GetCurrentVault() override { return Vault{VaultID("01BENCH"), "bench", "/tmp"}; }
};

class BenchVault final : public quorl::core::kernel::port::window::ShownVault {
 public:
  std::string ShownVaultID() const override { return "01BENCH"; }
};

// Takes the traced calls and keeps none: the bench measures the trace, not a log.
class DroppedLog final : public quorl::core::kernel::port::plugincalls::LogWriter {
 public:
  quorl::base::Result<void> Execute(quorl::core::kernel::domain::logs::Entry) const override {
    return quorl::base::Ok();
  }
};

void PageHandler_GetCurrentVault(benchmark::State& state) {
  const bool bare = state.range(0) == 1;
  const BenchVault vault;
  auto win = std::make_shared<window::windowsvc::Window>(window::windowsvc::WindowOptions{.vault = &vault});
  auto gate = window::gate::Gate::Make();
  const quorl::base::RealClock clock;
  const DroppedLog log;
  gate->SetCallTrace(clock, log);
  std::shared_ptr<connect::HttpHandler> handler;
  if (bare) {
    handler = quorl::v1::quorlv1connect::NewWindowServiceHandler(win).second;
  } else {
    window::page::PageSet set;
    set.session = std::make_shared<Session>();
    set.gate = gate;
    auto [path, service] = quorl::v1::quorlv1connect::NewWindowServiceHandler(win, {gate->CountQuestions()});
    set.routes.push_back({path, service});
    handler = window::page::NewHandler(std::move(set), connect::HandlerFunc([](auto&, auto& response) {
                                         connect::WriteNotFound(response);
                                       }));
  }
  auto server = connect::LoopbackServer::Start(handler).value();
  // Both variants are called by the same JSON client over loopback, so transport and encoding
  // weigh on both and the gap between them is the page layers.
  auto client = quorl::v1::quorlv1connect::NewWindowServiceClient(connect::NewCurlClient(), server->BaseUrl(),
                                                                  {connect::WithProtoJson()});
  connect::Request<quorl::v1::GetCurrentVaultRequest> request;
  request.mutable_msg()->set_window("editor");
  for (auto _ : state) {
    auto response = client->GetCurrentVault(quorl::base::Context::Background(), request);
    if (!response) state.SkipWithError("call failed");
  }
  state.SetLabel(bare ? "bare service handler" : "page handler, policy, gate and trace");
}
BENCHMARK(PageHandler_GetCurrentVault)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

void LogRecord_FourWatchers(benchmark::State& state) {
  namespace logs = quorl::core::kernel::usecase::logs;
  auto entries = std::make_shared<logs::Entries>();
  const quorl::base::RealClock clock;
  logs::Record record(entries, nullptr, nullptr, clock);
  auto [ctx, cancel] = quorl::base::WithCancel(quorl::base::Context::Background());
  std::vector<logs::BatchQueue> watchers;
  for (int i = 0; i < 4; ++i) watchers.push_back(entries->Watch(ctx, {}));
  // Built once and reused, so the loop times Execute and not the making of strings. The property
  // value carries its own quotes, being the JSON text of a string.
  logs::Entry entry;
  entry.Message = "Plugin dependency ready";
  entry.Properties = {{"dependency", "\"onnxruntime\""}};
  for (auto _ : state) {
    if (!record.Execute(entry)) state.SkipWithError("record failed");
  }
  cancel();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(LogRecord_FourWatchers);

}  // namespace
