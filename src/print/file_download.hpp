#pragma once

// Fetching an order file from the file store: `s3BaseUrl` followed by the file id.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "http/http_client.hpp"
#include "print/document_spool.hpp"

namespace tavlo {

namespace asio = boost::asio;

// The download address of `file_id`: `s3_base_url` immediately followed by the id, every byte of
// the id outside the unreserved set (A-Z a-z 0-9 - . _ ~) and "/" percent-encoded. The id comes
// from the queue, so it must not move the request elsewhere: an id with a ".." segment, or a
// result whose scheme, host or port differ from those of `s3_base_url`, is refused. Errors:
// "Invalid s3BaseUrl: {}", "File id holds a '..' path segment; not downloading",
// "Download URL for the file id leaves the origin of s3BaseUrl; not downloading",
// "Invalid download URL: {}". No error text holds the base address (it may carry credentials).
std::expected<std::string, std::string> file_download_url(std::string_view s3_base_url,
                                                          std::string_view file_id);

// An order file may be large, but one that trickles in, or never ends, holds its message past the
// queue's lease. The defaults are the production limits.
struct DownloadLimits {
    // The whole exchange.
    std::chrono::milliseconds total{std::chrono::minutes(15)};
    // The download's own low-speed abort, in place of the client's.
    std::size_t low_speed_bytes = 1024;
    std::chrono::seconds low_speed_time{60};
};

// The GET of `url` with no header of our own: a connect limit of 10 s, the `total` of `limits` on
// the whole exchange, and its low-speed abort in place of the client's, so a store that trickles
// cannot hold a file for ever.
HttpRequest file_download_request(std::string url, const DownloadLimits& limits);

// The whole body of a GET of `url` (file_download_request), written into a new document of
// `spool` as it arrives: nothing of it is held in memory. Errors: those of DocumentSpool::create;
// the HTTP client's text; "File download returned status code: {}" (e.g. "404 Not Found") for a
// status outside 200..299, whose body is never taken for the document; the body error's text when
// the body broke off, a limit ended it or the spool could not take it ("Cannot write the file to
// the spool folder: {}", a full disk among them). A failed download's document is dropped. Logs
// nothing; resumes on the caller's executor.
asio::awaitable<std::expected<std::shared_ptr<SpooledDocument>, std::string>> download_file(
    HttpClient& http, std::string url, const DocumentSpool& spool, DownloadLimits limits = {});

}  // namespace tavlo
