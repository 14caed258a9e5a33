/*
 * Exercises the edits a plugin makes inside notes through the host endpoint: adding, updating and
 * removing links, and writing frontmatter. Each test seeds a vault, sends requests through
 * DoVault, then compares the entry for each note with the text now on disk. A baseline, taken with
 * StatFile before an edit, ties the edit to the content the caller saw, and a mismatch refuses
 * that edit. Malformed frontmatter values are different: they refuse the whole request.
 */
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/kernel/container/testing/hostnotes/window.h"
#include "quorl/v1/hostvault.pb.h"

namespace quorl::core::kernel::container::testing::hostendpoint {
namespace {

namespace v1 = quorl::v1;
using base::testing::File;

// The check is an EXPECT because gtest's ASSERT macros need a function that returns void. After a
// failed check the caller still gets the message's stat, whatever it holds.
v1::HostFileStat StatOf(PluginWindowRoad& host, const std::string& path) {
  v1::StatFileRequest request;
  request.set_path(path);
  auto stat = host.DoVault<v1::StatFileResponse>("StatFile", request);
  EXPECT_EQ(stat.msg.error(), v1::HOST_VAULT_ERROR_CODE_UNSPECIFIED) << stat.body;
  return stat.msg.stat();
}

// Without a baseline the field stays unset, which a message field can tell apart from one that is
// set but empty.
v1::HostLinkAddition Addition(const std::string& from, const std::string& to, v1::Role role,
                              const std::optional<v1::HostFileStat>& baseline = std::nullopt) {
  v1::HostLinkAddition addition;
  addition.set_from(from);
  addition.set_to(to);
  addition.set_role(role);
  if (baseline) *addition.mutable_baseline() = *baseline;
  return addition;
}

// std::count returns a signed number; the cast lets callers compare it with other sizes.
size_t Count(const std::vector<std::string>& paths, const std::string& path) {
  return static_cast<size_t>(std::count(paths.begin(), paths.end(), path));
}

// Four additions go to two notes. Those at 0 and 2 share a baseline for a.md and are written
// together, the one at 1 has no usable role, and the one at 3 names another fingerprint for a.md.
// The results keep the order of the additions, not of the notes.
TEST(HostEditsTest, AdditionsToOneNoteAreOneWriteAndEachAnswersForItself) {
  PluginWindowRoad host({File("a.md", "a\n"), File("b.md", "b\n"), File("c.md", "c\n"), File("d.md", "d\n")},
                        {.watch_writes = true});
  const v1::HostFileStat a = StatOf(host, "a.md");
  // Differs from the real stat in the hash alone, so the refusal further down can come only from
  // the fingerprint.
  v1::HostFileStat otherA = a;
  otherA.set_hash("another fingerprint");
  // Counted before the edit, so the check at the end measures what this request adds, whatever was
  // reported earlier.
  const size_t before = Count(host.road().Updated(), "a.md");

  v1::HostVaultServiceAddLinksRequest request;
  *request.add_links() = Addition("a.md", "b", v1::ROLE_REF, a);
  *request.add_links() = Addition("c.md", "d", v1::ROLE_UNSPECIFIED);
  *request.add_links() = Addition("a.md", "c", v1::ROLE_CHILD, a);
  *request.add_links() = Addition("a.md", "d", v1::ROLE_JUMP, otherA);
  auto added = host.DoVault<v1::HostVaultServiceAddLinksResponse>("AddLinks", request);
  ASSERT_EQ(added.code, "") << added.body;
  ASSERT_EQ(added.msg.results_size(), 4) << added.body;

  const auto& first = added.msg.results(0);
  EXPECT_EQ(first.error(), v1::HOST_VAULT_ERROR_CODE_UNSPECIFIED) << added.body;
  // Protobuf messages have no operator==, so the serialized bytes are compared. Equal stats mean
  // that both additions answer with the state after their one shared write.
  EXPECT_EQ(first.stat().SerializeAsString(), added.msg.results(2).stat().SerializeAsString()) << added.body;
  EXPECT_EQ(first.stat().path(), "a.md");
  EXPECT_TRUE(first.stat().is_note());
  // The hash must differ from the baseline's, as the stat describes the note after the write.
  EXPECT_NE(first.stat().hash(), a.hash());
  // Nanoseconds since 1970, as the file has it.
  struct stat st {};
  ASSERT_EQ(::stat(host.road().vault().Path("a.md").c_str(), &st), 0);
  // The seconds are widened to 64 bits before the multiplication, as the product would not fit in
  // 32. A time of 2 s and 5 ns gives 2000000005.
  EXPECT_EQ(first.stat().mod_time(), int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec);

  EXPECT_EQ(added.msg.results(1).error(), v1::HOST_VAULT_ERROR_CODE_INTERNAL) << added.body;
  EXPECT_NE(added.msg.results(1).detail().find("is not a role a link can have"), std::string::npos) << added.body;
  // The refused role was the only addition to c.md, so that file must stay as it was.
  EXPECT_EQ(host.road().vault().Read("c.md"), "c\n");

  EXPECT_EQ(added.msg.results(3).error(), v1::HOST_VAULT_ERROR_CODE_INTERNAL) << added.body;
  EXPECT_EQ(added.msg.results(3).detail(),
            "the links written into a.md name two different fingerprints, and they are one write");

  // Links b and c are in the text and d is not: the addition with the other fingerprint was left
  // out without holding back the two that agree.
  const std::string written = host.road().vault().Read("a.md");
  EXPECT_NE(written.find("to: b"), std::string::npos) << written;
  EXPECT_NE(written.find("to: c"), std::string::npos) << written;
  EXPECT_EQ(written.find("to: d"), std::string::npos) << written;
  // Two separate writes would raise the count by 2.
  EXPECT_EQ(Count(host.road().Updated(), "a.md"), before + 1);
}

TEST(HostEditsTest, AStaleBaselineRefusesThatNoteOnly) {
  PluginWindowRoad host({File("a.md", "a\n"), File("b.md", "b\n")});
  const v1::HostFileStat a = StatOf(host, "a.md");
  // Changes the file behind the baseline's back. The temporary stream is closed at the end of the
  // statement, so the text is on disk before the request goes out.
  std::ofstream(host.road().vault().Path("a.md"), std::ios::binary) << "a changed elsewhere\n";

  v1::HostVaultServiceAddLinksRequest links;
  *links.add_links() = Addition("a.md", "b", v1::ROLE_REF, a);
  *links.add_links() = Addition("b.md", "a", v1::ROLE_REF, StatOf(host, "b.md"));
  auto added = host.DoVault<v1::HostVaultServiceAddLinksResponse>("AddLinks", links);
  ASSERT_EQ(added.msg.results_size(), 2) << added.body;
  EXPECT_EQ(added.msg.results(0).error(), v1::HOST_VAULT_ERROR_CODE_CONFLICT) << added.body;
  // A conflict carries no stat, so a caller can't take one from it as a new baseline and has to
  // ask again.
  EXPECT_FALSE(added.msg.results(0).has_stat());
  EXPECT_EQ(added.msg.results(1).error(), v1::HOST_VAULT_ERROR_CODE_UNSPECIFIED) << added.body;
  EXPECT_EQ(host.road().vault().Read("a.md"), "a changed elsewhere\n");

  // The same stale baseline is tried with the other kind of edit. The entry for b.md carries none,
  // as the links just written there have outdated any earlier stat.
  v1::WriteFrontmatterRequest frontmatter;
  auto* stale = frontmatter.add_notes();
  stale->set_path("a.md");
  stale->set_values(R"({"status":"done"})");
  *stale->mutable_baseline() = a;
  auto* fresh = frontmatter.add_notes();
  fresh->set_path("b.md");
  fresh->set_values(R"({"status":"done"})");
  auto written = host.DoVault<v1::WriteFrontmatterResponse>("WriteFrontmatter", frontmatter);
  ASSERT_EQ(written.msg.results_size(), 2) << written.body;
  EXPECT_EQ(written.msg.results(0).error(), v1::HOST_VAULT_ERROR_CODE_CONFLICT) << written.body;
  EXPECT_NE(written.msg.results(0).detail(), "");
  EXPECT_EQ(written.msg.results(1).error(), v1::HOST_VAULT_ERROR_CODE_UNSPECIFIED) << written.body;
  EXPECT_EQ(host.road().vault().Read("a.md"), "a changed elsewhere\n");
  const std::string b = host.road().vault().Read("b.md");
  EXPECT_NE(b.find("status: done"), std::string::npos) << b;
}

TEST(HostEditsTest, FrontmatterValuesSetAndRemoveKeys) {
  PluginWindowRoad host({File("a.md", "---\nold: 1\nkeep: yes\n---\nbody\n")});
  v1::WriteFrontmatterRequest request;
  auto* write = request.add_notes();
  write->set_path("a.md");
  // The values travel as JSON text in a string field. A null removes its key, a key that isn't
  // named stays, and 1.50 must keep its last zero, which a round trip through a floating-point
  // number would lose.
  write->set_values(R"({"old":null,"tags":["x","y"],"mixed":[1,"two"],"price":1.50})");
  auto written = host.DoVault<v1::WriteFrontmatterResponse>("WriteFrontmatter", request);
  ASSERT_EQ(written.msg.results_size(), 1) << written.body;
  EXPECT_EQ(written.msg.results(0).error(), v1::HOST_VAULT_ERROR_CODE_UNSPECIFIED) << written.body;
  const std::string text = host.road().vault().Read("a.md");
  EXPECT_EQ(text.find("old:"), std::string::npos) << text;
  EXPECT_NE(text.find("keep: yes"), std::string::npos) << text;
  EXPECT_NE(text.find("tags:\n  - x\n  - y\n"), std::string::npos) << text;
  EXPECT_NE(text.find("price: 1.50"), std::string::npos) << text;
  // The body after the closing fence must come through unchanged.
  EXPECT_TRUE(text.ends_with("---\nbody\n")) << text;
}

// Each case pairs a valid write to a.md with a bad one to b.md, and the good one must not be
// written either.
TEST(HostEditsTest, ValuesThatAreNoJSONObjectWriteNothing) {
  PluginWindowRoad host({File("a.md", "a\n"), File("b.md", "b\n")});
  // null and [1] are valid JSON but no objects, while the third text breaks off after the colon.
  // The two kinds get different messages.
  const struct {
    std::string values;
    std::string message;
  } cases[] = {
      {"null", "values of b.md: not a JSON object"},
      {"[1]", "values of b.md: not a JSON object"},
      {"{\"a\":", "values of b.md: invalid JSON"},
  };
  for (const auto& c : cases) {
    v1::WriteFrontmatterRequest request;
    auto* good = request.add_notes();
    good->set_path("a.md");
    good->set_values(R"({"k":"v"})");
    auto* bad = request.add_notes();
    bad->set_path("b.md");
    bad->set_values(c.values);
    auto refused = host.DoVault<v1::WriteFrontmatterResponse>("WriteFrontmatter", request);
    EXPECT_EQ(refused.code, "invalid_argument") << c.values;
    EXPECT_NE(refused.body.find(c.message), std::string::npos) << refused.body;
  }
  // Read once after all the cases, so a write in any of them would show.
  EXPECT_EQ(host.road().vault().Read("a.md"), "a\n");
}

TEST(HostEditsTest, UpdateAndRemoveTheLinksOfATarget) {
  PluginWindowRoad host({File("a.md", "---\nlinks:\n  - to: b\n    role: ref\n---\na\n"), File("b.md", "b\n")});
  v1::HostVaultServiceUpdateLinksRequest update;
  update.set_from("a.md");
  update.set_to("b");
  // Only the label is set; the link to change is found by the target b.
  update.set_label("Bee");
  *update.mutable_baseline() = StatOf(host, "a.md");
  auto updated = host.DoVault<v1::HostVaultServiceUpdateLinksResponse>("UpdateLinks", update);
  EXPECT_EQ(updated.msg.error(), v1::HOST_VAULT_ERROR_CODE_UNSPECIFIED) << updated.body;
  EXPECT_EQ(updated.msg.stat().path(), "a.md");
  EXPECT_NE(host.road().vault().Read("a.md").find("label: Bee"), std::string::npos) << host.road().vault().Read("a.md");

  // Sent without a baseline, which this call accepts: the update above has changed the note since
  // its stat was taken.
  v1::HostVaultServiceRemoveLinksRequest remove;
  remove.set_from("a.md");
  remove.set_to("b");
  auto removed = host.DoVault<v1::HostVaultServiceRemoveLinksResponse>("RemoveLinks", remove);
  EXPECT_EQ(removed.msg.error(), v1::HOST_VAULT_ERROR_CODE_UNSPECIFIED) << removed.body;
  EXPECT_EQ(host.road().vault().Read("a.md").find("to: b"), std::string::npos) << host.road().vault().Read("a.md");
  // The same request once more finds nothing to remove. That answers as an error of the note, not
  // as a silent success.
  auto again = host.DoVault<v1::HostVaultServiceRemoveLinksResponse>("RemoveLinks", remove);
  EXPECT_EQ(again.msg.error(), v1::HOST_VAULT_ERROR_CODE_INTERNAL) << again.body;
  EXPECT_NE(again.msg.detail().find("no link to b is written here"), std::string::npos) << again.body;
}

}  // namespace
}  // namespace quorl::core::kernel::container::testing::hostendpoint
