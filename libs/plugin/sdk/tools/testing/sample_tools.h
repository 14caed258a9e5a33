// A registry of sample tools that cover the kinds of field the framework
// publishes: text, numbers of every width, optionals, lists, fixed arrays,
// maps, nested and embedded records, any JSON. Tests serve it, call it, and
// run the outside validators over its schemas.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/format.h"
#include "plugin/sdk/tools/tools.h"

namespace quorl::plugin::sdk::tools::testing {

// path carries no flag, so the schema lists it as required: a call with empty arguments is
// answered "the argument path is missing" before the handler runs.
struct ReadArgs {
  std::string path;
  static constexpr auto Fields() { return std::tuple{Describe(&ReadArgs::path, "path", "path of the note")}; }
};

// ListArgs embeds this record, so limit and offset sit beside folder in the arguments, not under a
// page key: {"folder":"f","limit":2,"offset":1}. Either may be left out and then keeps its 0.
struct Page {
  int64_t limit = 0;
  int64_t offset = 0;
  static constexpr auto Fields() {
    return std::tuple{Describe(&Page::limit, "limit", "most notes to list", kOmitEmpty),
                      Describe(&Page::offset, "offset", "notes to skip", kOmitEmpty)};
  }
};

struct ListArgs {
  // An optional accepts null as well as absence: {"folder":null} passes the check and leaves no
  // value here.
  std::optional<std::string> folder;
  Page page;
  static constexpr auto Fields() {
    return std::tuple{Describe(&ListArgs::folder, "folder", "folder to list, the whole vault when absent"),
                      Describe(&ListArgs::page, "", "", kEmbed)};
  }
};

// Each flag gives an empty field its own encoding: with no tags, no aliases and a zero score, the
// JSON holds "tags":[] and "aliases":null and has no score key at all.
struct Note {
  std::string path;
  std::string title;
  std::vector<std::string> tags;
  std::vector<std::string> aliases;
  double score = 0;
  // note_read stores the call's vault here, so a result that showed it would reveal that kSkip had
  // stopped working.
  std::string cache;  // kept by the plugin, never sent
  static constexpr auto Fields() {
    return std::tuple{Describe(&Note::path, "path", "path of the note"),
                      Describe(&Note::title, "title", "title of the note"),
                      Describe(&Note::tags, "tags", "tags of the note"),
                      Describe(&Note::aliases, "aliases", "other names of the note", kNullWhenEmpty),
                      Describe(&Note::score, "score", "how well it matched", kOmitEmpty),
                      Describe(&Note::cache, "", "", kSkip)};
  }
};

// A call may leave out every field but links: the others are flagged kOmitEmpty or hold an
// optional or a pointer, which keeps absent distinct from zero or false. The unique_ptr makes the
// record move-only, so it can be moved out of the decoder and passed by const reference, but not
// copied.
struct LinkArgs {
  struct Link {
    std::string from;
    std::string fingerprint;
    std::string address;
    std::string role;
    static constexpr auto Fields() {
      return std::tuple{Describe(&Link::from, "from", "path of the linking note"),
                        Describe(&Link::fingerprint, "fingerprint", "fingerprint of the link"),
                        Describe(&Link::address, "address", "where the link points"),
                        Describe(&Link::role, "role", "what the link is for")};
    }
  };
  std::vector<Link> links;
  // The braces zero both elements; without them a default-initialised record would hold
  // indeterminate numbers.
  std::array<int64_t, 2> range{};
  std::map<std::string, std::string> labels;
  // The width of each integer field sets the bounds its argument is checked against: -129 for i8
  // is refused with "it must be at least -128" and is not wrapped to 127.
  int8_t i8 = 0;
  int16_t i16 = 0;
  int32_t i32 = 0;
  uint8_t u8 = 0;
  uint16_t u16 = 0;
  uint32_t u32 = 0;
  uint64_t u64 = 0;
  std::optional<double> wait;
  std::unique_ptr<bool> dry_run;
  Json extra;
  static constexpr auto Fields() {
    return std::tuple{Describe(&LinkArgs::links, "links", "links to check"),
                      Describe(&LinkArgs::range, "range", "first and last line", kOmitEmpty),
                      Describe(&LinkArgs::labels, "labels", "labels by name", kOmitEmpty),
                      Describe(&LinkArgs::i8, "i8", "a signed byte", kOmitEmpty),
                      Describe(&LinkArgs::i16, "i16", "a signed short", kOmitEmpty),
                      Describe(&LinkArgs::i32, "i32", "a signed int", kOmitEmpty),
                      Describe(&LinkArgs::u8, "u8", "a byte", kOmitEmpty),
                      Describe(&LinkArgs::u16, "u16", "a short", kOmitEmpty),
                      Describe(&LinkArgs::u32, "u32", "an int", kOmitEmpty),
                      Describe(&LinkArgs::u64, "u64", "a long", kOmitEmpty),
                      Describe(&LinkArgs::wait, "wait", "seconds to wait"),
                      Describe(&LinkArgs::dry_run, "dry_run", "only report what would change"),
                      Describe(&LinkArgs::extra, "extra", "anything else", kOmitEmpty)};
  }
};

// No fields still means a closed object: {} is accepted, while {"x":1} is refused because x is not
// known.
struct Empty {
  static constexpr auto Fields() { return std::tuple{}; }
};

// The sample tools, in this order: note_read, note_list, link_check,
// vault_ping, any_args.
inline std::shared_ptr<Registry> SampleRegistry() {
  auto registry = std::make_shared<Registry>();
  // added carries the outcome through the whole chain: each later Add runs only while it holds
  // success, so the first failure is kept and the remaining tools are skipped.
  auto added = Add<ReadArgs>(
      *registry, Spec{.Name = "note_read", .Title = "Read Note", .Description = "Reads one note.",
                      .Effect = Effect::kReadOnly, .Instructions = {"Use note_read to read a note by its path."}},
      [](const base::Context& ctx, const ReadArgs& args) -> base::Result<Note> {
        // A fixed path that fails on demand. The caller gets a result flagged is_error with the
        // text "note_read: no note at missing.md", not a failed call.
        if (args.path == "missing.md") return base::Fail(base::NewError("no note at missing.md"));
        return Note{.path = args.path, .title = "Topic", .tags = {"a"}, .aliases = {}, .score = 2.0,
                    .cache = GetVault(ctx)};
      });
  added = added ? Add<ListArgs>(*registry,
                                Spec{.Name = "note_list", .Title = "List Notes", .Description = "Lists notes.",
                                     .Effect = Effect::kReadOnly, .Requires = {"index:read"}},
                                [](const base::Context&, const ListArgs& args) -> base::Result<std::vector<std::string>> {
                                  std::vector<std::string> paths;
                                  // Names are made up from the arguments: folder f, limit 2 and
                                  // offset 1 give f/1.md and f/2.md. A limit left at 0 skips the
                                  // loop and answers the text [].
                                  for (int64_t i = 0; i < args.page.limit; ++i) {
                                    paths.push_back(base::Sprintf("%s/%d.md", args.folder.value_or(""), args.page.offset + i));
                                  }
                                  return paths;
                                })
                : added;
  added = added ? Add<LinkArgs>(*registry,
                                Spec{.Name = "link_check", .Title = "Check Links", .Description = "Checks links.",
                                     .Effect = Effect::kReadWrite, .Requires = {"vault:manage"}},
                                [](const base::Context&, const LinkArgs& args) -> base::Result<std::map<std::string, int64_t>> {
                                  // A map encodes as a JSON object, so this answer travels as
                                  // structured, for example {"links":1}, whereas the list of
                                  // note_list travels as text.
                                  return std::map<std::string, int64_t>{{"links", static_cast<int64_t>(args.links.size())}};
                                })
                : added;
  // Effect is left out here, so the listing reports it as unspecified. Calls still run, since the
  // registry does not look at the effect when it answers.
  added = added ? Add<Empty>(*registry, Spec{.Name = "vault_ping", .Title = "Ping", .Description = "Answers pong."},
                             [](const base::Context&, const Empty&) -> base::Result<std::string> { return "pong"; })
                : added;
  // With Json as the argument type any object is accepted, and numbers keep their spelling on the
  // way back: {"x":[1e1,2.50]} returns unchanged.
  added = added ? Add<Json>(*registry,
                            Spec{.Name = "any_args", .Title = "Echo", .Description = "Echoes its arguments.",
                                 .Effect = Effect::kReadOnly},
                            [](const base::Context&, const Json& args) -> base::Result<Json> { return args; })
                : added;
  // Callers get a complete registry or a null pointer, so they should check for null before
  // serving it.
  if (!added) return nullptr;
  return registry;
}

}  // namespace quorl::plugin::sdk::tools::testing
