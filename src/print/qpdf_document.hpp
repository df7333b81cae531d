#pragma once

// The one place that talks to libqpdf. qpdf 11.3's C++ headers do not compile as C++20 or later
// under clang (JSON.hh declares a vector of its own still-incomplete class), so qpdf_document.cpp
// is built as C++17 and this header sticks to what both standards share: no std::expected here,
// every failure comes back as `false` with the reader's or writer's message in `error`.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tavlo::detail {

// Inclusive span of 1-based page numbers.
struct PageSpanView {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
};

// Takes the written PDF piece by piece; false with `error` set ends the writing.
using PdfSink = std::function<bool(const char* data, std::size_t size, std::string& error)>;

// A PDF loaded from bytes, or a file, that the caller owns and keeps alive (and unchanged) for the
// whole lifetime of the document: qpdf reads objects and stream data from them lazily, without a
// copy. Not thread-safe; one document belongs to one caller.
class QpdfDocument {
  public:
    // Parses the header, cross-reference data and trailer. Null with `error` set when the bytes
    // are not a PDF the reader can load (damaged files are recovered where qpdf can).
    static std::unique_ptr<QpdfDocument> load(std::string_view bytes, std::string& error);
    // The same from the file open at `descriptor` (read through a duplicate of it, from any
    // offset: the descriptor's own offset moves).
    static std::unique_ptr<QpdfDocument> load_file(int descriptor, std::string& error);

    ~QpdfDocument();
    QpdfDocument(const QpdfDocument&) = delete;
    QpdfDocument& operator=(const QpdfDocument&) = delete;

    // Number of pages in page-tree order. False with `error` when the page tree cannot be read.
    bool page_count(std::size_t& count, std::string& error);

    // Removes from the page tree every page outside `kept` (sorted, disjoint spans within
    // 1..page count); the remaining pages keep their order. `removed` tells how many went.
    bool keep_only(const std::vector<PageSpanView>& kept, std::size_t& removed, std::string& error);

    // True once qpdf has warned about anything in this document, loading, reading pages or
    // writing: damage it recovered from, reading the file as best it could.
    bool warned() const;

    // Writes the document anew into `out` (cleared first). Only objects reachable from the
    // trailer are written, so removed pages and whatever only they used are left out.
    bool write(std::string& out, std::string& error);
    // The same into `sink`, as the writer goes: the written document is never held whole.
    bool write(const PdfSink& sink, std::string& error);

    // What qpdf holds; known to qpdf_document.cpp alone.
    struct State;

  private:
    explicit QpdfDocument(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace tavlo::detail
