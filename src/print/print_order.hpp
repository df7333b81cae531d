#pragma once

// Per-file printing: the one procedure every printed file goes through, for the files of a queue
// message and for a single requeued or reprinted file.

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/url/url.hpp>

#include "core/boxed_error.hpp"
#include "core/print_attributes.hpp"
#include "core/printer_registry.hpp"
#include "core/records.hpp"
#include "core/services.hpp"
#include "print/print_and_poll.hpp"

namespace tavlo {

namespace asio = boost::asio;

// "ipp://localhost:{port}/printers/" with the port of `origin` (631 when it names none): the
// queue folder of the CUPS server at `origin` (the program's, Origins::cups), where a target
// printer that the registry does not hold is looked up by name.
std::string local_cups_printers(std::string_view origin);

// The URI text of a target printer that no registry printer matches: the target itself when it
// begins with "http" or "ipp" (case-sensitive), else the queue of that name of the CUPS server at
// `cups_origin` (local_cups_printers), the name percent-encoded as one path segment (CUPS decodes
// the path, so "tmp%71" must not reach "tmpq").
std::string target_printer_uri(std::string_view target, std::string_view cups_origin);

// Parses a printer's URI text. With `own_uri_of_target` (a target used as its own URI) it must
// also have the scheme ipp, ipps, http or https and no user name or password: the text comes
// from the queue, and print requests never carry credentials.
std::expected<boost::urls::url, std::string> parse_printer_uri(std::string_view text,
                                                               bool own_uri_of_target);

// A copy of the first registry printer whose name or uri equals `target` (whole texts, the name
// compared first for each printer; paused or not); nullopt when none does or there is no
// registry. Holds the registry lock only for the scan.
asio::awaitable<std::optional<PrinterInfo>> find_target_printer(
    SharedPrinterManager printer_manager, std::string target);

enum class OrderResult {
    Completed,     // every file completed (also an empty list)
    NotCompleted,  // a file failed or stalled
};

// Prints one file and follows its job to the end. Product: print_and_poll().
using PrintFile = std::function<asio::awaitable<PrintOutcome>(FileJob job)>;

struct PrintOrderOptions {
    // Handed to print_and_poll().
    PrintAndPollOptions print_and_poll = {};
    // Replaces print_and_poll() when set (tests).
    PrintFile print_file = {};
    // The queue message the files belong to: each file records its progress in the services'
    // ledger, and what an earlier delivery of the message recorded there decides what is left to
    // do. Without it (a requeue, a reprint) the ledger is neither read nor written.
    std::optional<std::string> message_id = {};
};

// Prints `files` one after another. One printer choice for the whole list, made under the
// registry lock (also for an empty list, and counting files with a target printer); then per
// file: its printer (the target rule, else the chosen printer of its colour mode; "Failed"
// without one), "Processing", print-and-poll, and "Completed", "Stuck" or "Failed" as the failure
// says. Each file's Print-Job is named for the order and the file's place in it (job_name.hpp).
// Every record carries the first file's `order` as its order id and the printer's name as the
// target printer. A target that is a name and no registry printer's is the queue of that name of
// the CUPS server at `services.cups_origin`. Records go to `services.jobs`, printers come from
// `services.printers`. Completed when every file completed (and for an empty list). Never fails;
// logs with target "kelvaro". An exception out of a file's printing is logged as that file's
// failure
// ("print job failed: {}"), records it "Failed" and is then rethrown, so nothing is left
// "Processing". Never holds two locks, nor a lock across a request.
//
// With `options.message_id` (and a ledger in `services`), what an earlier delivery of the message
// recorded comes first: a Cancel-Job that did not arrive then is sent again before anything prints
// (while one still does not arrive, nothing prints and the result is NotCompleted), once CUPS shows
// the job under the name recorded for it (another name: CUPS forgot ours; that job is left alone
// and the file prints afresh); a file that completed then is not printed or notified again (its
// record shows Completed); a file whose Print-Job got no answer is looked for at the printer it
// went to (settle_unanswered), and a file whose job may still print, found so or known, is taken
// up on that printer (see print_and_poll). The printer choice is then made only for files that
// print afresh, those CUPS never took among them. Resumes on the caller's executor; the shared
// handles are kept alive by the call.
//
// With a schedule in `services` as well, the message's files are sent only when the schedule
// gives the message its turn (print_schedule.hpp): every file's printer is resolved first, and
// the message waits unsent, asking again whenever the schedule changes, until they can be
// expected to be done there within its lease, or until its lease is about to run out: then they
// go all the same and wait at CUPS. Files whose job an earlier delivery left at CUPS never wait.
asio::awaitable<OrderResult> print_order(std::vector<PrintAttributes> files, PrintServices services,
                                         PrintOrderOptions options = {});

}  // namespace tavlo
