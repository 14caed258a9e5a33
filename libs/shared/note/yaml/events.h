// libyaml's parser and events as values that free themselves, and the
// pieces of its reports both readers use.
#pragma once

#include <yaml.h>

#include <string>
#include <string_view>

#include "base/format.h"
#include "base/result.h"

namespace quorl::shared::note::yaml::internal {

// Copying is disabled because the libyaml struct owns buffers that the destructor frees; a copy
// would free them twice.
class Parser {
 public:
  explicit Parser(std::string_view text) {
    yaml_parser_initialize(&parser_);
    // libyaml keeps a pointer to the input and does not copy it, so the text must outlive this
    // object.
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    yaml_parser_set_encoding(&parser_, YAML_UTF8_ENCODING);
  }
  ~Parser() { yaml_parser_delete(&parser_); }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  yaml_parser_t* get() { return &parser_; }

 private:
  yaml_parser_t parser_;
};

class Event {
 public:
  Event() = default;
  ~Event() { Clear(); }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  // Pass the pointer to yaml_parser_parse before the next Clear. That call zeroes the struct
  // first, so deleting it after a failed parse is harmless.
  yaml_event_t* Reset() {
    Clear();
    live_ = true;
    return &event_;
  }
  // The flag makes repeated calls harmless and keeps an event that was never filled from being
  // deleted.
  void Clear() {
    if (live_) yaml_event_delete(&event_);
    live_ = false;
  }
  const yaml_event_t& operator*() const { return event_; }
  const yaml_event_t* operator->() const { return &event_; }

 private:
  yaml_event_t event_;
  bool live_ = false;
};

inline base::Error ParserError(const yaml_parser_t& p) {
  const char* problem = p.problem ? p.problem : "unknown error";
  switch (p.error) {
    case YAML_MEMORY_ERROR:
      return base::NewError("yaml: out of memory");
    case YAML_READER_ERROR:
      return base::Errorf("yaml: %s at byte %d", problem, p.problem_offset);
    default:
      break;
  }
  std::string text = base::Sprintf("yaml: line %d: %s", p.problem_mark.line + 1, problem);
  if (p.context) text += base::Sprintf(" (%s at line %d)", p.context, p.context_mark.line + 1);
  return base::NewError(std::move(text));
}

// For example, tag:yaml.org,2002:int becomes !!int; other tags come back unchanged.
inline std::string ShortTag(std::string_view tag) {
  constexpr std::string_view kPrefix = "tag:yaml.org,2002:";
  if (tag.starts_with(kPrefix)) return "!!" + std::string(tag.substr(kPrefix.size()));
  return std::string(tag);
}

// Null gives an empty view. Otherwise the view borrows libyaml's string and is valid only while
// its event lives.
inline std::string_view AsView(const yaml_char_t* s) {
  return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view();
}

}  // namespace quorl::shared::note::yaml::internal
