/*
 * Learns how a job ended through an IPP pull subscription at its printer, and asks CUPS about a
 * printer's state. JobEvents::subscribe either creates a Create-Printer-Subscriptions for
 * job-completed events or shares one per printer through EventSubscriptions. end_of pulls
 * Get-Notifications and read_job_end picks out the job's event. unsubscribe, or the destructor as
 * a fallback, leaves the shared subscription and cancels it at CUPS when leave allows.
 * printer_exists tells a printer CUPS does not know from one it could not ask.
 */
#include "print/job_events.hpp"

#include "print/job_lookup.hpp"

#include <fmt/format.h>

#include <utility>

#include <boost/asio/this_coro.hpp>

#include "async/runtime.hpp"

namespace tavlo {

namespace {

// IPP status codes up to 0x00FF are successful ones; 0x0406 is client-error-not-found.
constexpr std::uint16_t kLastSuccessfulStatus = 0x00FF;
constexpr std::uint16_t kClientErrorNotFound = 0x0406;

// CUPS lets only a subscription's owner read or cancel it, and an unnamed request has none.
constexpr const char* kSubscriber = "anonymous";

// Every subscription request carries the same requesting-user-name, so later requests count as the
// owner.
ipp::Request subscriber_request(ipp::Operation operation, const boost::urls::url& printer_uri) {
    ipp::Request request = ipp::make_request(operation, {1, 1}, printer_uri);
    request.add(ipp::GroupTag::Operation,
                {"requesting-user-name", {ipp::Value::name(kSubscriber)}});
    return request;
}

asio::awaitable<void> cancel_subscription(std::shared_ptr<HttpClient> http,
                                          boost::urls::url printer_uri, std::int32_t id,
                                          std::chrono::milliseconds total) {
    ipp::Request cancel = subscriber_request(ipp::Operation::CancelSubscription, printer_uri);
    cancel.add(ipp::GroupTag::Operation, {"notify-subscription-id", {ipp::Value::integer(id)}});
    co_await ipp::send_ipp(*http, std::string(printer_uri.buffer()), std::move(cancel), total);
}

}  // namespace

JobEvents::~JobEvents() {
    // The file's task ended without giving the subscription back (an exception, or its frame
    // destroyed unfinished): given back all the same, or the printer's count of users never comes
    // to nought and the subscription stays at CUPS for its whole lease.
    if (!subscription_ || !executor_) {
        // Nothing to give back without a subscription, or when subscribe never ran and no executor
        // was recorded.
        return;
    }
    const std::int32_t id = *subscription_;
    try {
        // leave gives false while other users still share the subscription; only the one it lets
        // go cancels it.
        if (shared_ && !shared_->leave(std::string(printer_uri_.buffer()), id)) {
            return;
        }
        // A destructor cannot await, so the cancel runs detached on the executor subscribe
        // recorded, holding its own copies of the client pointer and printer URI.
        spawn_detached(*executor_, cancel_subscription(http_, printer_uri_, id, total_),
                       fmt::format("Cancel-Subscription {}", id));
    } catch (...) {
        // Out of memory even for that: the subscription ends with its lease at CUPS.
    }
}

ipp::Request JobEvents::request(ipp::Operation operation) const {
    return subscriber_request(operation, printer_uri_);
}

asio::awaitable<std::optional<std::int32_t>> JobEvents::create() {
    ipp::Request create = request(ipp::Operation::CreatePrinterSubscriptions);
    // The lease goes to CUPS in whole seconds, truncated from kJobEventsLease.
    const auto lease = std::chrono::duration_cast<std::chrono::seconds>(kJobEventsLease).count();
    create.add(ipp::GroupTag::Subscription,
               {"notify-pull-method", {ipp::Value::keyword("ippget")}});
    create.add(ipp::GroupTag::Subscription,
               {"notify-events", {ipp::Value::keyword("job-completed")}});
    create.add(ipp::GroupTag::Subscription,
               {"notify-lease-duration", {ipp::Value::integer(static_cast<std::int32_t>(lease))}});
    auto answer = co_await ipp::send_ipp(*http_, std::string(printer_uri_.buffer()),
                                         std::move(create), total_);
    // A transport error or any non-success status leaves no subscription, and end_of then gives
    // nullopt.
    if (!answer || answer->status_code > kLastSuccessfulStatus) {
        co_return std::nullopt;
    }
    // The id is read from the first subscription group of the answer.
    for (const ipp::Group& group : answer->groups) {
        if (group.tag == ipp::GroupTag::Subscription) {
            co_return integer_of(group, "notify-subscription-id");
        }
    }
    co_return std::nullopt;
}

asio::awaitable<void> JobEvents::subscribe() {
    // Recorded for the destructor, which has no coroutine context of its own to send a cancel
    // from.
    executor_ = co_await asio::this_coro::executor;
    if (!shared_) {
        subscription_ = co_await create();
        co_return;
    }
    const std::string printer(printer_uri_.buffer());
    EventSubscriptions::Turn turn = shared_->take(printer, std::chrono::steady_clock::now());
    // take gives one of three turns: an existing subscription to join, a wait on another task
    // making one, or this task's turn to make it.
    if (turn.joined) {
        subscription_ = turn.joined;
    } else if (turn.wait) {
        co_await turn.wait->wait();
        // The maker may have failed, so join is asked again after the wait rather than assuming a
        // subscription exists.
        subscription_ = shared_->join(printer, std::chrono::steady_clock::now());
    } else {
        // Those that wait are woken however this ends: the sender sends when it goes.
        StopSender made = std::move(*turn.make);
        subscription_ = co_await create();
        // The result is recorded even when it is nullopt, so waiters woken by send() see how the
        // attempt ended.
        shared_->made(printer, subscription_, std::chrono::steady_clock::now());
        made.send();
    }
}

asio::awaitable<void> JobEvents::unsubscribe() {
    if (!subscription_) {
        co_return;
    }
    // Cleared before any await, so a destructor running after an interrupted unsubscribe does not
    // give the same id back twice.
    const std::int32_t id = *std::exchange(subscription_, std::nullopt);
    if (shared_ && !shared_->leave(std::string(printer_uri_.buffer()), id)) {
        co_return;
    }
    co_await cancel_subscription(http_, printer_uri_, id, total_);
}

asio::awaitable<std::optional<JobSnapshot>> JobEvents::end_of(std::int32_t job_id) {
    if (!subscription_) {
        co_return std::nullopt;
    }
    ipp::Request get = request(ipp::Operation::GetNotifications);
    get.add(ipp::GroupTag::Operation,
            {"notify-subscription-ids", {ipp::Value::integer(*subscription_)}});
    auto answer =
        co_await ipp::send_ipp(*http_, std::string(printer_uri_.buffer()), std::move(get), total_);
    if (!answer || answer->status_code > kLastSuccessfulStatus) {
        co_return std::nullopt;
    }
    co_return read_job_end(*answer, job_id);
}

// Events of other jobs are skipped; each matching event overwrites the one before, so the last
// event for the job wins.
std::optional<JobSnapshot> read_job_end(const ipp::Response& answer, std::int32_t job_id) {
    std::optional<JobSnapshot> end;
    for (const ipp::Group& group : answer.groups) {
        if (group.tag != ipp::GroupTag::EventNotification ||
            integer_of(group, "notify-job-id") != job_id) {
            continue;
        }
        // An event carries the job's attributes as a job group would, and says in its text what
        // a poll's job-state-message would.
        ipp::Response as_job;
        // The event's attributes are wrapped as a job group so read_job_snapshot reads them as it
        // reads a poll's answer.
        as_job.groups.push_back(ipp::Group{ipp::GroupTag::Job, group.attributes});
        JobSnapshot snapshot = read_job_snapshot(as_job);
        if (const ipp::Attribute* text = group.find("notify-text")) {
            snapshot.message = text->text_form();
        }
        end = std::move(snapshot);
    }
    return end;
}

asio::awaitable<std::expected<ipp::Response, std::string>> ask_printer_state(
    HttpClient& http, const boost::urls::url& printer_uri, std::chrono::milliseconds total) {
    ipp::Request request =
        ipp::make_request(ipp::Operation::GetPrinterAttributes, {1, 1}, printer_uri);
    request.add(ipp::GroupTag::Operation,
                {"requested-attributes", {ipp::Value::keyword("printer-state")}});
    // Only printer-state is requested; the answer matters for its status, and its body stays
    // small.
    co_return co_await ipp::send_ipp(http, std::string(printer_uri.buffer()), std::move(request),
                                     total);
}

asio::awaitable<std::expected<bool, std::string>> printer_exists(
    HttpClient& http, const boost::urls::url& printer_uri, std::chrono::milliseconds total) {
    auto answer = co_await ask_printer_state(http, printer_uri, total);
    if (!answer) {
        co_return std::unexpected(std::move(answer.error()));
    }
    // Not-found is tested before the general check because 0x0406 also lies above 0x00FF; any
    // other error status, such as 0x0400, becomes "IPP status 0x0400".
    if (answer->status_code == kClientErrorNotFound) {
        co_return false;
    }
    if (answer->status_code > kLastSuccessfulStatus) {
        co_return std::unexpected(fmt::format("IPP status 0x{:04x}", answer->status_code));
    }
    co_return true;
}

}  // namespace tavlo
