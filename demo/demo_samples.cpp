/*
 * Builds the local demo's fixed data: six sample queue messages with the print attributes each
 * carries and the end state each of their files must reach, a generated run of benchmark messages,
 * PDF bytes for every file that has pages, the order service's orders, and monthly print
 * statistics. attributes() supplies shared PrintAttributes defaults that each message narrows with
 * its target, order and overrides. sample_files() walks the same message list, so the file store
 * holds exactly the files the messages name. sample_stats() takes the caller's local time so its
 * month keys match the months counted back from it.
 */
#include "demo/demo_samples.hpp"

#include <utility>

#include <fmt/format.h>

#include "demo/sample_pdf.hpp"

namespace tavlo::demo {

namespace {

using nlohmann::json;

// A PrintAttributes object as the service sends it; `target` and `order` only when non-empty.
json attributes(const SampleFile& file, std::string_view color, std::string_view target,
                std::string_view order, json overrides = json::object()) {
    json a = {
        {"fileId", file.file_id},
        {"orientation", "3"},
        {"color", color},
        {"copies", "1"},
        {"paperFormat", "iso_a4_210x297mm"},
        {"pageRanges", ""},
        {"numberUp", "1"},
        {"sides", "one-sided"},
        {"documentFormat", "application/pdf"},
        {"printScaling", "fit"},
    };
    if (!target.empty()) {
        a["targetPrinter"] = target;
    }
    if (!order.empty()) {
        a["order"] = order;
    }
    // update() replaces keys already present and adds new ones, so overrides win over both the
    // defaults and the target and order set above; e.g. {{"pageRanges", "2-3"}} replaces the empty
    // pageRanges.
    a.update(overrides);
    return a;
}

std::vector<std::string> page_lines(const SampleFile& file) {
    std::vector<std::string> lines;
    // One line per page, so the generated PDF gets file.pages pages; a file with 0 pages gives an
    // empty list.
    for (int n = 1; n <= file.pages; ++n) {
        lines.push_back(fmt::format("{} - page {}", file.file_id, n));
    }
    return lines;
}

SampleMessage message(std::string name, std::string summary, BodyForm form) {
    SampleMessage m;
    m.name = std::move(name);
    m.summary = std::move(summary);
    m.form = form;
    return m;
}

}  // namespace

std::string_view form_name(BodyForm form) {
    switch (form) {
        case BodyForm::JsonValue:
            return "json";
        case BodyForm::JsonText:
            return "text";
        case BodyForm::Base64:
            return "base64";
    }
    // Reached only for a value outside the three enumerators, which the switch alone would leave
    // without a return; such a value is named "json".
    return "json";
}

// The bench has two queues: office (IPP Everywhere, monochrome) and rawq (raw AppSocket, with
// colour as its default colour mode). Files without a target go by their colour mode to the one
// printer of that mode.
std::vector<SampleMessage> sample_messages() {
    // Messages are appended in the order they are queued; each block moves its message in and does
    // not touch it afterwards.
    std::vector<SampleMessage> out;

    {
        SampleMessage m = message("flyer", "JSON body, one file, monochrome on office by name",
                                  BodyForm::JsonValue);
        m.files = {{"demo-1001-flyer.pdf", "Order DEMO-1001: flyer", 1, "office", "Completed"}};
        // A single object rather than a one-element list, so the JSON body is a bare
        // PrintAttributes object.
        m.attributes = attributes(m.files[0], "Monochrome", "office", "DEMO-1001");
        out.push_back(std::move(m));
    }
    {
        SampleMessage m =
            message("report", "JSON text, two files chosen by colour mode", BodyForm::JsonText);
        m.files = {
            {"demo-1002-report.pdf", "Order DEMO-1002: report", 3, "office", "Completed"},
            {"demo-1002-cover.pdf", "Order DEMO-1002: cover", 1, "rawq", "Completed"},
        };
        // Both targets are empty, so each file is routed by its colour mode alone: the monochrome
        // one to office and the colour one to rawq, which is what their expected printers say.
        m.attributes = json::array({
            attributes(m.files[0], "Monochrome", "", "DEMO-1002"),
            attributes(m.files[1], "Color", "", "DEMO-1002"),
        });
        out.push_back(std::move(m));
    }
    {
        SampleMessage m =
            message("handout", "base64, pages 2-3 of a five-page file on rawq", BodyForm::Base64);
        m.files = {{"demo-1003-handout.pdf", "Order DEMO-1003: handout", 5, "rawq", "Completed"}};
        // The file has five pages but only the range 2-3 is requested.
        m.attributes =
            attributes(m.files[0], "Color", "rawq", "DEMO-1003", {{"pageRanges", "2-3"}});
        out.push_back(std::move(m));
    }
    {
        SampleMessage m =
            message("poster", "JSON body list, colour, two copies, two-sided", BodyForm::JsonValue);
        m.files = {{"demo-1004-poster.pdf", "Order DEMO-1004: poster", 2, "rawq", "Completed"}};
        m.attributes =
            json::array({attributes(m.files[0], "Color", "", "DEMO-1004",
                                    {{"copies", "2"}, {"sides", "two-sided-long-edge"}})});
        out.push_back(std::move(m));
    }
    {
        SampleMessage m = message("letters", "base64 list, two monochrome files on office by URI",
                                  BodyForm::Base64);
        m.files = {
            {"demo-1005-letter-a.pdf", "Order DEMO-1005: letter A", 1, "office", "Completed"},
            {"demo-1005-letter-b.pdf", "Order DEMO-1005: letter B", 2, "office", "Completed"},
        };
        // The demo program's cupsd, which is not on 631 when the machine's own CUPS holds it.
        const std::string office_uri =
            "ipp" + std::string(TAVLO_DEMO_CUPS_ORIGIN).substr(4) + "/printers/office";
        m.attributes = json::array({
            attributes(m.files[0], "Monochrome", office_uri, "DEMO-1005"),
            attributes(m.files[1], "Monochrome", office_uri, "DEMO-1005"),
        });
        out.push_back(std::move(m));
    }
    {
        SampleMessage m = message("missing", "JSON body, a file the store answers 404 for: retried",
                                  BodyForm::JsonValue);
        // Zero pages keeps the file out of sample_files(), so the store answers 404; its expected
        // state is "Failed" and the message is marked unacknowledged, meaning it must be retried
        // rather than acked.
        m.files = {{"demo-1006-missing.pdf", "Order DEMO-1006: missing", 0, "office", "Failed"}};
        m.attributes = attributes(m.files[0], "Monochrome", "office", "DEMO-1006");
        m.acknowledged = false;
        out.push_back(std::move(m));
    }
    return out;
}

std::vector<SampleMessage> bench_messages(int count, std::string_view prefix,
                                          std::string_view target_printer) {
    std::vector<SampleMessage> out;
    for (int n = 0; n < count; ++n) {
        // Names run from bench-0 to bench-(count-1); the summary and the order are left empty, so
        // attributes() omits "order".
        SampleMessage m = message(fmt::format("bench-{}", n), "", BodyForm::JsonValue);
        m.files = {
            {fmt::format("{}-{}.pdf", prefix, n), "", 1, std::string(target_printer), "Completed"}};
        // target_printer is both the file's expected printer and its targetPrinter; an empty
        // target_printer leaves targetPrinter out, so routing would fall to colour mode.
        m.attributes = json::array(
            {attributes(m.files[0], "Monochrome", target_printer, "", {{"printScaling", "auto"}})});
        out.push_back(std::move(m));
    }
    return out;
}

std::map<std::string, std::string> sample_files(const std::vector<SampleMessage>& messages) {
    std::map<std::string, std::string> out;
    for (const SampleMessage& m : messages) {
        for (const SampleFile& f : m.files) {
            // Files with no pages are left out so the store answers 404 for them; a file id named
            // by two messages is generated twice, and the later copy replaces the earlier one.
            if (f.pages > 0) {
                out[f.file_id] = make_sample_pdf(f.title, page_lines(f));
            }
        }
    }
    return out;
}

nlohmann::json sample_orders() {
    auto order = [](std::string id, std::string email, double amount, bool paid, int status,
                    std::string created, std::vector<std::string> files) {
        json list = json::array();
        for (auto& f : files) {
            // printed is true only for status 3, so every file of an order shares one printed
            // flag.
            list.push_back({{"fileId", f}, {"order", id}, {"printed", status == 3}});
        }
        return json{{"id", std::move(id)},
                    {"email", std::move(email)},
                    {"amount", amount},
                    {"paymentRequestId", "pr_demo"},
                    {"paid", paid},
                    {"status", status},
                    {"printerName", "office"},
                    {"createdAt", std::move(created)},
                    {"files", std::move(list)}};
    };
    return json::array({
        order("DEMO-0987", "asha@example.com", 24.0, true, 3, "2024-03-01T10:12:00Z",
              {"demo-0987-notes.pdf"}),
        order("DEMO-0991", "ravi@example.com", 60.0, true, 1, "2024-03-02T09:30:00Z",
              {"demo-0991-thesis.pdf", "demo-0991-cover.pdf"}),
        order("DEMO-0994", "meera@example.com", 12.0, true, 1, "2024-03-02T11:05:00Z",
              {"demo-0994-form.pdf"}),
        order("DEMO-0996", "kiran@example.com", 18.0, true, 3, "2024-03-03T08:45:00Z",
              {"demo-0996-slides.pdf"}),
        // Status 2 and unpaid: the client's filter drops it.
        order("DEMO-0998", "dev@example.com", 6.0, false, 2, "2024-03-03T12:00:00Z",
              {"demo-0998-draft.pdf"}),
        order("DEMO-1001", "leela@example.com", 3.0, true, 1, "2024-03-04T14:20:00Z",
              {"demo-1001-flyer.pdf"}),
    });
}

std::map<std::string, nlohmann::json> sample_stats(const std::tm& local_now) {
    auto document = [](int mono1, int mono2, int color1, int color2) {
        return json{{"b/w single sided", {{"pages", mono1}}},
                    {"b/w double sided", {{"pages", mono2}}},
                    {"color single sided", {{"pages", color1}}},
                    {"color double sided", {{"pages", color2}}}};
    };
    std::map<std::string, nlohmann::json> out;
    out["current"] = document(42, 18, 12, 6);
    const int figures[3][4] = {{120, 64, 30, 14}, {98, 40, 22, 8}, {135, 52, 41, 20}};
    // tm_year counts from 1900 and tm_mon from 0, so both are shifted to calendar numbers before
    // the loop counts back.
    int year = local_now.tm_year + 1900;
    int month = local_now.tm_mon + 1;
    for (const auto& f : figures) {
        // Steps back one month before each key is formatted, so the current month itself is never
        // a key; with tm_mon 0 (January) the first pass wraps month to 12 and lowers the year,
        // giving the previous year's months 12, 11 and 10.
        if (--month == 0) {
            month = 12;
            --year;
        }
        out[fmt::format("{:04}-{:02}", year, month)] = document(f[0], f[1], f[2], f[3]);
    }
    // The all-time figures, kept under the empty month key beside "current" and the three monthly
    // keys.
    out[""] = document(1843, 702, 415, 188);
    return out;
}

}  // namespace tavlo::demo
