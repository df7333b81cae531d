// Time and peak memory of slice_pdf_pages beside the qpdf command line on the same file.
//
//   pdf_slice_bench [pages] [kib-per-page] [runs]      (defaults 500, 16, 5)
//
// Every measurement runs in a freshly exec'd child and its peak resident size comes from wait4:
// ours re-executes this program in a child mode, theirs is
// `qpdf --empty --pages in.pdf RANGE -- out.pdf`. Linux folds the parent's own peak into a
// child's ru_maxrss at exec, so the parent stays small: it never holds a PDF (a child generates
// the input, the outputs are only opened after the last measurement) and the "floor" row
// (/bin/true) shows what every figure carries from it. Figures only; nothing is asserted.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
// The C interface: qpdf's C++ headers do not build as C++23 under clang.
#include <qpdf/qpdf-c.h>

#include "print/pdf_slice.hpp"
#include "support/pdf_pages.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// `pages` pages, each with its own uncompressed content stream of about `kib` KiB.
std::string make_pdf(int pages, int kib) {
    std::string padding;
    while (padding.size() < static_cast<std::size_t>(kib) * 1024) {
        padding += "0 0 1 rg 10 10 20 20 re f\n";
    }
    return tavlo::test::make_pdf(static_cast<std::size_t>(pages), [&](std::size_t n) {
        return fmt::format("{}{}\n", padding, tavlo::test::page_label_content(n));
    });
}

