/*
 * Builds the download address of a file id and fetches that file into the spool. file_download_url
 * parses the base, refuses ids with a ".." segment, appends the percent-encoded id to the base
 * text, and checks that the joined URL keeps the base's scheme, host and port. download_file makes
 * a spool document first, sets it as the response sink of the GET that file_download_request
 * builds, and returns it only when the exchange, the status and the body all succeeded.
 */
#include "print/file_download.hpp"

#include <fmt/format.h>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include <chrono>
#include <utility>

#include "http/http_status.hpp"
#include "http/url_text.hpp"

namespace tavlo {

namespace {

// Walks the id one slash-separated segment at a time, so "a/../b" is caught while "a/..b" or "..a"
// are not; an empty id is one empty segment and gives false.
bool has_parent_segment(std::string_view id) {
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = id.find('/', start);
        const std::string_view segment = id.substr(
            start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (segment == "..") {
            return true;
        }
        // The last segment runs to the end of the id and is tested before the loop stops: for
        // "x/.." the segments are "x", then ".." at start 2, which gives true.
        if (slash == std::string_view::npos) {
            return false;
        }
        start = slash + 1;
    }
}

}  // namespace

std::expected<std::string, std::string> file_download_url(std::string_view s3_base_url,
                                                          std::string_view file_id) {
    const auto base = boost::urls::parse_uri(s3_base_url);
    if (!base) {
        return std::unexpected(fmt::format("Invalid s3BaseUrl: {}", base.error().message()));
    }
    if (has_parent_segment(file_id)) {
        return std::unexpected(std::string("File id holds a '..' path segment; not downloading"));
    }
    // The base is used as given and "/" stays unencoded, so any slash between base and id must
    // already end s3_base_url.
    std::string url = fmt::format("{}{}", s3_base_url, percent_encode(file_id, "/"));
    const auto joined = boost::urls::parse_uri(url);
    if (!joined) {
        return std::unexpected(fmt::format("Invalid download URL: {}", joined.error().message()));
    }
    // A base without a path ("http://store") or ending in its port runs straight into the id.
    if (joined->scheme() != base->scheme() || joined->encoded_host() != base->encoded_host() ||
        joined->port() != base->port() || joined->has_port() != base->has_port()) {
        // has_port is compared as well because port() gives empty text both for "host" and for
        // "host:", which are different authorities.
        return std::unexpected(
            std::string("Download URL for the file id leaves the origin of s3BaseUrl; "
                        "not downloading"));
    }
    return url;
}

HttpRequest file_download_request(std::string url, const DownloadLimits& limits) {
    HttpRequest request;
    request.method = "GET";
    request.url = std::move(url);
    request.connect_timeout = std::chrono::seconds(10);
    request.total_timeout = limits.total;
    request.low_speed_bytes = limits.low_speed_bytes;
    request.low_speed_time = limits.low_speed_time;
    return request;
}

asio::awaitable<std::expected<std::shared_ptr<SpooledDocument>, std::string>> download_file(
    HttpClient& http, std::string url, const DocumentSpool& spool, DownloadLimits limits) {
    // The document is made before anything is sent, so a spool failure ends the download without a
    // request.
    auto document = spool.create();
    if (!document) {
        co_return std::unexpected(std::move(document.error()));
    }
    HttpRequest request = file_download_request(std::move(url), limits);
    // The body is written into the spool file as it arrives, through the shared document.
    request.response_sink = *document;
    auto response = co_await http.request(std::move(request));
    if (!response) {
        co_return std::unexpected(std::move(response.error().message));
    }
    // Tested after the transport error and before body_error, so a 404 reports "404 Not Found"
    // even when its body also broke off.
    if (!is_success_status(response->status)) {
        co_return std::unexpected(fmt::format("File download returned status code: {}",
                                              http_status_text(response->status)));
    }
    if (response->body_error) {
        co_return std::unexpected(std::move(*response->body_error));
    }
    co_return std::move(*document);
}

}  // namespace tavlo
