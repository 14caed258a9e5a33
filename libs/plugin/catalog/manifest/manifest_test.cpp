/*
 * Pins down the manifest queries, mostly through tables whose rows give an input and the expected
 * answer. The event tables follow one grammar through three uses: whether a declaration is valid,
 * whether an emitted event wakes the plugin, and whether a set of files concerns it. The
 * compatibility test also fixes the exact message texts and the error identities, so a change of
 * wording there fails it.
 */
#include "plugin/catalog/manifest/manifest.h"

#include <gtest/gtest.h>

#include "plugin/catalog/manifest/errors.h"

namespace quorl::plugin::catalog::manifest {
namespace {

using shared::note::domain::NoteType;

Manifest WithEvents(std::vector<std::string> events) {
  Manifest m;
  m.ActivationEvents = std::move(events);
  return m;
}

TEST(ManifestTest, PresenceQueries) {
  Manifest m;
  // An entrypoint of nothing but whitespace counts as no backend.
  m.Backend.Entrypoint = "  \t";
  EXPECT_FALSE(m.HasBackend());
  m.Backend.Entrypoint = "bin/run";
  EXPECT_TRUE(m.HasBackend());
  EXPECT_FALSE(m.HasFrontend());
  m.Frontend = Frontend{};
  EXPECT_TRUE(m.HasFrontend());

  // The empty name is refused even when the list contains it, so this fails if HasService becomes
  // a plain list search.
  m.Services = {""};
  EXPECT_FALSE(m.HasService(""));
  m.Services = {"org.x.Svc"};
  EXPECT_TRUE(m.HasService("org.x.Svc"));

  m.Capabilities = {"tools"};
  EXPECT_TRUE(m.HasCapability("tools"));
  // Names compare by exact case.
  EXPECT_FALSE(m.HasCapability("Tools"));
}

// The two names must stand for each other in both directions, whichever of them the manifest
// declares; an unrelated permission must not slip through.
TEST(ManifestTest, NetworkCountsAsLinkOpen) {
  Manifest m;
  m.Permissions = {"link:open"};
  EXPECT_TRUE(m.HasPermission("network"));
  m.Permissions = {"network"};
  EXPECT_TRUE(m.HasPermission("link:open"));
  EXPECT_TRUE(m.HasPermission("network"));
  EXPECT_FALSE(m.HasPermission("vault:read"));
}

TEST(ManifestTest, Targets) {
  Manifest m;
  // A manifest without targets runs anywhere.
  EXPECT_TRUE(m.CanTarget("anything"));
  EXPECT_TRUE(m.Supports("anything"));
  m.Targets = {"desktop.editor"};
  EXPECT_TRUE(m.CanTarget("desktop.editor"));
  EXPECT_FALSE(m.Supports("desktop.flashcards"));
  EXPECT_EQ(m.GetRequirements().Targets, std::vector<std::string>{"desktop.editor"});
  // Without targets the requirement is absent, which differs from an empty list.
  EXPECT_FALSE(Manifest{}.GetRequirements().Targets.has_value());
}

TEST(ManifestTest, ActivationEventGrammar) {
  struct Case {
    std::string event;
    bool valid;
  };
  // The rows with "TEXT/Markdown" and with spaces around "text/plain" show that content types are
  // accepted before normalisation. Note masks are stricter, and "onIndexChanged" takes no suffix
  // in a declaration.
  const Case cases[] = {
      {"onIndexChanged", true},
      {"onFilesChanged", true},
      {"onFilesChanged:note:", false},
      {"onFilesChanged:note:meeting-notes", true},
      {"onFilesChanged:note:a/b", false},
      {"onFilesChanged:TEXT/Markdown", true},
      {"onFilesChanged: text/plain ", true},
      {"onFilesChanged:*/*", true},
      {"onFilesChanged:text", false},
      {"onFilesChanged:", false},
      {"onIndexChanged:01H8", false},
      {"onindexchanged", false},
      {"onFilesChangedX", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsValidActivationEvent(c.event), c.valid) << c.event;
}

TEST(ManifestTest, IsActivatedBy) {
  struct Case {
    std::string declared;
    std::string emitted;
    bool activated;
  };
  const Case cases[] = {
      {"onIndexChanged", "onIndexChanged", true},
      {"onIndexChanged", "onIndexChanged:vault1", true},
      {"onIndexChanged", "onIndexChanged:", false},
      {"onIndexChanged", "onindexchanged", false},
      {"onIndexChanged:vault1", "onIndexChanged:vault1", false},
      {"onFilesChanged", "onFilesChanged:x", true},
      {"onFilesChanged:text/*", "onFilesChanged:x", true},
      {"onFilesChanged:text/*", "onFilesChanged:", false},
      {"onFilesChanged:text/*", "onFilesChanged", true},
      {"onFilesChanged:note:task", "onFilesChanged:whatever", true},
      {"onFilesChanged:note:", "onFilesChanged:x", false},
      {"onFilesChanged:text/*", "onIndexChanged", false},
      {"onFilesChanged", "onFilesChangedX", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WithEvents({c.declared}).IsActivatedBy(c.emitted), c.activated) << c.declared << " / " << c.emitted;
  }
  // With no declared events nothing activates the plugin.
  EXPECT_FALSE(Manifest{}.IsActivatedBy("onIndexChanged"));
}

// Each helper fills one half of a FileType and leaves the other empty, so a row exercises either
// the content or the note comparison.
FileType Content(std::string type) { return FileType{ContentType(std::move(type)), {}}; }
FileType Note(std::string type) { return FileType{{}, NoteType(std::move(type))}; }

TEST(ManifestTest, IsTakingFileTypes) {
  struct Case {
    std::vector<std::string> events;
    std::vector<FileType> types;
    bool taking;
  };
  const Case cases[] = {
      {{"onIndexChanged"}, {Content("image/png")}, true},
      {{}, {Content("image/png")}, true},
      {{"onFilesChanged:text/*"}, {Content("text/plain")}, true},
      {{"onFilesChanged:text/*"}, {Content("image/png")}, false},
      {{"onFilesChanged:text/*"}, {Content("text/*")}, false},
      {{"onFilesChanged:*/*"}, {Content("image/png")}, true},
      {{"onFilesChanged:*/*"}, {Content("")}, true},
      {{"onFilesChanged:TEXT/Markdown"}, {Content("text/markdown")}, true},
      {{"onFilesChanged:text/markdown"}, {Content("text/plain")}, false},
      {{"onFilesChanged:note:task"}, {Content("text/markdown"), Note("task")}, true},
      {{"onFilesChanged:note:task"}, {Content("text/markdown"), Note("Task")}, false},
      {{"onFilesChanged:image/*", "onFilesChanged"}, {Content("text/plain")}, true},
      {{"onFilesChanged:bad", "onIndexChanged"}, {Content("text/plain")}, true},
      // Empty list: false only with a masked event and no bare one.
      {{"onFilesChanged:text/*"}, {}, false},
      {{"onFilesChanged:text/*", "onFilesChanged"}, {}, true},
      {{"onIndexChanged"}, {}, true},
  };
  for (const Case& c : cases) {
    // Events may be empty, so the message guards the access to the first one.
    EXPECT_EQ(WithEvents(c.events).IsTakingFileTypes(c.types), c.taking)
        << c.events.size() << " events, first " << (c.events.empty() ? "" : c.events[0]);
  }
}

TEST(ManifestTest, CheckCompatibility) {
  Manifest m;
  // An error without content converts to false, which here means compatible.
  EXPECT_FALSE(m.CheckCompatibility("desktop.flashcards"));
  EXPECT_EQ(m.GetProtocol(), 1);

  // Target and protocol are both wrong from here on, so the expected message proves that the
  // target is checked first.
  m.Targets = {"desktop.editor"};
  m.Protocol = 2;
  base::Error err = m.CheckCompatibility("desktop.flashcards");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(),
            "plugin is incompatible with the application: target: runs in [desktop.editor], not in "
            "\"desktop.flashcards\"");
  EXPECT_TRUE(base::Is(err, ErrIncompatible()));
  auto* typed = base::As<IncompatibleError>(err);
  // An assertion that ends the test, since the next line dereferences the pointer.
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(typed->Reason, "target");

  // Clearing the targets lets the check get as far as the protocol.
  m.Targets = {};
  m.Protocol = -1;
  err = m.CheckCompatibility("desktop.editor");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(),
            "plugin is incompatible with the application: protocol: uses protocol -1, the application uses 1");
  EXPECT_TRUE(base::Is(err, ErrIncompatible()));

  // The protocol 0 is read as 1, so "b" passes; Requirements can be checked without a manifest.
  Requirements r{std::vector<std::string>{"a", "b"}, 0};
  EXPECT_FALSE(r.Check("b"));
  EXPECT_EQ(r.Check("c").Message(),
            "plugin is incompatible with the application: target: runs in [a b], not in \"c\"");
}

}  // namespace
}  // namespace quorl::plugin::catalog::manifest
