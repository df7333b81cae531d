/*
 * Keeps one file's FileRecord in the MessageLedger, keyed by message id and position and checked
 * against the file id. earlier() reads the stored record, and open_job and unanswered are derived
 * from it. Each writer starts from current() or a fresh record, changes its fields, then sets and
 * commits it through store. Without a ledger, every query gives nothing and every writer returns
 * at once, except completed, which returns `notifying` unchanged.
 */
#include "print/file_journal.hpp"

#include <utility>

namespace tavlo {

FileJournal::FileJournal(std::shared_ptr<MessageLedger> ledger, std::string message_id,
                         std::size_t position, std::string file_id)
    : ledger_(std::move(ledger)),
      message_id_(std::move(message_id)),
      position_(position),
      file_id_(std::move(file_id)) {}

// A record at the same position with another file id is ignored, so a changed body prints its
// files afresh.
std::optional<FileRecord> FileJournal::earlier() const {
    if (!ledger_) {
        return std::nullopt;
    }
    auto files = ledger_->files(message_id_);
    const auto it = files.find(position_);
    if (it == files.end() || it->second.file_id != file_id_) {
        return std::nullopt;
    }
    return std::move(it->second);
}

// A job closed by job_ended or an accepted cancel, or one already completed, is not polled again.
std::optional<std::int32_t> FileJournal::open_job() const {
    auto record = earlier();
    if (!record || !record->job_open || !record->job_id ||
        record->outcome == FileOutcome::Completed) {
        return std::nullopt;
    }
    return record->job_id;
}

// Only the state intent() leaves: printer and job name recorded but no job id yet; once job()
// stores the id this gives nullopt.
std::optional<std::string> FileJournal::unanswered() const {
    auto record = earlier();
    if (!record || record->job_id || record->job_name.empty() || record->printer_uri.empty() ||
        record->outcome == FileOutcome::Completed) {
        return std::nullopt;
    }
    return std::move(record->job_name);
}

FileRecord FileJournal::current() const {
    auto record = earlier();
    if (record) {
        return std::move(*record);
    }
    // A fresh record carries only the file id; every other field keeps its default.
    FileRecord fresh;
    fresh.file_id = file_id_;
    return fresh;
}

asio::awaitable<void> FileJournal::store(FileRecord record) {
    if (!ledger_) {
        co_return;
    }
    // The set is followed by an awaited commit, so a caller resuming after any writer knows the
    // step is on record.
    ledger_->set_file(message_id_, position_, std::move(record));
    co_await ledger_->commit();
}

asio::awaitable<void> FileJournal::intent(std::string printer_uri, std::string job_name) {
    if (!ledger_) {
        co_return;
    }
    // Starts from an empty record, so any earlier job id, outcome or cancel state is dropped for
    // the new attempt.
    FileRecord record;
    record.file_id = file_id_;
    record.printer_uri = std::move(printer_uri);
    record.job_name = std::move(job_name);
    co_await store(std::move(record));
}

asio::awaitable<void> FileJournal::forgotten() {
    if (!ledger_) {
        co_return;
    }
    // Keeps only the file id, so open_job and unanswered both give nullopt afterwards.
    FileRecord record;
    record.file_id = file_id_;
    co_await store(std::move(record));
}

asio::awaitable<void> FileJournal::job(std::int32_t job_id) {
    if (!ledger_) {
        co_return;
    }
    FileRecord record = current();
    record.job_id = job_id;
    record.job_open = true;
    // A newly taken job clears an earlier cancel_pending and outcome, so the file counts as in
    // progress again.
    record.cancel_pending = false;
    record.outcome.reset();
    co_await store(std::move(record));
}

asio::awaitable<bool> FileJournal::completed(bool notifying) {
    if (!ledger_) {
        co_return notifying;
    }
    FileRecord record = current();
    // Notified only once claimed: a write of this record never takes back another desk's claim.
    record_printed(record, record.notified);
    co_await store(std::move(record));
    // The record is committed first; because && short-circuits, the claim is only asked for when
    // `notifying` is true.
    co_return notifying&& co_await ledger_->claim_notification(message_id_, position_, file_id_);
}

asio::awaitable<void> FileJournal::job_ended() {
    if (!ledger_) {
        co_return;
    }
    FileRecord record = current();
    record.job_open = false;
    record.cancel_pending = false;
    co_await store(std::move(record));
}

asio::awaitable<void> FileJournal::cancelled(CancelResult result) {
    if (!ledger_) {
        co_return;
    }
    FileRecord record = current();
    // A refused cancel leaves the job to be looked at again: it may have completed meanwhile.
    record.job_open = result != CancelResult::Accepted;
    record.cancel_pending = result == CancelResult::NotDelivered;
    co_await store(std::move(record));
}

asio::awaitable<void> FileJournal::failed(FileOutcome outcome) {
    if (!ledger_) {
        co_return;
    }
    FileRecord record = current();
    record.outcome = outcome;
    co_await store(std::move(record));
}

}  // namespace tavlo
