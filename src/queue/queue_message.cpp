#include "queue/queue_message.hpp"

#include <boost/asio/strand.hpp>

#include <atomic>
#include <utility>
#include <vector>

#include "async/runtime.hpp"
#include "base/logging.hpp"
#include "core/log_targets.hpp"
#include "queue/message_body.hpp"

namespace tavlo {

namespace {

enum class Answer { None, Acknowledge, Retry };

// Set once the task is about to send its one request to the queue, so a later exception does
// not ask for a second.
using Answered = std::shared_ptr<std::atomic<Answer>>;

// What the answer to the queue needs of a task, copied so it outlives the task's own values.
struct QueueAnswer {
    std::string message_id;
    std::string lease_id;
    QueueSettings settings;
    QueueApi api;
    std::shared_ptr<MessageLedger> ledger;
    // Told when the message leaves the ledger: the client loop waits for that place.
    std::shared_ptr<PrintSchedule> schedule;
};

QueueAnswer answer_of(const QueueMessageTask& task) {
    return QueueAnswer{
        .message_id = task.message_id,
        .lease_id = task.lease_id,
        .settings = task.queue,
        .api = task.queue_api,
        .ledger = task.print.ledger,
        .schedule = task.print.schedule,
    };
}

// Ends the message's handling in the ledger and sends `answer` with its newest lease. Ended
// first, so that a delivery while the request is on its way is admitted as one of its own: the
// queue took our answer, or the lease we sent had run out.
asio::awaitable<void> send_answer(QueueAnswer queue, Answer answer, bool log_failure) {
    const bool acknowledged = answer == Answer::Acknowledge;
    std::string lease =
        queue.ledger->finish(queue.message_id, acknowledged).value_or(queue.lease_id);
    if (queue.schedule) {
        queue.schedule->notify();
    }
    // "Acknowledged" is on disk before the ack leaves: a delivery after a crash then acknowledges
    // again instead of printing.
    co_await queue.ledger->commit();
    std::vector<CfQueueAckEntry> acks;
    std::vector<CfQueueAckEntry> retries;
    if (acknowledged) {
        acks.push_back(
            CfQueueAckEntry{.lease_id = std::move(lease), .delay_seconds = std::nullopt});
    } else {
        retries.push_back(
            CfQueueAckEntry{.lease_id = std::move(lease), .delay_seconds = kRetryDelaySeconds});
    }
    auto sent =
        co_await send_queue_ack(queue.api, queue.settings, std::move(acks), std::move(retries));
    if (!sent && log_failure) {
        log::error(log::app, "failed to ack/retry message (id: {}): {}", queue.message_id,
                   sent.error());
    }
}

// A task without a ledger of the dispatcher's answers with its own lease.
void ensure_ledger(QueueMessageTask& task) {
    if (!task.print.ledger) {
        task.print.ledger = std::make_shared<MessageLedger>();
        task.print.ledger->admit(task.message_id, task.lease_id);
    }
}

asio::awaitable<void> run_message(QueueMessageTask task, QueueMessageOptions options,
                                  Answered answered) {
    QueueAnswer queue = answer_of(task);
    auto files = parse_message_body(task.body);
    if (!files) {
        log::error(log::app, "failed to parse message body (id: {}): {}", task.message_id,
                   files.error());
        answered->store(Answer::Acknowledge);
        // The queue drops the message; whether it heard us changes nothing here.
        co_await send_answer(std::move(queue), Answer::Acknowledge, false);
        co_return;
    }

    options.print.message_id = task.message_id;
    const OrderResult printed =
        co_await print_order(std::move(*files), std::move(task.print), std::move(options.print));
    const bool all_completed = printed == OrderResult::Completed;

    if (all_completed) {
        log::info(log::app, "printing completed successfully for message (id: {}), sending ACK",
                  task.message_id);
    } else {
        log::warn(log::app, "printing failed or stuck for message (id: {}), scheduling retry",
                  task.message_id);
    }
    const Answer answer = all_completed ? Answer::Acknowledge : Answer::Retry;
    answered->store(answer);
    co_await send_answer(std::move(queue), answer, true);
}

}  // namespace

asio::awaitable<void> process_queue_message(QueueMessageTask task, QueueMessageOptions options) {
    ensure_ledger(task);
    co_await run_message(std::move(task), std::move(options),
                         std::make_shared<std::atomic<Answer>>(Answer::None));
}

void spawn_queue_message(asio::any_io_executor executor, QueueMessageTask task,
                         QueueMessageOptions options) {
    ensure_ledger(task);
    auto strand = asio::make_strand(executor);
    auto answered = std::make_shared<std::atomic<Answer>>(Answer::None);
    // What the retry needs, copied before the task takes its own.
    auto on_exception = [strand, answered, queue = answer_of(task)] {
        if (answered->load() != Answer::None) {
            // The answer was on its way; its message had left the ledger before.
            return;
        }
        spawn_detached(strand, send_answer(queue, Answer::Retry, true),
                       "retry of message " + queue.message_id);
    };
    std::string name = "process_queue_message (id: " + task.message_id + ")";
    spawn_detached(strand, run_message(std::move(task), std::move(options), std::move(answered)),
                   std::move(name), std::move(on_exception));
}

void spawn_queue_reacknowledge(asio::any_io_executor executor, QueueMessageTask task) {
    ensure_ledger(task);
    std::string name = "acknowledgement of message " + task.message_id;
    spawn_detached(asio::make_strand(executor),
                   send_answer(answer_of(task), Answer::Acknowledge, true), std::move(name));
}

}  // namespace tavlo
