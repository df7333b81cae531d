#pragma once

// Printing a file again that the job store already knows, without the queue: the operator's
// Requeue (to a printer of their choice) and Reprint (on the printer last used).

#include <expected>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/services.hpp"
#include "print/print_order.hpp"

namespace tavlo {

namespace asio = boost::asio;

// Why a requeue printed nothing.
struct RequeueError {
    std::string text;
    // The operator's choice was refused, so their row shows `text`; a file the store does not
    // hold is no failure the page shows.
    bool printer_refused = false;
    friend bool operator==(const RequeueError&, const RequeueError&) = default;
};

// Sends the stored file `file_id` to `printer`, which must be a printer of the registry (its name
// or URI, as the target rule of print_order finds it, paused or not) or one of `listed`, the
// names of the printers CUPS listed for the page's select (a printer added while the client runs
// is there before it joins the registry at the next start): records "Queued" with the
// stored order id, runs print_order over that one file and, once it has reached its final state,
// logs "re-queued stuck job {} to new printer". An empty `printer` does nothing at all. Fails,
// with nothing recorded, printed or logged, with "Printer {} is not in the printer list"
// (printer_refused) for any other printer, also when there is no registry, and with "Job {} not
// found in job store" when the store has no record of the file. The registry and job store locks
// are each held only to look up. Runs as a task of the window in the product; resumes on the
// caller's executor. A requeue that completes counts as printed for the file's queue message
// (MessageLedger::printed_elsewhere on `services.ledger`): its next delivery does not print the
// file again. While a Requeue or Reprint of the same file runs, it does nothing but log so.
asio::awaitable<std::expected<void, RequeueError>> requeue_stuck_job(
    PrintServices services, std::string file_id, std::string printer,
    PrintOrderOptions options = {}, std::vector<std::string> listed = {});

// The same without a printer argument: the file keeps the target printer of its record (the
// printer last used, or the target it came with, or none for the automatic choice). Logs
// "re-queued job {} for reprint" at the end. A reprint is the operator's extra copy: it does not
// count for the file's message.
asio::awaitable<std::expected<void, std::string>> reprint_job(PrintServices services,
                                                              std::string file_id,
                                                              PrintOrderOptions options = {});

}  // namespace tavlo
