#include "print/file_download.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/fake_file_store.hpp"
#include "fakes/loopback_server.hpp"
#include "support/run_here.hpp"
#include "support/small_tmpfs.hpp"

namespace tavlo {
namespace {

using testing::LoopbackServer;
using testing::RecordedRequest;
using testing::RefusingPort;
using testing::ScriptedReply;
using Result = std::expected<std::string, std::string>;

// The bytes a download put into its document, or its error.
Result contents(std::expected<std::shared_ptr<SpooledDocument>, std::string> downloaded) {
    if (!downloaded) {
        return std::unexpected(std::move(downloaded.error()));
    }
    return (*downloaded)->read_all();
}

TEST(FileDownloadUrl, AppendsTheIdWithEverythingButUnreservedAndSlashEncoded) {
    struct Case {
        std::string base;
        std::string id;
        std::string url;
    };
    const Case cases[] = {
        {"http://localhost:8000/", "f-1_a.pdf~", "http://localhost:8000/f-1_a.pdf~"},
        {"http://localhost:8000/", "orders/2024/a b.pdf",
         "http://localhost:8000/orders/2024/a%20b.pdf"},
        {"https://store.example/files", "abc", "https://store.example/filesabc"},
        {"https://store.example/files/",
         "x?y#z%41&@:+;=", "https://store.example/files/x%3Fy%23z%2541%26%40%3A%2B%3B%3D"},
        {"https://store.example/", "B\xC3\xBCro\t\n", "https://store.example/B%C3%BCro%09%0A"},
        {"https://store.example/", "..x/x../.../a/./b", "https://store.example/..x/x../.../a/./b"},
        {"https://store.example/", "", "https://store.example/"},
        {"https://store.example/get?key=", "id 1", "https://store.example/get?key=id%201"},
        {"https://store.example", "/f", "https://store.example/f"},
    };
    for (const Case& c : cases) {
        const Result url = file_download_url(c.base, c.id);
        ASSERT_TRUE(url) << c.base << " + " << c.id << ": " << url.error();
        EXPECT_EQ(*url, c.url);
    }
}

TEST(FileDownloadUrl, RefusesAnIdThatClimbsOrLeavesTheStore) {
    const std::string climbs = "File id holds a '..' path segment; not downloading";
    const std::string leaves =
        "Download URL for the file id leaves the origin of s3BaseUrl; not downloading";
    struct Case {
        std::string base;
        std::string id;
        std::string error;
    };
    const Case cases[] = {
        {"https://store.example/files/", "..", climbs},
        {"https://store.example/files/", "../../etc/passwd", climbs},
        {"https://store.example/files/", "a/../../b", climbs},
        {"https://store.example/files/", "a/..", climbs},
        {"https://store.example/files/", "a//../b", climbs},
        {"https://store.example", "evil.example/f", leaves},
        {"https://store.example:80", "80/f", leaves},
        {"https://store.example", "-x.example/f", leaves},
        {"https://store.example", ":444/f", leaves},
        {"https://store.example", "@evil.example/f", leaves},
    };
    for (const Case& c : cases) {
        const Result url = file_download_url(c.base, c.id);
        ASSERT_FALSE(url) << c.base << " + " << c.id << " gave " << *url;
        EXPECT_EQ(url.error(), c.error) << c.base << " + " << c.id;
    }
}

TEST(FileDownloadUrl, AnUnparsableBaseIsNamedWithoutItsText) {
    const Result url = file_download_url("http://user:s3cret@store .example/", "f");
    ASSERT_FALSE(url);
    EXPECT_TRUE(url.error().starts_with("Invalid s3BaseUrl: ")) << url.error();
    EXPECT_EQ(url.error().find("s3cret"), std::string::npos) << url.error();
}

TEST(FileDownloadRequest, IsAPlainGetWithAConnectLimitAndTheDownloadsOwnLimits) {
    DownloadLimits limits;
    limits.total = std::chrono::milliseconds(1234);
    limits.low_speed_bytes = 77;
    limits.low_speed_time = std::chrono::seconds(5);
    const HttpRequest request = file_download_request("http://store/f", limits);
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.url, "http://store/f");
    EXPECT_TRUE(request.headers.empty());
    EXPECT_EQ(request.connect_timeout, std::chrono::seconds(10));
    EXPECT_EQ(request.total_timeout, std::chrono::milliseconds(1234));
    EXPECT_EQ(request.low_speed_bytes, 77u);
    EXPECT_EQ(request.low_speed_time, std::chrono::seconds(5));
    // In production a download ends within 15 minutes, or once it moves below 1 KiB a second for
    // a minute.
    const HttpRequest production = file_download_request("http://store/f", DownloadLimits{});
    EXPECT_EQ(production.total_timeout, std::chrono::minutes(15));
    EXPECT_EQ(production.low_speed_bytes, 1024u);
    EXPECT_EQ(production.low_speed_time, std::chrono::seconds(60));
}

class DownloadFileTest : public ::testing::Test {
  protected:
    ~DownloadFileTest() override {
        http_.reset();
        pool_.join();
    }

