#pragma once

// Printing a file again that the job store already knows, without the queue: the operator's
// Requeue (to a printer of their choice) and Reprint (on the printer last used).

#include <expected>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/app_state.hpp"
#include "print/print_order.hpp"

namespace tavlo {

namespace asio = boost::asio;

// Sends the stored file `file_id` to `printer` (a name or URI, by the target rule of
// print_order): records "Queued" with the stored order id, runs print_order over that one file
// and, once it has reached its final state, logs "re-queued stuck job {} to new printer". An
// empty `printer` does nothing at all. Fails with "Job {} not found in job store" (nothing
// recorded or logged) when the store has no record of the file. The job store lock is held only
// to copy the record. Runs as a task of the window in the product; resumes on the caller's
// executor.
asio::awaitable<std::expected<void, std::string>> requeue_stuck_job(std::shared_ptr<AppState> state,
                                                                    std::string file_id,
                                                                    std::string printer,
                                                                    PrintOrderOptions options = {});

// The same without a printer argument: the file keeps the target printer of its record (the
// printer last used, or the target it came with, or none for the automatic choice). Logs
// "re-queued job {} for reprint" at the end.
asio::awaitable<std::expected<void, std::string>> reprint_job(std::shared_ptr<AppState> state,
                                                              std::string file_id,
                                                              PrintOrderOptions options = {});

}  // namespace tavlo
