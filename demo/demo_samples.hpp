#pragma once

// What the local demo serves: the sample queue messages with the end state each must reach on
// the bench, the files of the file store, and the order service's orders and statistics.

#include <ctime>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavlo::demo {

// One file of a sample message and where it must end up.
struct SampleFile {
    std::string file_id;
    std::string title;
    int pages = 1;        // 0: the file store answers 404 for it
    std::string printer;  // the bench queue that must print it
    std::string status;   // the job state it must reach: "Completed" or "Failed"
};

// How a message carries its print attributes in the queue.
enum class BodyForm { JsonValue, JsonText, Base64 };

struct SampleMessage {
    std::string name;
    std::string summary;  // one line for the demo's output
    BodyForm form = BodyForm::JsonValue;
    nlohmann::json attributes;  // one PrintAttributes object or a list of them
    std::vector<SampleFile> files;
    bool acknowledged = true;  // acked; false: retried with delay_seconds 60
};

std::string_view form_name(BodyForm form);

// The sample messages, in the order they are queued.
std::vector<SampleMessage> sample_messages();

// The queue benchmark's messages: `count` JSON bodies, each one file "<prefix>-<n>.pdf" of one
// page printed monochrome on `target_printer`, in the settings the tests' sample attributes use.
std::vector<SampleMessage> bench_messages(int count, std::string_view prefix,
                                          std::string_view target_printer);

// The file store's files by file id: every sample file with pages, as PDF bytes.
std::map<std::string, std::string> sample_files(const std::vector<SampleMessage>& messages);

// The order service's orders: a handful of completed ones (some collected) and one the service's
// filter drops.
nlohmann::json sample_orders();

// Statistics by requested month as the order service keys them: "" (all time), "current" and
// the three months before `local_now`'s month ("%Y-%m").
std::map<std::string, nlohmann::json> sample_stats(const std::tm& local_now);

}  // namespace tavlo::demo
