#pragma once

// Where one file of a queue message records, in the message ledger, how far its printing got, so
// that a later delivery of the message (in this run or after a restart) takes the file up where it
// stood instead of printing it again. An empty journal (requeue, reprint) records nothing.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/message_ledger.hpp"

namespace tavlo {

namespace asio = boost::asio;

// How a Cancel-Job ended.
enum class CancelResult {
    Accepted,      // CUPS cancelled the job
    Refused,       // CUPS answered with an error status: the job may have ended on its own
    NotDelivered,  // no answer: the job may still print
};

class FileJournal {
  public:
    FileJournal() = default;
    // The file at `position` of the body of message `message_id`, whose file id is `file_id`.
    FileJournal(std::shared_ptr<MessageLedger> ledger, std::string message_id, std::size_t position,
                std::string file_id);

    explicit operator bool() const { return ledger_ != nullptr; }

    // What an earlier delivery recorded of this file; nullopt when nothing, or when the record is
    // of another file id (a body that changed under the same message id).
    std::optional<FileRecord> earlier() const;
    // The job an earlier delivery sent and that may still print: poll it, do not print again.
    std::optional<std::int32_t> open_job() const;
    // The job-name of a Print-Job an earlier delivery sent whose answer never came (no job id),
    // when that delivery recorded one: CUPS may have taken it, so it is looked up before the file
    // prints again.
    std::optional<std::string> unanswered() const;

    // Each is committed before the caller goes on to the step it guards.
    // Print-Job named `job_name` is about to go to `printer_uri`.
    asio::awaitable<void> intent(std::string printer_uri, std::string job_name);
    // CUPS took the job.
    asio::awaitable<void> job(std::int32_t job_id);
    // The job completed. `notifying`: its webhook is to go out next, and never again; true when
    // this delivery claimed it (the ledger's file decides between desks on one data folder, this
    // run's memory without a file; an empty journal always claims it). False when another
    // delivery claimed it first, and always without `notifying`.
    asio::awaitable<bool> completed(bool notifying);
    // The job ended without printing (canceled or aborted at the printer).
    asio::awaitable<void> job_ended();
    // Our Cancel-Job of the job ended so.
    asio::awaitable<void> cancelled(CancelResult result);
    // The job recorded for the file is not (or no longer) at CUPS as ours: the file counts as
    // never taken and prints afresh.
    asio::awaitable<void> forgotten();
    // The file's printing failed with this outcome (Failed or Stuck).
    asio::awaitable<void> failed(FileOutcome outcome);

  private:
    FileRecord current() const;
    asio::awaitable<void> store(FileRecord record);

    std::shared_ptr<MessageLedger> ledger_;
    std::string message_id_;
    std::size_t position_ = 0;
    std::string file_id_;
};

}  // namespace tavlo
