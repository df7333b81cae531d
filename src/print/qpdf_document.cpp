// Built as C++17: see qpdf_document.hpp.
#define POINTERHOLDER_TRANSITION 4

#include "print/qpdf_document.hpp"

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <utility>

#include <qpdf/Constants.h>
#include <qpdf/Pipeline.hh>
#include <qpdf/Pl_String.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

namespace tavlo::detail {

struct QpdfDocument::State {
    QPDF pdf;
};

namespace {

// qpdf reports through exceptions (QPDFExc for damaged input, std::logic_error and friends for
// what it cannot handle); none may leave this unit.
template <class F>
bool guarded(std::string& error, F&& body) {
    try {
        body();
        return true;
    } catch (const std::exception& e) {
        error = e.what();
    } catch (...) {
        error = "unknown PDF error";
    }
    if (error.empty()) {
        error = "unknown PDF error";
    }
    return false;
}

// The writer's last stage: hands every piece to a PdfSink.
class SinkPipeline final : public Pipeline {
  public:
    explicit SinkPipeline(const PdfSink& sink) : Pipeline("pdf output", nullptr), sink_(sink) {}

    void write(unsigned char const* data, size_t len) override {
        std::string error;
        if (len > 0 && !sink_(reinterpret_cast<const char*>(data), len, error)) {
            throw std::runtime_error(error);
        }
    }
    void finish() override {}

  private:
    const PdfSink& sink_;
};

// Loads through `process`, which gets the document's QPDF to read into.
template <class F>
std::unique_ptr<QpdfDocument::State> load_state(std::string& error, F&& process) {
    std::unique_ptr<QpdfDocument::State> loaded;
    const bool ok = guarded(error, [&] {
        auto state = std::make_unique<QpdfDocument::State>();
        // Warnings about recovered damage would go to stderr; the caller reports outcomes.
        state->pdf.setSuppressWarnings(true);
        process(state->pdf);
        loaded = std::move(state);
    });
    return ok ? std::move(loaded) : nullptr;
}

}  // namespace

QpdfDocument::QpdfDocument(std::unique_ptr<State> state) : state_(std::move(state)) {}

QpdfDocument::~QpdfDocument() = default;

std::unique_ptr<QpdfDocument> QpdfDocument::load(std::string_view bytes, std::string& error) {
    // An empty description keeps qpdf's messages free of a made-up file name.
    auto state = load_state(
        error, [&](QPDF& pdf) { pdf.processMemoryFile("", bytes.data(), bytes.size()); });
    return state ? std::unique_ptr<QpdfDocument>(new QpdfDocument(std::move(state))) : nullptr;
}

std::unique_ptr<QpdfDocument> QpdfDocument::load_file(int descriptor, std::string& error) {
    const int copy = ::dup(descriptor);
    std::FILE* file = copy >= 0 ? ::fdopen(copy, "rb") : nullptr;
    if (file == nullptr) {
        if (copy >= 0) {
            ::close(copy);
        }
        error = "cannot open the document file for reading";
        return nullptr;
    }
    // qpdf closes the file with the document, or at once when loading fails.
    auto state = load_state(error, [&](QPDF& pdf) { pdf.processFile("", file, true); });
    return state ? std::unique_ptr<QpdfDocument>(new QpdfDocument(std::move(state))) : nullptr;
}

bool QpdfDocument::page_count(std::size_t& count, std::string& error) {
    return guarded(error, [&] { count = state_->pdf.getAllPages().size(); });
}

bool QpdfDocument::keep_only(const std::vector<PageSpanView>& kept, std::size_t& removed,
                             std::string& error) {
    removed = 0;
    return guarded(error, [&] {
        QPDF& pdf = state_->pdf;
        // Handles are shared references: these lists cost a pointer per page, not a copy.
        const std::vector<QPDFObjectHandle> all = pdf.getAllPages();
        std::vector<QPDFObjectHandle> keep;
        std::vector<QPDFObjectHandle> doomed;
        std::size_t next = 1;                     // first page number not yet decided
        auto drop_until = [&](std::size_t end) {  // drops pages next..end-1
            for (; next < end && next <= all.size(); ++next) {
                doomed.push_back(all[next - 1]);
            }
        };
        for (const PageSpanView& span : kept) {
            drop_until(span.first);
            for (; next <= span.last && next <= all.size(); ++next) {
                keep.push_back(all[next - 1]);
            }
        }
        drop_until(all.size() + 1);
        if (doomed.empty()) {
            return;
        }

        // qpdf flattens the page tree (inherited attributes pushed down to every page, each
        // page a direct kid of the root) the first time it looks a page up. Once it is flat the
        // kept pages simply become the root's kids: one pass, where removing pages one at a
        // time costs a copy of the kids array per page in qpdf 11.3 (over a second for a few
        // thousand pages).
        pdf.findPage(all.front().getObjGen());
        QPDFObjectHandle root = pdf.getRoot().getKey("/Pages");
        QPDFObjectHandle kids = root.getKey("/Kids");
        bool flat = kids.isArray() && static_cast<std::size_t>(kids.getArrayNItems()) == all.size();
        for (std::size_t i = 0; flat && i < all.size(); ++i) {
            flat = kids.getArrayItem(static_cast<int>(i)).getObjGen() == all[i].getObjGen();
        }
        if (flat) {
            root.replaceKey("/Kids", QPDFObjectHandle::newArray(keep));
            root.replaceKey("/Count",
                            QPDFObjectHandle::newInteger(static_cast<long long>(keep.size())));
            pdf.updateAllPagesCache();
            removed = doomed.size();
            return;
        }

        // Not the shape expected: let qpdf remove them one by one, from the back so that only
        // kept pages ever sit behind a removed one.
        QPDFPageDocumentHelper pages(pdf);
        for (auto it = doomed.rbegin(); it != doomed.rend(); ++it) {
            pages.removePage(QPDFPageObjectHelper(*it));
            ++removed;
        }
    });
}

bool QpdfDocument::warned() const {
    return state_->pdf.anyWarnings();
}

namespace {

// Writes `pdf` anew through `sink`.
void write_through(QPDF& pdf, Pipeline& sink) {
    // The writer puts out a /Size only where the trailer has one (with its own count in it), and
    // a repaired file's trailer may have lost it. Without it every reader rebuilds the
    // cross-reference table by scanning the bytes, where an "n 0 obj" inside a content stream we
    // pass through untouched can take the place of a real object, pages included.
    pdf.getTrailer().replaceKey("/Size", QPDFObjectHandle::newInteger(0));
    QPDFWriter writer(pdf);
    writer.setOutputPipeline(&sink);
    // Streams go out byte for byte: no re-encoding of images or content the printer gets.
    writer.setStreamDataMode(qpdf_s_preserve);
    writer.write();
}

}  // namespace

bool QpdfDocument::write(std::string& out, std::string& error) {
    out.clear();
    const bool ok = guarded(error, [&] {
        // Straight into the caller's string: no intermediate buffer holding a second copy.
        Pl_String sink("pdf output", nullptr, out);
        write_through(state_->pdf, sink);
    });
    if (!ok) {
        out.clear();
        out.shrink_to_fit();
    }
    return ok;
}

bool QpdfDocument::write(const PdfSink& sink, std::string& error) {
    return guarded(error, [&] {
        SinkPipeline pipeline(sink);
        write_through(state_->pdf, pipeline);
    });
}

}  // namespace tavlo::detail
