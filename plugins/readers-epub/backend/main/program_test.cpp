// The EPUB reader as the host runs it: its API and entries route over
// loopback, the text command and the file-change event, each served by the
// fake host in the vault the request names.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/testing/temp_tree.h"
#include "platform/testing/plugin_program.h"
#include "plugin/sdk/server/testing/serving.h"
#include "plugin/sdk/testing/fakehost/fakehost.h"
#include "quorl/v1/hosttext.pb.h"
#include "quorl/v1/quorlv1connect/plugin.connect.h"
#include "quorl/v1/quorlv1connect/plugincommand.connect.h"
#include "readers-epub/backend/epub/testing/samples.h"
#include "readers-epub/backend/epub/testing/zip_writer.h"
#include "shared/note/domain/note.h"

namespace {

namespace fakehost = quorl::plugin::sdk::testing::fakehost;
namespace servertesting = quorl::plugin::sdk::server::testing;
namespace connect = quorl::shared::protocol::connect;
namespace epubtesting = quorl::plugins::readers_epub::backend::epub::testing;
using quorl::base::Context;
using nlohmann::json;

// The literal has 22 characters; a length of 23 takes in its closing zero byte, so the picture
// must pass through the program as binary data and not as a C string.
const std::string kPicture("\x89PNG\r\n\x1a\n picture bytes", 23);

// The chapter names its picture percent-encoded, the archive and the manifest with a plain space.
// The entry without an extension can get its type only from the manifest. The entry test builds
// the book a second time to learn its size, so two calls must give archives of equal size.
std::string PictureBook() {
  return epubtesting::WriteEpub(
      {{"META-INF/container.xml", epubtesting::ContainerXML("OEBPS/content.opf")},
       {"OEBPS/content.opf",
        epubtesting::PackageXML({.Title = "Pictures",
                                 .Manifest = "<item id='c1' href='c1.xhtml' media-type='application/xhtml+xml'/>"
                                             "<item id='p' href='images/a b.png' media-type='image/png'/>"
                                             "<item id='q' href='images/cover' media-type='image/png'/>",
                                 .Spine = "<itemref idref='c1'/>"})},
       {"OEBPS/c1.xhtml", epubtesting::XHTML("<p>A picture <img src='images/a%20b.png'/></p>")},
       {"OEBPS/images/a b.png", kPicture},
       {"OEBPS/images/cover", kPicture}});
}

// The listening fake host's environment for the plugin.
std::vector<std::string> Environment(fakehost::FakeHost& host) {
  // The host must listen before its environment is read, since the plugin is told there where to
  // reach it. EXPECT is used because ASSERT cannot stand in a function that returns a value.
  EXPECT_TRUE(host.Listen());
  return host.PluginEnvironment();
}

// The order of the members matters: the host needs the sample's bytes, and the program needs the
// host's environment. Members are destroyed in reverse, so the program goes before the host it
// calls.
class EpubProgram : public ::testing::Test {
 protected:
  // The change is recorded while the program is not yet started, so its first pass cannot miss it.
  EpubProgram() {
    // Seen by the follower's first pass, for the vault the window shows.
    host_.Feed().Record("V1", "guide.epub", "file.added", 1);
  }
  // Starting here and not in the constructor allows ASSERT, which ends a test whose program did
  // not start.
  void SetUp() override { ASSERT_TRUE(program_.Start(servertesting::kToken)); }

  // An empty vault or token leaves its header out altogether instead of sending it empty.
  servertesting::Reply Call(const std::string& method, const std::string& body, const std::string& vault = "V1",
                            const std::string& token = servertesting::kToken) {
    std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type", "application/json"}};
    if (!token.empty()) headers.push_back(servertesting::Bearer(token));
    if (!vault.empty()) headers.emplace_back("Quorl-Vault", vault);
    return servertesting::Send("POST", program_.Url() + "/qx.quorl.readers.epub/" + method, body, headers);
  }
  // The caller passes path and query already percent-encoded; they go into the URL unchanged.
  servertesting::Reply Entry(const std::string& rest, const std::string& token = servertesting::kToken) {
    std::vector<std::pair<std::string, std::string>> headers = {{"Quorl-Vault", "V1"}};
    if (!token.empty()) headers.push_back(servertesting::Bearer(token));
    return servertesting::Send("GET", program_.Url() + "/plugin/entries/" + rest, "", headers);
  }
  // Waits until the n-th turn (counted from 1) was asked for and given back.
  void WaitForTurn(size_t n) {
    // Requests are counted from 1 but turns are closed by index from 0, so the first turn is
    // WaitClosed(0). Waiting for the close, and not just for the request, lets a test read what
    // was put during that turn.
    ASSERT_TRUE(host_.Queue().WaitForRequests(Context::Background(), n));
    ASSERT_TRUE(host_.Queue().WaitClosed(Context::Background(), n - 1));
  }
  // Holds the puts since the host started, so a test checks the growing count and reads the newest
  // at its end.
  std::vector<quorl::v1::PutTextVersionRequest> Puts() const {
    return host_.Sent<quorl::v1::PutTextVersionRequest>("HostTextService/PutTextVersion");
  }

