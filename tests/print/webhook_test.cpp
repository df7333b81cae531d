#include "print/webhook.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/logging.hpp"
#include "fakes/loopback_server.hpp"
#include "support/run_here.hpp"

namespace tavlo {
namespace {

using log::Level;
using log::LogCapture;
using log::Record;
using testing::LoopbackServer;
using testing::RecordedRequest;
using testing::RefusingPort;
using testing::ScriptedReply;
using Result = std::expected<void, BoxedError>;

class WebhookTest : public ::testing::Test {
  protected:
    ~WebhookTest() override {
        http_.reset();
        pool_.join();
    }

    Result notify(std::optional<std::string> url, std::optional<std::string> key,
                  std::string file_id = "file-7", std::string printer = "office",
                  std::chrono::milliseconds total = kWebhookLimit) {
        auto config = std::make_shared<Config>();
        config->s3_base_url = "http://127.0.0.1:1/";
        config->webhook_url = std::move(url);
        config->tavlo_key = std::move(key);
        return test::run_here(notify_webhook(std::move(file_id), std::move(printer),
                                             std::move(config), http_, total));
    }

    asio::thread_pool pool_{2};
    std::shared_ptr<HttpClient> http_ = HttpClient::create(pool_.get_executor()).value();
};

TEST_F(WebhookTest, PostsTheCompactBodyWithTheKeyAfterTheContentType) {
    LoopbackServer hook;
    LogCapture capture;
    const Result result = notify(hook.url("/hooks/print"), "key-123");
    ASSERT_TRUE(result) << result.error().text();

    const auto requests = hook.requests();
    ASSERT_EQ(requests.size(), 1u);
    const RecordedRequest& request = requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/hooks/print");
    EXPECT_EQ(request.body, R"({"event":"print.completed","id":"file-7","printerName":"office"})");
    EXPECT_THAT(request.header_names(), ::testing::ElementsAre("Host", "Accept", "Content-Type",
                                                               "X-Tavlo-Key", "Content-Length"));
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("X-Tavlo-Key"), "key-123");
    EXPECT_THAT(capture.records(),
                ::testing::ElementsAre(
                    Record{Level::Info, "kelvaro::ipp",
                           "Notifying webhook: " + hook.url("/hooks/print") + " for file: file-7"},
                    Record{Level::Info, "kelvaro::ipp", "Webhook notified successfully"}));
}

TEST_F(WebhookTest, SendsNoKeyHeaderWithoutAKeyAndAnEmptyOneForAnEmptyKey) {
    LoopbackServer hook;
    ASSERT_TRUE(notify(hook.url("/a"), std::nullopt));
    ASSERT_TRUE(notify(hook.url("/b"), ""));
    const auto requests = hook.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header_count("X-Tavlo-Key"), 0u);
    EXPECT_EQ(requests[1].header_count("X-Tavlo-Key"), 1u);
    EXPECT_EQ(requests[1].header("X-Tavlo-Key"), "");
}

TEST_F(WebhookTest, EscapesTheBodyValues) {
    LoopbackServer hook;
    ASSERT_TRUE(notify(hook.url("/"), std::nullopt, "a\"b\\c\n", "B\xC3\xBCro <2>"));
    const auto requests = hook.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(
        requests[0].body,
        "{\"event\":\"print.completed\",\"id\":\"a\\\"b\\\\c\\n\",\"printerName\":\"B\xC3\xBCro "
        "<2>\"}");
}

TEST_F(WebhookTest, AStatusOutside2xxIsAnErrorWithItsReasonPhrase) {
    struct Case {
        int status;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {200, std::nullopt},
        {204, std::nullopt},
        {299, std::nullopt},
        {302, "Webhook returned status code: 302 Found"},
        {404, "Webhook returned status code: 404 Not Found"},
        {500, "Webhook returned status code: 500 Internal Server Error"},
        {599, "Webhook returned status code: 599 <unknown status code>"},
    };
    for (const Case& c : cases) {
        LoopbackServer hook([&](const RecordedRequest&) {
            ScriptedReply reply;
            reply.status = c.status;
            reply.body = "<html>unread</html>";
            if (c.status == 302) {
                reply.headers = {{"Location", "/elsewhere"}};
            }
            return reply;
        });
        LogCapture capture;
        const Result result = notify(hook.url("/h"), "k");
        if (c.error) {
            ASSERT_FALSE(result) << c.status;
            EXPECT_EQ(result.error().text(), *c.error);
            EXPECT_EQ(capture.count("Webhook notified successfully"), 0u);
        } else {
            EXPECT_TRUE(result) << c.status;
            EXPECT_EQ(capture.count("Webhook notified successfully"), 1u);
        }
        EXPECT_EQ(hook.requests().size(), 1u) << "sent once, never retried";
    }
}

TEST_F(WebhookTest, WithoutAnAddressNothingIsSent) {
    LogCapture capture;
    ASSERT_TRUE(notify(std::nullopt, "k"));
    EXPECT_THAT(capture.records(), ::testing::ElementsAre(Record{
                                       Level::Info, "kelvaro::ipp",
                                       "No webhook URL configured; skipping notification."}));
}

TEST_F(WebhookTest, AnUnreachableOrBrokenAddressGivesTheClientsError) {
    RefusingPort refusing;
    for (const std::string& url : {refusing.url("/h"), std::string(), std::string("not a url")}) {
        LogCapture capture;
        const Result result = notify(url, std::nullopt);
        ASSERT_FALSE(result) << url;
        EXPECT_FALSE(result.error().text().empty());
        EXPECT_FALSE(result.error().text().starts_with("Webhook returned")) << url;
        EXPECT_EQ(capture.count("Notifying webhook: "), 1u);
    }
}

