// The message ledger's file under a stream of messages: each one admitted, its file's four
// committed steps (intent, job id, completion, then the acknowledgement), as the print task
// writes them, one message after another (no group commits to help).
//
//   ledger_bench [messages]      (default 20000)
//
// Reports commits per second and the size of the file (with its WAL) at the end, which pruning
// keeps bounded however many messages went through. Figures only; nothing is asserted.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "core/message_ledger.hpp"

namespace {

namespace asio = boost::asio;

std::uintmax_t file_bytes(const std::filesystem::path& file) {
    std::uintmax_t bytes = 0;
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(file.string() + suffix, ec);
        bytes += ec ? 0 : size;
    }
    return bytes;
}

asio::awaitable<void> one_message(tavlo::MessageLedger& ledger, int n) {
    const std::string id = fmt::format("{:032x}", n);
    ledger.admit(id, fmt::format("lease-{:064x}", n));
    tavlo::FileRecord file;
    file.file_id = fmt::format("orders/{}/file-{}.pdf", n / 3, n);
    file.printer_uri = "ipp://localhost:631/printers/rawq";
    ledger.set_file(id, 0, file);
    co_await ledger.commit();
    file.job_id = n;
    file.job_open = true;
    ledger.set_file(id, 0, file);
    co_await ledger.commit();
    file.job_open = false;
    file.outcome = tavlo::FileOutcome::Completed;
    file.notified = true;
    ledger.set_file(id, 0, file);
    co_await ledger.commit();
    ledger.finish(id, true);
    co_await ledger.commit();
}

asio::awaitable<void> run(tavlo::MessageLedger& ledger, int messages) {
    for (int n = 0; n < messages; ++n) {
        co_await one_message(ledger, n);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int messages = argc > 1 ? std::atoi(argv[1]) : 20000;
    char folder[] = "/tmp/tavlo-ledger-bench-XXXXXX";
    if (messages <= 0 || ::mkdtemp(folder) == nullptr) {
        std::fputs("usage: ledger_bench [messages]\n", stderr);
        return 1;
    }
    const std::filesystem::path file = tavlo::ledger_path(folder);
    asio::thread_pool pool(1);
    const auto started = std::chrono::steady_clock::now();
    {
        tavlo::MessageLedger ledger(tavlo::MessageLedger::Options{.file = file});
        asio::co_spawn(pool, run(ledger, messages), asio::use_future).get();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    fmt::print("messages                 {}\n", messages);
    fmt::print("commits per second       {:.0f}\n", messages * 4 / seconds);
    fmt::print("messages per second      {:.0f}\n", messages / seconds);
    fmt::print("ledger file (with WAL)   {:.1f} KiB\n",
               static_cast<double>(file_bytes(file)) / 1024.0);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return 0;
}
