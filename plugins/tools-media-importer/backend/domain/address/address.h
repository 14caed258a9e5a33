// A link is named by its web address in one normalised form: two addresses
// are the same link when their normalised texts are equal byte for byte.
// The parser and writer are our own, following the standard URL syntax with
// the few rules the importer needs; video addresses are recognised so that
// a link to a video gets an embeddable player.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace quorl::plugins::tools_media_importer::backend::domain::address {

// "not a web address": the only failure of Parse, never wrapped.
const base::Error& ErrNotAWebAddress();

// A normalised web address.
using URL = std::string;

// Keys with their values in the order they came; ordered by key bytes.
using Query = std::map<std::string, std::vector<std::string>>;

// The parts of an address as written (nothing decoded but the path copy).
struct Parsed {
  std::string scheme;     // lower-cased
  std::string host;       // name and port, as written
  std::string raw_path;   // as written, escapes kept
  std::string path;       // decoded
  std::string raw_query;  // without "?"
  bool force_query = false;  // a "?" with nothing after it
};

// The address as the user or an agent gave it → its normalised form.
base::Result<URL> Parse(std::string_view text);

// "leads to a local or private address, which the importer does not fetch"
// (wrapped with the address).
const base::Error& ErrLocalAddress();
// Whether the importer may fetch a normalised address as far as its text
// tells: a host written as a local, private or other non-public address,
// or named "localhost", fails with ErrLocalAddress. A name is resolved and
// checked by the fetch alone.
base::Result<void> CheckFetchable(const URL& address);

// The query without the tracking keys (compared lower-cased).
Query RemoveTrackingParams(Query query);

// The privacy-enhanced player address of a video address; empty when the
// address is no video address.
std::string GetPlayerURL(std::string_view normalised);

// Whether the address is on the video site: its host without the port and
// one "www." is one of the site's five host names, byte for byte.
bool IsVideoSite(std::string_view address);

// The video id of a parsed address; empty when there is none.
std::string GetVideoID(const Parsed& url);

// The 11-character id at the start of text (up to the first "/"); empty
// when it is not one.
std::string ReadVideoID(std::string_view text);

// Lower-level pieces, exposed for the link layer and tests.
base::Result<Parsed> ParseRaw(std::string_view text);
Query ParseQuery(std::string_view raw);
std::string EncodeQuery(const Query& query);
std::string QueryEscape(std::string_view text);
// The host name without the port (brackets of an IPv6 literal removed).
std::string Hostname(std::string_view host);

}  // namespace quorl::plugins::tools_media_importer::backend::domain::address
