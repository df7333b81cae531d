/*
 * Handles one queue message. It parses the body into files, prints them with print_order, then
 * answers the queue once: an ack when every file completed, a delayed retry otherwise.
 * spawn_queue_message runs this on a fresh strand. If the task ends by an exception before it has
 * answered, a separate retry task is spawned. The shared `answered` flag is set just before each
 * answer is sent, which keeps the exception path from sending a second answer.
 */
#include "print/queue_message.hpp"

#include <boost/asio/strand.hpp>

#include <atomic>
#include <utility>
#include <vector>

#include "platform/logging.hpp"
#include "platform/runtime.hpp"
#include "queue/api/message_body.hpp"

namespace tavlo {

namespace {

// Set once the task is about to send its one request to the queue, so a later exception does
// not ask for a second.
using Answered = std::shared_ptr<std::atomic<bool>>;

asio::awaitable<void> run_message(QueueMessageTask task, QueueMessageOptions options,
                                  Answered answered) {
    auto files = parse_message_body(task.body);
    if (!files) {
        log::error(log::app, "failed to parse message body (id: {}): {}", task.message_id,
                   files.error());
        // An unparsable body is acknowledged rather than retried, so it does not come back.
        // Flagging first means a throw from this send adds no retry either.
        answered->store(true);
        // The queue drops the message; whether it heard us changes nothing here.
        (void)co_await send_queue_ack(
            task.http_client, std::move(task.account_id), std::move(task.queue_id),
            std::move(task.token),
            {CfQueueAckEntry{.lease_id = task.lease_id, .delay_seconds = std::nullopt}}, {},
            options.queue_origin);
        co_return;
    }

    // A true result means every file completed. Anything else, such as a failed or stuck file,
    // puts a single retry entry with kRetryDelaySeconds in place of the ack.
    const bool all_completed =
        co_await print_order(std::move(*files), task.printer_manager, task.config, task.http_client,
                             task.job_store, std::move(options.print));

    std::vector<CfQueueAckEntry> acks;
    std::vector<CfQueueAckEntry> retries;
    if (all_completed) {
        log::info(log::app, "printing completed successfully for message (id: {}), sending ACK",
                  task.message_id);
        acks.push_back(CfQueueAckEntry{.lease_id = task.lease_id, .delay_seconds = std::nullopt});
    } else {
        log::warn(log::app, "printing failed or stuck for message (id: {}), scheduling retry",
                  task.message_id);
        retries.push_back(
            CfQueueAckEntry{.lease_id = task.lease_id, .delay_seconds = kRetryDelaySeconds});
    }
    // Set before the send: if sending throws, the exception handler finds it answered and does not
    // ask for a retry on top of an answer the queue may already have received.
    answered->store(true);
    auto sent = co_await send_queue_ack(task.http_client, std::move(task.account_id),
                                        std::move(task.queue_id), std::move(task.token),
                                        std::move(acks), std::move(retries), options.queue_origin);
    // A failed send is only logged; nothing here sends it again.
    if (!sent) {
        log::error(log::app, "failed to ack/retry message (id: {}): {}", task.message_id,
                   sent.error());
    }
}

// The retry of a message whose task ended by an exception.
asio::awaitable<void> retry_after_failure(std::string message_id, std::string lease_id,
                                          std::string account_id, std::string queue_id,
                                          std::string token,
                                          std::shared_ptr<HttpClient> http_client,
                                          std::string queue_origin) {
    auto sent = co_await send_queue_ack(
        std::move(http_client), std::move(account_id), std::move(queue_id), std::move(token), {},
        {CfQueueAckEntry{.lease_id = std::move(lease_id), .delay_seconds = kRetryDelaySeconds}},
        std::move(queue_origin));
    if (!sent) {
        log::error(log::app, "failed to ack/retry message (id: {}): {}", message_id, sent.error());
    }
}

}  // namespace

// Awaited in the caller's coroutine with a flag that nothing else reads. An exception therefore
// reaches the caller, and no retry is sent on this path.
asio::awaitable<void> process_queue_message(QueueMessageTask task, QueueMessageOptions options) {
    co_await run_message(std::move(task), std::move(options),
                         std::make_shared<std::atomic<bool>>(false));
}

void spawn_queue_message(asio::any_io_executor executor, QueueMessageTask task,
                         QueueMessageOptions options) {
    // Each message gets its own strand, and its fallback retry is spawned on that same strand.
    auto strand = asio::make_strand(std::move(executor));
    auto answered = std::make_shared<std::atomic<bool>>(false);
    // What the retry needs, copied before the task takes its own.
    auto on_exception = [strand, answered, message_id = task.message_id, lease_id = task.lease_id,
                         account_id = task.account_id, queue_id = task.queue_id, token = task.token,
                         http_client = task.http_client, origin = options.queue_origin] {
        // An ack or retry has already been sent or is being sent, so no second answer goes out.
        if (answered->load()) {
            return;
        }
        // Uses the lambda's own copies, because the task's fields have been moved into run_message
        // by the time this can run.
        spawn_detached(strand,
                       retry_after_failure(message_id, lease_id, account_id, queue_id, token,
                                           http_client, origin),
                       "retry of message " + message_id);
    };
    std::string name = "process_queue_message (id: " + task.message_id + ")";
    // The name is built before `task` is moved away, since it reads task.message_id.
    spawn_detached(strand, run_message(std::move(task), std::move(options), std::move(answered)),
                   std::move(name), std::move(on_exception));
}

}  // namespace tavlo
