// Built as C++17: see qpdf_document.hpp.
#define POINTERHOLDER_TRANSITION 4

#include "ipp/qpdf_document.hpp"

#include <exception>
#include <utility>

#include <qpdf/Constants.h>
#include <qpdf/Pl_String.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

namespace tavlo::ipp::detail {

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

}  // namespace

QpdfDocument::QpdfDocument(std::unique_ptr<State> state) : state_(std::move(state)) {}

QpdfDocument::~QpdfDocument() = default;

std::unique_ptr<QpdfDocument> QpdfDocument::load(std::string_view bytes, std::string& error) {
    std::unique_ptr<QpdfDocument> document;
    const bool ok = guarded(error, [&] {
        auto state = std::make_unique<State>();
        // Warnings about recovered damage would go to stderr; the caller reports outcomes.
        state->pdf.setSuppressWarnings(true);
        // An empty description keeps qpdf's messages free of a made-up file name.
        state->pdf.processMemoryFile("", bytes.data(), bytes.size());
        document.reset(new QpdfDocument(std::move(state)));
    });
    if (!ok) {
        return nullptr;
    }
    return document;
}

bool QpdfDocument::page_count(std::size_t& count, std::string& error) {
    return guarded(error, [&] { count = state_->pdf.getAllPages().size(); });
}

bool QpdfDocument::keep_only(const std::vector<PageSpanView>& kept, std::size_t& removed,
                             std::string& error) {
    removed = 0;
    return guarded(error, [&] {
        QPDFPageDocumentHelper pages(state_->pdf);
        // Handles are shared references, so this list costs a pointer per page, not a copy.
        std::vector<QPDFPageObjectHelper> doomed;
        {
            const std::vector<QPDFObjectHandle>& all = state_->pdf.getAllPages();
            std::size_t next = 1;                     // first page number not yet decided
            auto drop_until = [&](std::size_t end) {  // drops pages next..end-1
                for (; next < end && next <= all.size(); ++next) {
                    doomed.emplace_back(all[next - 1]);
                }
            };
            for (const PageSpanView& span : kept) {
                drop_until(span.first);
                next = static_cast<std::size_t>(span.last) + 1;
            }
            drop_until(all.size() + 1);
        }
        // Removing from the back keeps qpdf's renumbering of the pages behind each removed one
        // short: only kept pages ever sit behind it.
        for (auto it = doomed.rbegin(); it != doomed.rend(); ++it) {
            pages.removePage(*it);
            ++removed;
        }
    });
}

bool QpdfDocument::write(std::string& out, std::string& error) {
    out.clear();
    const bool ok = guarded(error, [&] {
        // Straight into the caller's string: no intermediate buffer holding a second copy.
        Pl_String sink("pdf output", nullptr, out);
        QPDFWriter writer(state_->pdf);
        writer.setOutputPipeline(&sink);
        // Streams go out byte for byte: no re-encoding of images or content the printer gets.
        writer.setStreamDataMode(qpdf_s_preserve);
        writer.write();
    });
    if (!ok) {
        out.clear();
        out.shrink_to_fit();
    }
    return ok;
}

}  // namespace tavlo::ipp::detail