TEST_F(WebhookTest, AHungWebhookMeetsTheLowSpeedAbort) {
    // The transfer library measures speed over a few seconds, so the bytes the request sent would
    // hold off a 1 B/s limit; a high rate makes the abort come after the 1 s.
    HttpLimits limits;
    limits.low_speed_bytes = 1 << 20;
    limits.low_speed_time = std::chrono::seconds(1);
    http_->close();
    http_ = HttpClient::create(pool_.get_executor(), limits).value();
    struct Case {
        ScriptedReply::Hold hold;
        int status;
        bool succeeds;  // a status that arrived decides, as for any answer
    };
    const Case cases[] = {
        {ScriptedReply::Hold::before_reply, 200, false},
        {ScriptedReply::Hold::after_head, 200, true},
        {ScriptedReply::Hold::after_head, 503, false},
    };
    for (const Case& c : cases) {
        LoopbackServer hook([&](const RecordedRequest&) {
            ScriptedReply reply;
            reply.status = c.status;
            reply.body = "{}";
            reply.hold = c.hold;
            return reply;
        });
        const Result result = notify(hook.url("/h"), std::nullopt);
        EXPECT_EQ(result.has_value(), c.succeeds) << c.status;
        if (c.hold == ScriptedReply::Hold::before_reply) {
            ASSERT_FALSE(result);
            EXPECT_THAT(result.error().text(), ::testing::HasSubstr("too slow"));
        }
        EXPECT_TRUE(hook.wait_for_abandoned(1));
    }
}

TEST_F(WebhookTest, AWebhookThatKeepsTheRequestWaitingMeetsTheTotalLimit) {
    // The client's low-speed abort stays at its 60 s: only the total limit can end these.
    struct Case {
        const char* what;
        ScriptedReply::Hold hold;
        std::size_t trickle_bytes;
        bool succeeds;  // a status that arrived decides, as for any answer
    };
    const Case cases[] = {
        {"no answer", ScriptedReply::Hold::before_reply, 0, false},
        {"a body that trickles", ScriptedReply::Hold::none, 1, true},
        {"a body that never comes", ScriptedReply::Hold::after_head, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoopbackServer hook([&](const RecordedRequest&) {
            ScriptedReply reply;
            reply.body = std::string(4096, ' ');
            reply.hold = c.hold;
            reply.trickle_bytes = c.trickle_bytes;
            reply.trickle_every = std::chrono::milliseconds(100);
            return reply;
        });
        const Result result = notify(hook.url("/h"), std::nullopt, "file-7", "office",
                                     std::chrono::milliseconds(300));
        EXPECT_EQ(result.has_value(), c.succeeds);
        if (!c.succeeds) {
            ASSERT_FALSE(result);
            EXPECT_THAT(result.error().text(), ::testing::HasSubstr("timed out"));
        }
        EXPECT_TRUE(hook.wait_for_abandoned(1));
        EXPECT_EQ(hook.requests().size(), 1u) << "sent once, never retried";
    }
}

TEST_F(WebhookTest, TheLoggedAddressKeepsNoSecret) {
    LoopbackServer hook;
    LogCapture capture;
    const std::string url = "http://desk:s3cret@127.0.0.1:" + std::to_string(hook.port()) +
                            "/hooks/print?sig=abcdef#frag";
    ASSERT_TRUE(notify(url, std::nullopt));
    EXPECT_TRUE(
        capture.contains(Level::Info, "kelvaro::ipp",
                         "Notifying webhook: http://127.0.0.1:" + std::to_string(hook.port()) +
                             "/hooks/print for file: file-7"));
    for (const Record& record : capture.records()) {
        EXPECT_EQ(record.message.find("s3cret"), std::string::npos) << record.message;
        EXPECT_EQ(record.message.find("abcdef"), std::string::npos) << record.message;
    }
    const auto requests = hook.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/hooks/print?sig=abcdef");
}

TEST(LoggableUrl, DropsUserPasswordQueryAndFragment) {
    struct Case {
        std::string url;
        std::string shown;
    };
    const Case cases[] = {
        {"https://hooks.example/print", "https://hooks.example/print"},
        {"https://user:pw@hooks.example:8443/p?token=x#y", "https://hooks.example:8443/p"},
        {"https://user@hooks.example/p?", "https://hooks.example/p"},
        {"http://[::1]:9/a%20b", "http://[::1]:9/a%20b"},
        {"", ""},
        {"not a url", "<unparsable address>"},
        {"http://u:pw@host/a b?secret", "<unparsable address>"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(loggable_url(c.url), c.shown) << c.url;
    }
}

TEST(WebhookRequest, LimitsTheConnectAndTheWholeExchange) {
    const HttpRequest request =
        webhook_request("http://h/", "f", "p", std::nullopt, std::chrono::milliseconds(1234));
    EXPECT_EQ(request.connect_timeout, std::chrono::seconds(10));
    EXPECT_EQ(request.total_timeout, std::chrono::milliseconds(1234));
    // The client's low-speed abort applies as to any request.
    EXPECT_EQ(request.low_speed_bytes, 0u);
    // In production a webhook that never answers fails after half a minute.
    EXPECT_EQ(webhook_request("http://h/", "f", "p", std::nullopt).total_timeout,
              std::chrono::seconds(30));
}

}  // namespace
}  // namespace tavlo