    Result download(std::string url, const DocumentSpool& spool = DocumentSpool()) {
        return contents(test::run_here(download_file(*http_, std::move(url), spool)));
    }

    asio::thread_pool pool_{2};
    std::shared_ptr<HttpClient> http_ = HttpClient::create(pool_.get_executor()).value();
};

TEST_F(DownloadFileTest, ReturnsTheBodyBytesOfAPlainGet) {
    const std::string bytes("%PDF-1.4\0\xff\r\n binary", 20);
    LoopbackServer store([&](const RecordedRequest&) {
        ScriptedReply reply;
        reply.headers = {{"Content-Type", "application/pdf"}};
        reply.body = bytes;
        return reply;
    });
    const Result body = download(store.url("/files/a%20b.pdf"));
    ASSERT_TRUE(body) << body.error();
    EXPECT_EQ(*body, bytes);
    const auto requests = store.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/files/a%20b.pdf");
    EXPECT_EQ(requests[0].body, "");
    std::vector<std::string> names;
    for (const auto& [name, value] : requests[0].headers) {
        names.push_back(name);
    }
    EXPECT_THAT(names, ::testing::ElementsAre("Host", "Accept"));
}

TEST_F(DownloadFileTest, AnErrorStatusIsAFailureNotADocument) {
    struct Case {
        int status;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {204, std::nullopt},
        {302, "File download returned status code: 302 Found"},
        {404, "File download returned status code: 404 Not Found"},
        {500, "File download returned status code: 500 Internal Server Error"},
    };
    for (const Case& c : cases) {
        LoopbackServer store([&](const RecordedRequest&) {
            ScriptedReply reply;
            reply.status = c.status;
            if (c.status != 204) {
                reply.body = "<html>error page</html>";
            }
            return reply;
        });
        const Result body = download(store.url("/f"));
        if (c.error) {
            ASSERT_FALSE(body) << c.status;
            EXPECT_EQ(body.error(), *c.error);
        } else {
            ASSERT_TRUE(body) << body.error();
            EXPECT_EQ(*body, "");
        }
    }
}

TEST_F(DownloadFileTest, ABodyThatBreaksOffOrNoConnectionFails) {
    LoopbackServer store([](const RecordedRequest&) {
        ScriptedReply reply;
        reply.body = "half";
        reply.content_length = 1000;
        reply.close = true;
        return reply;
    });
    const Result cut = download(store.url("/f"));
    ASSERT_FALSE(cut);
    EXPECT_FALSE(cut.error().empty());

    RefusingPort refusing;
    const Result refused = download(refusing.url("/f"));
    ASSERT_FALSE(refused);
    EXPECT_FALSE(refused.error().empty());
}

// However the body is framed, the document holds the bytes the framing says the body has: with
// no Content-Length (chunked, or up to the close), with one that is too short (the rest is no
// part of the body), and empty. One that is too long breaks off: no document.
TEST_F(DownloadFileTest, TheDocumentHoldsTheBodyWhateverItsFraming) {
    std::string bytes(700 * 1024 + 5, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>(i * 13 % 256);
    }
    auto chunked = [](std::string_view body) {
        std::string out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
        for (std::size_t at = 0; at < body.size(); at += 50000) {
            const std::string_view chunk = body.substr(at, 50000);
            out += fmt::format("{:x}\r\n", chunk.size());
            out += chunk;
            out += "\r\n";
        }
        return out + "0\r\n\r\n";
    };
    struct Case {
        const char* what;
        std::string raw;
        std::optional<std::string> document;  // nullopt: the download fails
    };
    const Case cases[] = {
        {"Content-Length",
         fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n", bytes.size()) + bytes, bytes},
        {"chunked", chunked(bytes), bytes},
        {"up to the close", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + bytes, bytes},
        {"a Content-Length too short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n" + bytes,
         bytes.substr(0, 10)},
        {"a Content-Length too long",
         fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n", bytes.size() * 2) + bytes,
         std::nullopt},
        {"a huge Content-Length", "HTTP/1.1 200 OK\r\nContent-Length: 999999999999999\r\n\r\nab",
         std::nullopt},
        {"an empty body", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", ""},
        {"an empty chunked body", chunked(""), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoopbackServer store([&](const RecordedRequest&) {
            ScriptedReply reply;
            reply.raw = c.raw;
            return reply;
        });
        const Result body = download(store.url("/f"));
        if (c.document) {
            ASSERT_TRUE(body) << body.error();
            EXPECT_EQ(body->size(), c.document->size());
            EXPECT_TRUE(*body == *c.document);
        } else {
            ASSERT_FALSE(body);
            EXPECT_FALSE(body.error().empty());
        }
    }
}

// A spool without room for the file: the download fails with the disk's reason, and what it
// wrote is given back.
TEST_F(DownloadFileTest, AFullDiskFailsTheDownloadAndLeavesNothing) {
    test::SmallTmpfs disk(256 * 1024);
    if (!disk.mounted()) {
        GTEST_SKIP() << "no tmpfs can be mounted here (it takes root)";
    }
    LoopbackServer store([](const RecordedRequest&) {
        ScriptedReply reply;
        reply.body = std::string(1024 * 1024, 'x');
        return reply;
    });
    const std::uint64_t empty = disk.used_bytes();
    const Result body = download(store.url("/f"), DocumentSpool(disk.folder()));
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error(), "Cannot write the file to the spool folder: No space left on device");
    EXPECT_EQ(disk.used_bytes(), empty);
    EXPECT_TRUE(std::filesystem::is_empty(disk.folder()));
}

TEST(DownloadFileStall, AStoreThatStopsSendingMeetsTheLowSpeedAbort) {
    asio::thread_pool pool{2};
    DownloadLimits limits;
    limits.low_speed_time = std::chrono::seconds(1);
    auto http = HttpClient::create(pool.get_executor()).value();
    for (auto hold : {ScriptedReply::Hold::before_reply, ScriptedReply::Hold::after_head}) {
        LoopbackServer store([&](const RecordedRequest&) {
            ScriptedReply reply;
            reply.body = "%PDF-1.4";
            reply.hold = hold;
            return reply;
        });
        const Result body = contents(
            test::run_here(download_file(*http, store.url("/f"), DocumentSpool(), limits)));
        ASSERT_FALSE(body);
        EXPECT_THAT(body.error(), ::testing::HasSubstr("too slow"));
        EXPECT_TRUE(store.wait_for_abandoned(1));
    }
    http->close();
    pool.join();
}

// A store that sends the file slowly, against limits made small. The client's own low-speed
// abort stays at 1 byte a second for 60 s, so only the download's limits can end these.
TEST(DownloadFileStall, ATrickleBelowTheSpeedLimitOrOneThatOutlastsTheTotalFails) {
    using std::chrono::milliseconds;
    struct Case {
        const char* what;
        std::size_t size;
        std::size_t piece;
        milliseconds every;
        milliseconds total;
        std::chrono::seconds low_speed_time;
        const char* error;  // nullptr: the whole file arrives
    };
    const Case cases[] = {
        // 320 bytes a second, below the 1 KiB a second it must keep up.
        {"a trickle", 64 * 1024, 32, milliseconds(100), std::chrono::minutes(15),
         std::chrono::seconds(1), "too slow"},
        // Fast enough, but the file would take some 20 s.
        {"a long one", 8 * 1024 * 1024, 4096, milliseconds(10), milliseconds(500),
         std::chrono::seconds(60), "timed out"},
        // Slow, but above the speed limit and done within the total.
        {"a slow one", 32 * 1024, 1024, milliseconds(10), std::chrono::minutes(15),
         std::chrono::seconds(1), nullptr},
    };
    asio::thread_pool pool{2};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DownloadLimits limits;
        limits.total = c.total;
        limits.low_speed_time = c.low_speed_time;
        auto http = HttpClient::create(pool.get_executor()).value();
        testing::FakeFileStore store;
        std::string bytes(c.size, 'x');
        store.put("f", bytes);
        store.trickle("f", c.piece, c.every);
        const Result body = contents(
            test::run_here(download_file(*http, store.base_url() + "f", DocumentSpool(), limits)));
        if (c.error) {
            ASSERT_FALSE(body);
            EXPECT_THAT(body.error(), ::testing::HasSubstr(c.error));
            EXPECT_TRUE(store.wait_for_abandoned(1));
        } else {
            ASSERT_TRUE(body) << body.error();
            EXPECT_EQ(*body, bytes);
        }
        EXPECT_EQ(store.downloads("f"), 1u);
        http->close();
    }
    pool.join();
}

}  // namespace
}  // namespace tavlo