  const std::string guide_ = epubtesting::ReadSample("ubuntu-packaging-guide.epub");
  fakehost::FakeHost host_{fakehost::WithPluginToken(
      {.vaults = {{.id = "V1",
                   .name = "One",
                   .files = {quorl::base::testing::File("guide.epub", guide_),
                             quorl::base::testing::File("books/pictures.epub", PictureBook())}}},
       .shown = "V1"},
      servertesting::kToken)};
  quorl::platform::testing::PluginProgram program_{QUORL_READERS_EPUB_PROGRAM, Environment(host_)};
};

TEST_F(EpubProgram, DescribesABookAndGivesItsMarkupAndPlaces) {
  // The key is written in capitals on purpose of the check: field names are accepted in another
  // case.
  auto book = Call("GetBook", R"({"PATH":"guide.epub"})");
  ASSERT_EQ(book.status, 200) << book.body;
  const json b = json::parse(book.body);
  EXPECT_FALSE(b["title"].get<std::string>().empty());
  ASSERT_FALSE(b["documents"].empty());
  EXPECT_LE(b["documents"].size(), 1000u);
  EXPECT_LE(b["parts"].size(), 1000u);
  EXPECT_LE(b["printedPages"].size(), 1000u);
  EXPECT_FALSE(b["parts"].empty());
  EXPECT_GT(b["textBytes"].get<int64_t>(), 0);
  // The page count is the text's size divided by the page size, rounded up: 2500 bytes at 1024 a
  // page give (2500 + 1023) / 1024 = 3.
  EXPECT_EQ(b["pageCount"].get<int64_t>(),
            (b["textBytes"].get<int64_t>() + b["pageBytes"].get<int64_t>() - 1) / b["pageBytes"].get<int64_t>());
  EXPECT_FALSE(b.contains("stat"));

  const std::string document = b["documents"][0]["path"];
  auto markup = Call("ReadBookMarkup", json({{"path", "guide.epub"}, {"document", document}}).dump());
  ASSERT_EQ(markup.status, 200) << markup.body;
  // The tags are there once the JSON is parsed, while the raw body checked next must not hold a
  // single "<", so they have to travel escaped.
  EXPECT_NE(json::parse(markup.body)["markup"].get<std::string>().find("data-offset"), std::string::npos);
  // Markup is written HTML-safe.
  EXPECT_EQ(markup.body.find('<'), std::string::npos);

  const int64_t middle = b["textBytes"].get<int64_t>() / 2;
  auto cfi = Call("GetCfi", json({{"path", "guide.epub"}, {"offset", middle}}).dump());
  ASSERT_EQ(cfi.status, 200) << cfi.body;
  auto offset = Call("FindOffset", json({{"path", "guide.epub"}, {"cfi", json::parse(cfi.body)["cfi"]}}).dump());
  ASSERT_EQ(offset.status, 200) << offset.body;
  // The way back may end earlier than it began: the middle is a byte offset and can fall inside a
  // character or folded white space, while a CFI names a character.
  EXPECT_LE(json::parse(offset.body)["offset"].get<int64_t>(), middle);

  struct Case {
    std::string method, body;
    int status;
    std::string code;
  };
  // The two baselines fail at different stages. A modification time given as a number is a
  // malformed request, 400; given as a string it is read, and then does not fit the file, 412.
  const Case cases[] = {
      {"GetBook", "", 400, "invalid_argument"},
      {"GetBook", R"({"path":"none.epub"})", 404, "not_found"},
      {"GetBook", R"({"path":"../x.epub"})", 403, "permission_denied"},
      {"ReadBookEntry", R"({"path":"books/pictures.epub","entry":"x","baseline":{"size":1,"mtime":5}})", 400,
       "invalid_argument"},
      {"ReadBookEntry", R"({"path":"books/pictures.epub","entry":"OEBPS/images/a b.png","baseline":{"size":1,"mtime":"0"}})",
       412, "failed_precondition"},
  };
  for (const Case& c : cases) {
    auto reply = Call(c.method, c.body);
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.body << ": " << reply.body;
    EXPECT_EQ(json::parse(reply.body, nullptr, false).value("code", ""), c.code) << c.body;
  }
  // An empty body is read as a request without fields, so the complaint is about the path and not
  // about the JSON.
  EXPECT_EQ(json::parse(Call("GetBook", "").body)["message"], "path required");
  auto entry = Call("ReadBookEntry", R"({"path":"books/pictures.epub","entry":"OEBPS/images/a b.png"})");
  ASSERT_EQ(entry.status, 200) << entry.body;
  // JSON cannot carry raw bytes, so the entry comes as base64; a body that does not decode becomes
  // an empty string and fails the comparison.
  EXPECT_EQ(quorl::base::DecodeBase64(json::parse(entry.body)["body"].get<std::string>()).value_or(""), kPicture);
}

TEST_F(EpubProgram, ServesEntriesUnderAFixedTypeAndRefusesStaleOnes) {
  // The size is that of the whole book file, not of the entry, and is what the route compares to
  // notice a changed book.
  const auto size = std::to_string(PictureBook().size());
  // The slash in the path may be encoded, as here, or plain, as in the cases below; the unknown
  // parameter v does not matter.
  auto picture = Entry("OEBPS/images/a%20b.png?path=books%2Fpictures.epub&size=" + size + "&v=x");
  ASSERT_EQ(picture.status, 200) << picture.body;
  EXPECT_EQ(picture.contentType, "image/png");
  EXPECT_EQ(picture.body, kPicture);

  struct Case {
    std::string rest;
    int status;
    std::string type;
    std::string body;  // a prefix
  };
  // A size that differs from the file's refuses the entry, while one that is no number is ignored
  // and the entry served. The stale book answers 409 here, though the API gives 412 for the same
  // code.
  const Case cases[] = {
      {"OEBPS/images/a%20b.png?path=books/pictures.epub&size=1", 409, "text/plain; charset=utf-8",
       "failed_precondition: read book books/pictures.epub: the file changed"},
      {"OEBPS/images/a%20b.png?path=books/pictures.epub&size=x", 200, "image/png", kPicture},
      // A name that tells nothing: the manifest's type.
      {"OEBPS/images/cover?path=books/pictures.epub", 200, "image/png", kPicture},
      {"OEBPS/missing.png?path=books/pictures.epub", 404, "text/plain; charset=utf-8", "not_found: "},
      {"OEBPS/images/a%20b.png", 400, "text/plain; charset=utf-8", "invalid_argument: path required"},
      // A page of the book is never served as a page of the view.
      {"OEBPS/c1.xhtml?path=books/pictures.epub", 200, "application/octet-stream", "<?xml"},
  };
  for (const Case& c : cases) {
    auto reply = Entry(c.rest);
    EXPECT_EQ(reply.status, c.status) << c.rest << ": " << reply.body;
    EXPECT_EQ(reply.contentType, c.type) << c.rest;
    // Compares only the beginning, so the cases need not spell out the rest of an error message or
    // a whole chapter.
    EXPECT_TRUE(reply.body.starts_with(c.body)) << c.rest << ": " << reply.body;
  }
  // The book and entry exist, so the 401 comes from the missing token alone.
  EXPECT_EQ(Entry("OEBPS/images/a%20b.png?path=books/pictures.epub", "").status, 401);

  // The headers that keep an entry from running in the view.
  connect::HttpClientRequest request;
  // Goes through the HTTP client directly, because the checks below read the response's own
  // headers.
  request.method = "GET";
  request.url = program_.Url() + "/plugin/entries/OEBPS/c1.xhtml?path=books/pictures.epub";
  request.header.Add("Authorization", std::string("Bearer ") + servertesting::kToken);
  auto response = servertesting::Http()->Do(Context::Background(), std::move(request));
  ASSERT_TRUE(response);
  EXPECT_EQ((*response)->header.GetOr("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ((*response)->header.GetOr("Content-Security-Policy"), "sandbox");
  EXPECT_EQ((*response)->header.GetOr("Content-Disposition"), "attachment");
  // The lifetime of 31536000 seconds is 365 days, and immutable tells the view not to ask again in
  // that time. A changed book therefore needs another URL, which a new size in the query gives.
  EXPECT_EQ((*response)->header.GetOr("Cache-Control"), "public, max-age=31536000, immutable");
}

TEST_F(EpubProgram, WritesTextVersionsAtStartOnEventsAndOnCommand) {
  // The first pass, for the shown vault, finds the added book.
  WaitForTurn(1);
  // The picture book is in the vault too, but the feed has no record of it yet, so one put shows
  // that the pass follows the feed and does not list the vault.
  ASSERT_EQ(Puts().size(), 1u);
  // The version's file is named after the hash of the book's content, so the same book gives the
  // same name again when the command repeats the work at the end.
  const std::string hash = quorl::shared::note::domain::HashContent(guide_);
  EXPECT_EQ(Puts()[0].path(), "guide.epub");
  EXPECT_EQ(Puts()[0].key(), "text");
  EXPECT_EQ(Puts()[0].kind(), "book-text");
  EXPECT_EQ(Puts()[0].file(), hash + ".jsonl");

  auto events = quorl::v1::quorlv1connect::NewPluginEventServiceClient(
      servertesting::Http(), program_.Url(), servertesting::WithToken(servertesting::kToken));
  // The change has to be in the feed before the event goes out: the event names only the vault,
  // and the plugin learns the file from the feed.
  host_.Feed().Record("V1", "books/pictures.epub", "file.added", 2);
  quorl::v1::DeliverEventRequest event;
  event.set_event("onFilesChanged:V1");
  ASSERT_TRUE(events->DeliverEvent(Context::Background(), connect::Request<quorl::v1::DeliverEventRequest>(event)));
  WaitForTurn(2);
  ASSERT_EQ(Puts().size(), 2u);
  EXPECT_EQ(Puts()[1].path(), "books/pictures.epub");
  // An event without a vault is accepted as well. It adds no put, as the count of three after the
  // command shows.
  event.set_event("onFilesChanged:");
  ASSERT_TRUE(events->DeliverEvent(Context::Background(), connect::Request<quorl::v1::DeliverEventRequest>(event)));

  auto commands = quorl::v1::quorlv1connect::NewPluginCommandServiceClient(
      servertesting::Http(), program_.Url(), servertesting::WithToken(servertesting::kToken));
  quorl::v1::RunCommandRequest run;
  run.set_command("app:file.createText");
  run.set_path("guide.epub");
  auto ran = commands->RunCommand(Context::Background(), connect::Request<quorl::v1::RunCommandRequest>(run));
  ASSERT_TRUE(ran) << ran.error().Message();
  // The reply only announces the work; the text is written in a later turn, which the next line
  // waits for.
  EXPECT_EQ(ran->msg().message(), "Extracting the text of guide.epub");
  WaitForTurn(3);
  ASSERT_EQ(Puts().size(), 3u);
  EXPECT_EQ(Puts()[2].path(), "guide.epub");
  // The command writes the text again although the book has not changed since the first pass.
  EXPECT_EQ(Puts()[2].file(), hash + ".jsonl");

  run.set_path("");
  auto refused = commands->RunCommand(Context::Background(), connect::Request<quorl::v1::RunCommandRequest>(run));
  // The call itself succeeds: a command that does not fit is refused in the message shown to the
  // user, not by an RPC error.
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->msg().message(), "the arguments do not fit the command: the text is extracted from a book");

  // Shutdown waits for the writes: every task is finished by then.
  auto ended = program_.Stop();
  // On another exit code the program's standard error is printed with the failure.
  EXPECT_EQ(ended.code, 0) << ended.stderr_text;
  // Must come after Stop, since before it a task could still be in the queue.
  EXPECT_TRUE(host_.Queue().Tasks().empty());
}

}  // namespace