std::string read_file(const fs::path& path) {
    std::string bytes(fs::file_size(path), '\0');
    std::ifstream(path, std::ios::binary)
        .read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

int page_count(const fs::path& path) {
    const std::string bytes = read_file(path);
    qpdf_data q = qpdf_init();
    qpdf_set_suppress_warnings(q, QPDF_TRUE);
    int count = -1;
    if ((qpdf_read_memory(q, "", bytes.data(), bytes.size(), nullptr) & QPDF_ERRORS) == 0) {
        count = qpdf_get_num_pages(q);
    }
    qpdf_cleanup(&q);
    return count;
}

struct Run {
    double seconds = 0;  // wall clock of the whole child, exec and file reading included
    long max_rss_kib = 0;
    bool ok = false;
};

Run run_child(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    Run run;
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.max_rss_kib = usage.ru_maxrss;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

// Child mode: read, slice, write; the slice alone is timed and written to `out`.time.
int child_slice(const char* in, const char* ranges, const char* out) {
    const std::string input = read_file(in);
    const auto start = Clock::now();
    const auto result = tavlo::slice_pdf_pages(input, ranges);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!result) {
        std::fprintf(stderr, "slice failed: %s\n", result.error().text().c_str());
        return 1;
    }
    std::ofstream(out, std::ios::binary)
        .write(result->document.data(), static_cast<std::streamsize>(result->document.size()));
    std::ofstream(std::string(out) + ".time") << seconds << '\n';
    return 0;
}

// Child mode: writes the input document.
int child_generate(int pages, int kib, const char* out) {
    const std::string pdf = make_pdf(pages, kib);
    std::ofstream(out, std::ios::binary)
        .write(pdf.data(), static_cast<std::streamsize>(pdf.size()));
    return 0;
}

// Child mode: only reads the input, for the baseline resident size.
int child_read(const char* in) {
    const std::string input = read_file(in);
    return input.empty() ? 1 : 0;
}

struct Summary {
    double median_seconds = 0;
    double median_slice_seconds = 0;  // ours only: the call itself
    long max_rss_kib = 0;
    bool ok = true;
};

double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// `timing` names the file a child of ours leaves its own timing in (empty for the qpdf command).
Summary repeat(int runs, const std::vector<std::string>& argv, const fs::path& timing = {}) {
    std::vector<double> times;
    std::vector<double> slice_times;
    Summary summary;
    for (int i = 0; i < runs; ++i) {
        const Run run = run_child(argv);
        summary.ok = summary.ok && run.ok;
        times.push_back(run.seconds);
        summary.max_rss_kib = std::max(summary.max_rss_kib, run.max_rss_kib);
        if (!timing.empty()) {
            double seconds = 0;
            if (std::ifstream(timing) >> seconds) {
                slice_times.push_back(seconds);
            }
        }
    }
    summary.median_seconds = median(times);
    summary.median_slice_seconds = median(slice_times);
    return summary;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--child-slice") {
        return child_slice(argv[2], argv[3], argv[4]);
    }
    if (argc == 3 && std::string(argv[1]) == "--child-read") {
        return child_read(argv[2]);
    }
    if (argc == 5 && std::string(argv[1]) == "--child-generate") {
        return child_generate(std::atoi(argv[2]), std::atoi(argv[3]), argv[4]);
    }
    const int pages = argc > 1 ? std::atoi(argv[1]) : 500;
    const int kib = argc > 2 ? std::atoi(argv[2]) : 16;
    const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
    if (pages < 2 || kib < 0 || runs < 1) {
        std::fprintf(stderr, "usage: pdf_slice_bench [pages>=2] [kib-per-page] [runs>=1]\n");
        return 2;
    }

    const std::string self = fs::read_symlink("/proc/self/exe").string();
    char dir_template[] = "/tmp/pdf_slice_bench.XXXXXX";
    const fs::path dir = mkdtemp(dir_template);
    const fs::path in = dir / "in.pdf";
    if (!run_child(
             {self, "--child-generate", std::to_string(pages), std::to_string(kib), in.string()})
             .ok) {
        std::fprintf(stderr, "could not generate the input\n");
        return 1;
    }

    std::string every_50th;
    for (int page = 50; page <= pages; page += 50) {
        every_50th += (every_50th.empty() ? "" : ",") + std::to_string(page);
    }
    if (every_50th.empty()) {
        every_50th = "1";
    }
    struct Case {
        const char* name;
        std::string ranges;
    };
    const std::vector<Case> cases = {
        {"every 50th page", every_50th},
        {"first half", fmt::format("1-{}", pages / 2)},
        {"second half", fmt::format("{}-{}", pages / 2 + 1, pages)},
    };

    fmt::print("input: {} pages, {:.1f} MiB; median of {} runs, peak RSS the largest\n", pages,
               static_cast<double>(fs::file_size(in)) / (1024.0 * 1024.0), runs);
    const Summary floor = repeat(runs, {"/bin/true"});
    const Summary baseline = repeat(runs, {self, "--child-read", in.string()});
    fmt::print(
        "floor (/bin/true): {:.1f} MiB; ours, exec + read input only: {:.1f} ms, {:.1f} MiB\n\n",
        static_cast<double>(floor.max_rss_kib) / 1024.0, baseline.median_seconds * 1e3,
        static_cast<double>(baseline.max_rss_kib) / 1024.0);

    struct Row {
        std::string name;
        std::string who;
        Summary summary;
        fs::path out;
    };
    std::vector<Row> rows;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const fs::path ours_out = dir / fmt::format("ours-{}.pdf", i);
        const fs::path qpdf_out = dir / fmt::format("qpdf-{}.pdf", i);
        rows.push_back(
            {c.name, "ours",
             repeat(runs, {self, "--child-slice", in.string(), c.ranges, ours_out.string()},
                    ours_out.string() + ".time"),
             ours_out});
        rows.push_back({c.name, "qpdf cli",
                        repeat(runs, {"/usr/bin/qpdf", "--empty", "--pages", in.string(), c.ranges,
                                      "--", qpdf_out.string()}),
                        qpdf_out});
    }

    fmt::print("{:<16} {:<9} {:>9} {:>9} {:>9} {:>6} {:>9}\n", "case", "who", "wall ms", "slice ms",
               "peak MiB", "pages", "out KiB");
    for (const Row& row : rows) {
        const Summary& s = row.summary;
        const bool written = s.ok && fs::exists(row.out);
        const std::string slice_ms = s.median_slice_seconds > 0
                                         ? fmt::format("{:.1f}", s.median_slice_seconds * 1e3)
                                         : std::string("-");
        fmt::print("{:<16} {:<9} {:>9.1f} {:>9} {:>9.1f} {:>6} {:>9.0f}{}\n", row.name, row.who,
                   s.median_seconds * 1e3, slice_ms, static_cast<double>(s.max_rss_kib) / 1024.0,
                   written ? page_count(row.out) : -1,
                   written ? static_cast<double>(fs::file_size(row.out)) / 1024.0 : 0.0,
                   s.ok ? "" : "  (failed)");
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return 0;
}
