#pragma once

// The per-message print task: one queue message's files printed, then the message acknowledged
// or handed back to the queue for another delivery.

#include <cstdint>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/services.hpp"
#include "json/json.hpp"
#include "print/print_order.hpp"
#include "queue/queue_requests.hpp"

namespace tavlo {

namespace asio = boost::asio;

// How long the queue waits before it delivers a message again that did not print.
inline constexpr std::uint32_t kRetryDelaySeconds = 60;

// Everything one message task needs; the task owns it.
struct QueueMessageTask {
    std::string message_id;  // names the message in log lines
    // The lease of this delivery; the answer goes with the newest lease `print.ledger` holds for
    // the message, which a later delivery of it replaces.
    std::string lease_id;
    json::Value body;
    // The queue settings the client loop resolved; handed to send_queue_ack unchanged.
    QueueSettings queue;
    // Where the answer goes.
    QueueApi queue_api;
    // What the files print with. Its ledger is where the dispatcher admitted the message; empty:
    // a ledger of the task's own, so the answer goes with `lease_id`.
    PrintServices print;
};

struct QueueMessageOptions {
    PrintOrderOptions print = {};
};

// Reads the body and prints its files with print_order, then sends one request to the queue: an
// acknowledgement when every file completed, else a retry after 60 s. A body that cannot be read
// is logged and acknowledged (the outcome of that request is ignored), writing no job record.
// The message leaves the ledger just before (remembered there when it is acknowledged) and the
// answer goes with its newest lease. Returns nothing and fails never; the
// outcome shows in the log, the job records and the queue. Logs with target "kelvaro".
asio::awaitable<void> process_queue_message(QueueMessageTask task,
                                            QueueMessageOptions options = {});

// Starts process_queue_message as a detached task on a strand of its own over `executor` (the
// worker pool in the product: the task awaits operations that must not be resumed on two threads
// at once) and returns at once. An exception escaping the task is logged and, unless the task
// had already sent its acknowledgement or retry, its message is retried after 60 s all the same.
void spawn_queue_message(asio::any_io_executor executor, QueueMessageTask task,
                         QueueMessageOptions options = {});

// A delivery of a message this desk acknowledged lately: acknowledges it again with this
// delivery's lease, printing nothing. A failed request is logged. Detached, like
// spawn_queue_message; `task.body` is not read.
void spawn_queue_reacknowledge(asio::any_io_executor executor, QueueMessageTask task);

}  // namespace tavlo
