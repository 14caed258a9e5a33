/*
 * Answers which models and levels an agent offers by opening a session, copying its listing and
 * closing it again. A cache keyed by agent stands in front, so GetListing calls ReadListing only
 * when the cache asks for a load.
 */
#include "agents-acp/backend/usecase/listing/listing.h"

namespace quorl::plugins::agents_acp::backend::usecase::listing {

base::Result<std::unique_ptr<Lister>> Lister::New(domain::acp::Launcher* launcher, base::Clock* clock,
                                                  Options options) {
  if (launcher == nullptr || clock == nullptr) {
    return base::Fail(base::NewError("listing: a launcher and a clock are required"));
  }
  return std::unique_ptr<Lister>(new Lister(*launcher, *clock, std::move(options)));
}

Lister::Lister(domain::acp::Launcher& launcher, base::Clock& clock, Options options)
    : launcher_(launcher),
      listings_("models", {.dir = std::move(options.dir),
                           .failure_backoff = kFailureBackoff,
                           .timeout = kFetchLimit,
                           .async = options.async,
                           .clock = &clock,
                           // Nobody waits for a listing's failure: the host is
                           // answered with what is known.
                           .on_error = nullptr}) {}

domain::acp::Listing Lister::GetListing(const base::Context& ctx, const domain::agents::Agent& agent) {
  // The agent is captured by copy because an asynchronous load can outlive the caller's reference.
  auto got = listings_.Get(ctx, agent.GetKey(),
                           [this, agent](const base::Context& load) { return ReadListing(load, agent); });
  // A failed load and a listing not yet known both give an empty listing, so callers cannot tell
  // them from an agent that offers nothing.
  if (!got || !got->has_value()) return {};
  return **got;
}

base::Result<domain::acp::Listing> Lister::ReadListing(const base::Context& ctx, const domain::agents::Agent& agent) {
  auto [limited, cancel] = base::WithTimeout(ctx, kFetchLimit);
  auto session = domain::acp::Session::Open(limited, launcher_, agent.Command, {});
  // The limit covers only the opening. The listing is read from the open session, and the close
  // runs under the outer context.
  cancel();
  if (!session) return base::Fail(session.error());
  domain::acp::Listing listing = (*session)->GetListing();
  // A failed close discards the listing just copied and makes the whole load fail.
  QUORL_RETURN_IF_ERROR((*session)->Close(ctx));
  return listing;
}

}  // namespace quorl::plugins::agents_acp::backend::usecase::listing
