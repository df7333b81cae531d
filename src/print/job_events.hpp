#pragma once

// What CUPS can still tell of a job it no longer knows: whether the job's printer is still there,
// and the job's end as CUPS announced it to a pull subscription of the printer's job-completed
// events. A CUPS without job history forgets a job the moment it ends, printed or not; only these
// say which.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/url/url.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "core/event_subscriptions.hpp"
#include "http/http_client.hpp"
#include "ipp/ipp_client.hpp"
#include "print/job_poll.hpp"

namespace tavlo {

namespace asio = boost::asio;

// How long CUPS keeps a subscription of ours: longer than any job is followed, so that one left
// behind by a desk that ended without cancelling it goes away on its own.
inline constexpr std::chrono::hours kJobEventsLease{8};

// A pull subscription (ippget) for the job-completed events of one printer, made before the
// Print-Job so the end of a job that CUPS forgets at once is still on record. Without one (CUPS
// refused or did not answer) nothing is recorded and nothing fails: the events only add evidence.
// With `shared`, the files at one printer share a subscription: the first makes it, those that
// come meanwhile wait for it, and the last to leave cancels it. One that ends holding its
// subscription (its task ended by an exception, or destroyed unfinished) leaves it then, and the
// cancel goes out as a detached task on the executor it subscribed on.
class JobEvents {
  public:
    JobEvents(std::shared_ptr<HttpClient> http, boost::urls::url printer_uri,
              std::chrono::milliseconds total, std::shared_ptr<EventSubscriptions> shared = nullptr)
        : http_(std::move(http)),
          printer_uri_(std::move(printer_uri)),
          total_(total),
          shared_(std::move(shared)) {}
    ~JobEvents();
    JobEvents(const JobEvents&) = delete;
    JobEvents& operator=(const JobEvents&) = delete;

    // Create-Printer-Subscriptions (unless a shared one is joined); quiet on failure.
    asio::awaitable<void> subscribe();
    // Cancel-Subscription (unless others still share it); quiet on failure.
    asio::awaitable<void> unsubscribe();

    // The end of job `job_id` as its job-completed event tells it (state, reasons, and the
    // event's notify-text as the message); nullopt without a subscription, without an answer, or
    // when no event of that job is held.
    asio::awaitable<std::optional<JobSnapshot>> end_of(std::int32_t job_id);

    std::optional<std::int32_t> subscription() const { return subscription_; }

  private:
    ipp::Request request(ipp::Operation operation) const;
    asio::awaitable<std::optional<std::int32_t>> create();

    std::shared_ptr<HttpClient> http_;
    boost::urls::url printer_uri_;
    std::chrono::milliseconds total_;
    std::shared_ptr<EventSubscriptions> shared_;
    std::optional<std::int32_t> subscription_;
    std::optional<asio::any_io_executor> executor_;
};

// The event of job `job_id` in a Get-Notifications answer, read as a snapshot of the job; the
// last one when several are held.
std::optional<JobSnapshot> read_job_end(const ipp::Response& answer, std::int32_t job_id);

// Get-Printer-Attributes for "printer-state" alone.
asio::awaitable<std::expected<ipp::Response, std::string>> ask_printer_state(
    HttpClient& http, const boost::urls::url& printer_uri, std::chrono::milliseconds total);

// Whether CUPS still has the printer at `printer_uri` (Get-Printer-Attributes): false for
// client-error-not-found; the error text when it gave no usable answer.
asio::awaitable<std::expected<bool, std::string>> printer_exists(
    HttpClient& http, const boost::urls::url& printer_uri, std::chrono::milliseconds total);

}  // namespace tavlo
