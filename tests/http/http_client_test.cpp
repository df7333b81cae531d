#include "http/http_client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdlib>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <thread>
#include <variant>

#include "fakes/loopback_server.hpp"
#include "support/chunked_source.hpp"
#include "support/run_here.hpp"

namespace tavlo {
namespace {

using test::PieceSource;
using test::run_here;
using testing::LoopbackServer;
using testing::RecordedRequest;
using testing::ScriptedReply;
using Result = std::expected<HttpResponse, HttpError>;
using namespace std::chrono_literals;

ScriptedReply echo_body(const RecordedRequest& req) {
    ScriptedReply reply;
    reply.headers = {{"Content-Type", "application/octet-stream"}};
    reply.body = req.body;
    return reply;
}

asio::awaitable<std::string> fetch_body(HttpClient& client, const LoopbackServer& server, int i) {
    HttpRequest req;
    req.url = server.url("/file/" + std::to_string(i));
    req.headers = {{"X-Index", std::to_string(i)}};
    auto result = co_await client.request(req);
    co_return result ? result->body : "error: " + result.error().message;
}

class HttpClientTest : public ::testing::Test {
  protected:
    ~HttpClientTest() override {
        client_.reset();
        pool_.join();
    }

    Result send(HttpRequest req) { return run_here(client_->request(std::move(req))); }

    HttpResponse send_ok(HttpRequest req) {
        auto result = send(std::move(req));
        if (!result) {
            ADD_FAILURE() << "request failed: " << result.error().message;
            return {};
        }
        return std::move(*result);
    }

    asio::thread_pool pool_{2};
    std::shared_ptr<HttpClient> client_ = HttpClient::create(pool_.get_executor()).value();
};

struct SendCase {
    std::string method;
    std::string body;
    std::vector<HttpHeader> headers;
    std::optional<std::string> content_type;  // what must arrive; nullopt: no Content-Type
};

TEST_F(HttpClientTest, SendsMethodBodyAndHeadersInOrderWithoutAddingAny) {
    const std::vector<SendCase> cases = {
        {"GET", "", {{"X-First", "1"}, {"X-Empty", ""}, {"X-Last", "3"}}, std::nullopt},
        {"POST", "payload", {{"X-Key", "k"}}, std::nullopt},
        {"POST",
         R"({"a":1})",
         {{"Authorization", "Bearer t"}, {"Content-Type", "application/json"}, {"X-Z", "z"}},
         "application/json"},
        {"PUT", "bytes", {{"Content-Type", "text/plain"}}, "text/plain"},
        {"DELETE", "", {}, std::nullopt},
        {"HEAD", "", {{"X-Only", "h"}}, std::nullopt},
    };
    LoopbackServer server;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.body);
        HttpRequest req;
        req.method = c.method;
        req.url = server.url("/path?q=1");
        req.headers = c.headers;
        req.body = c.body;
        EXPECT_EQ(send_ok(req).status, 200);
    }
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        const auto& r = seen[i];
        SCOPED_TRACE(c.method + " " + c.body);
        EXPECT_EQ(r.method, c.method);
        EXPECT_EQ(r.target, "/path?q=1");
        EXPECT_EQ(r.body, c.body);
        std::vector<std::string> ours;
        for (const auto& h : c.headers) {
            ours.push_back(h.name);
        }
        std::vector<std::string> arrived;
        for (const auto& name : r.header_names()) {
            if (std::find(ours.begin(), ours.end(), name) != ours.end()) {
                arrived.push_back(name);
            }
        }
        EXPECT_EQ(arrived, ours);
        for (const auto& h : c.headers) {
            EXPECT_EQ(r.header(h.name), h.value) << h.name;
        }
        EXPECT_EQ(r.header("Content-Type"), c.content_type);
        EXPECT_EQ(r.header_count("Content-Type"), c.content_type ? 1u : 0u);
        EXPECT_EQ(r.header("Expect"), std::nullopt);
    }
    EXPECT_THAT(seen[0].head, ::testing::HasSubstr("\r\nX-Empty:\r\n"));
}

TEST_F(HttpClientTest, BodyBytesWithNulsRoundTrip) {
    LoopbackServer server(echo_body);
    std::string bytes("\0a\0\xff\r\n\0", 7);
    for (int i = 0; i < 100000; ++i) {
        bytes.push_back(static_cast<char>(i % 256));
    }
    HttpRequest req;
    req.method = "POST";
    req.url = server.url();
    req.headers = {{"Content-Type", "application/octet-stream"}};
    req.body = bytes;
    auto response = send_ok(req);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, bytes);
    EXPECT_EQ(response.body_error, std::nullopt);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].body, bytes);
    EXPECT_EQ(server.requests()[0].header("Expect"), std::nullopt);
}

TEST_F(HttpClientTest, SendsBasicCredentialsFromUserinfoOrSeparateFields) {
    LoopbackServer server;
    struct Case {
        std::string url;
        std::optional<std::string> username, password;
        std::string expected;
    };
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    const std::vector<Case> cases = {
        {"http://user:p%40ss%2Fw@" + host + "/", std::nullopt, std::nullopt,
         "Basic dXNlcjpwQHNzL3c="},
        {"http://" + host + "/", "shop clerk", "p@ss/w:rd", "Basic c2hvcCBjbGVyazpwQHNzL3c6cmQ="},
    };
    for (const auto& c : cases) {
        HttpRequest req;
        req.url = c.url;
        req.username = c.username;
        req.password = c.password;
        EXPECT_EQ(send_ok(req).status, 200);
    }
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(seen[i].header("Authorization"), cases[i].expected) << cases[i].url;
        EXPECT_EQ(seen[i].target, "/");
    }
}

TEST_F(HttpClientTest, ConnectLimitEndsAnUnansweredConnect) {
    testing::UnansweredPort port;
    HttpRequest req;
    req.url = port.url();
    req.connect_timeout = 300ms;
    auto result = send(req);
    ASSERT_FALSE(result.has_value());
    EXPECT_FALSE(result.error().cancelled);
    EXPECT_FALSE(result.error().message.empty());
}

TEST_F(HttpClientTest, CancellationThroughOrDropsTheTransferWhileTheServerHolds) {
    using namespace asio::experimental::awaitable_operators;
    LoopbackServer server([](const RecordedRequest&) {
        ScriptedReply reply;
        reply.hold = ScriptedReply::Hold::before_reply;
        return reply;
    });
    // The other side of the race ends once the server holds the request, so the transfer is
    // dropped mid-answer however slowly the machine connects.
    auto held = [&]() -> asio::awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor);
        while (server.requests().empty()) {
            timer.expires_after(5ms);
            co_await timer.async_wait(asio::use_awaitable);
        }
    };
    auto race = [&]() -> asio::awaitable<std::size_t> {
        HttpRequest req;
        req.url = server.url();
        auto winner = co_await (client_->request(req) || held());
        co_return winner.index();
    };
    EXPECT_EQ(run_here(race()), 1u);
    // The connection goes away while the answer is still held: the transfer was removed.
    EXPECT_TRUE(server.wait_for_abandoned(1));
    server.release_held();
}

TEST_F(HttpClientTest, CancelledRequestCompletesAsCancelled) {
    LoopbackServer server([](const RecordedRequest&) {
        ScriptedReply reply;
        reply.body = "never sent";
        reply.hold = ScriptedReply::Hold::after_head;
        return reply;
    });
    asio::io_context ctx;
    auto guard = asio::make_work_guard(ctx);
    asio::cancellation_signal signal;
    std::promise<Result> result;
    HttpRequest req;
    req.url = server.url();
    asio::co_spawn(ctx, client_->request(req),
                   asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr e, Result r) {
                       if (e) {
                           result.set_exception(e);
                       } else {
                           result.set_value(std::move(r));
                       }
                       guard.reset();
                   }));
    std::thread runner([&] { ctx.run(); });
    ASSERT_TRUE(server.wait_for_requests(1));
    asio::post(ctx, [&] { signal.emit(asio::cancellation_type::terminal); });
    auto r = result.get_future().get();
    runner.join();
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().cancelled);
    EXPECT_TRUE(server.wait_for_abandoned(1));
}

TEST_F(HttpClientTest, DecodesTextByTheCharsetOfContentType) {
    LoopbackServer server([](const RecordedRequest&) {
        ScriptedReply reply;
        reply.headers = {{"Content-Type", "text/plain; charset=ISO-8859-1"}};
        reply.body = "caf\xE9 \xC0 la cr\xE8me";
        return reply;
    });
    HttpRequest req;
    req.url = server.url();
    auto response = send_ok(req);
    EXPECT_EQ(response.body, "caf\xE9 \xC0 la cr\xE8me");
    EXPECT_EQ(response.text(), "caf\u00e9 \u00c0 la cr\u00e8me");
}

TEST_F(HttpClientTest, RefusesControlCharactersInHeadersBeforeSendingAnything) {
    LoopbackServer server;
    const std::vector<HttpHeader> bad = {
        {"X-Value", "a\r\nInjected: 1"},
        {"X-Value", "a\nb"},
        {"X-Value", std::string("a\0b", 3)},
        {"X-Value", "bell\x07"},
        {"X-Value", "del\x7f"},
        {"X-Bad\r\nName", "v"},
        {"X-Colon:", "v"},
        {"X Space", "v"},
        {"", "v"},
    };
    for (const auto& h : bad) {
        HttpRequest req;
        req.url = server.url();
        req.headers = {{"X-Fine", "ok"}, h};
        auto result = send(req);
        ASSERT_FALSE(result.has_value()) << h.name;
        EXPECT_FALSE(result.error().cancelled);
    }
    HttpRequest bad_method;
    bad_method.method = "GET / HTTP/1.1\r\nX-Injected: 1\r\n";
    bad_method.url = server.url();
    EXPECT_FALSE(send(bad_method).has_value());
    EXPECT_EQ(server.connections_accepted(), 0u);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpClientTest, TabInHeaderValueIsSent) {
    LoopbackServer server;
    HttpRequest req;
    req.url = server.url();
    req.headers = {{"X-Tabbed", "a\tb"}};
    EXPECT_EQ(send_ok(req).status, 200);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].header("X-Tabbed"), "a\tb");
}

TEST_F(HttpClientTest, TruncatedBodyKeepsStatusAndHeadersAndReportsBodyError) {
    LoopbackServer server([](const RecordedRequest&) {
        ScriptedReply reply;
        reply.raw = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nX-Id: 7\r\n\r\nabc";
        return reply;
    });
    HttpRequest req;
    req.url = server.url();
    auto response = send_ok(req);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.header("x-id"), "7");
    EXPECT_EQ(response.body, "abc");
    ASSERT_TRUE(response.body_error.has_value());
    EXPECT_FALSE(response.body_error->empty());
    // Cut by the peer, not by a time limit: still an answer.
    EXPECT_FALSE(response.timed_out);
    EXPECT_TRUE(timed_out_as_no_answer(response).has_value());
}

TEST_F(HttpClientTest, SpeedAndTotalLimitsEndAPeerThatHangsBeforeOrAfterTheHeaders) {
    struct Case {
        const char* name;
        ScriptedReply::Hold hold;
        bool low_speed;  // else the request's total limit
    };
    const Case cases[] = {
        {"no answer, low speed", ScriptedReply::Hold::before_reply, true},
        {"no answer, total", ScriptedReply::Hold::before_reply, false},
        {"headers only, low speed", ScriptedReply::Hold::after_head, true},
        {"headers only, total", ScriptedReply::Hold::after_head, false},
    };
    HttpLimits slow;
    slow.low_speed_time = 1s;
    auto slow_client = HttpClient::create(pool_.get_executor(), slow).value();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server([&](const RecordedRequest&) {
            ScriptedReply reply;
            reply.status = 201;
            reply.body = "0123456789";
            reply.hold = c.hold;
            return reply;
        });
        HttpRequest req;
        req.url = server.url();
        if (!c.low_speed) {
            req.total_timeout = 300ms;
        }
        const Result result = run_here((c.low_speed ? slow_client : client_)->request(req));
        if (c.hold == ScriptedReply::Hold::before_reply) {
            ASSERT_FALSE(result.has_value());
            EXPECT_FALSE(result.error().cancelled);
            EXPECT_FALSE(result.error().message.empty());
        } else {
            ASSERT_TRUE(result.has_value()) << result.error().message;
            EXPECT_EQ(result->status, 201);
            ASSERT_TRUE(result->body_error.has_value());
            EXPECT_TRUE(result->timed_out);
            // A caller that needs the body sees no answer, with the body error's text.
            const Result whole = timed_out_as_no_answer(result);
            ASSERT_FALSE(whole.has_value());
            EXPECT_EQ(whole.error().message, *result->body_error);
        }
        EXPECT_TRUE(server.wait_for_abandoned(1));
    }
    slow_client->close();
}

TEST(HttpLimitsTest, ProductionLimitsEndEveryWaitOnAPeer) {
    const HttpLimits limits;
    EXPECT_EQ(limits.low_speed_bytes, 1u);
    EXPECT_EQ(limits.low_speed_time, 60s);
}

TEST_F(HttpClientTest, ErrorStatusesAndRedirectsAreResponses) {
    LoopbackServer server([](const RecordedRequest& req) {
        ScriptedReply reply;
        if (req.target == "/missing") {
            reply.status = 404;
            reply.body = "no such file";
        } else {
            reply.status = 302;
            reply.headers = {{"Location", "/missing"}};
        }
        return reply;
    });
    HttpRequest missing;
    missing.url = server.url("/missing");
    auto response = send_ok(missing);
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.body, "no such file");

    HttpRequest moved;
    moved.url = server.url("/moved");
    response = send_ok(moved);
    EXPECT_EQ(response.status, 302);
    EXPECT_EQ(response.header("location"), "/missing");
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(HttpClientTest, KeepsResponseHeadersInOrderWithRepeats) {
    LoopbackServer server([](const RecordedRequest&) {
        ScriptedReply reply;
        reply.headers = {{"X-A", "1"}, {"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}, {"X-E", ""}};
        return reply;
    });
    HttpRequest req;
    req.url = server.url();
    auto response = send_ok(req);
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& h : response.headers) {
        if (h.name.starts_with("X-") || h.name == "Set-Cookie") {
            got.emplace_back(h.name, h.value);
        }
    }
    using P = std::pair<std::string, std::string>;
    EXPECT_EQ(got, (std::vector<P>{
                       {"X-A", "1"}, {"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}, {"X-E", ""}}));
    EXPECT_EQ(response.header("set-cookie"), "a=1");
    EXPECT_EQ(response.header("x-missing"), std::nullopt);
}

TEST_F(HttpClientTest, ErrorTextsNeverHoldThePassword) {
    testing::RefusingPort port;
    const std::string host = "127.0.0.1:" + std::to_string(port.port());
    HttpRequest in_url;
    in_url.url = "http://clerk:sekrit-w0rd@" + host + "/";
    HttpRequest separate;
    separate.url = "http://" + host + "/";
    separate.username = "clerk";
    separate.password = "sekrit-w0rd";
    HttpRequest bad_url;
    bad_url.url = "http://clerk:sekrit-w0rd@[::1/";
    for (const auto& req : {in_url, separate, bad_url}) {
        auto result = send(req);
        ASSERT_FALSE(result.has_value());
        EXPECT_FALSE(result.error().message.empty());
        EXPECT_THAT(result.error().message, ::testing::Not(::testing::HasSubstr("sekrit")));
    }
}

TEST_F(HttpClientTest, RefusesSchemesOtherThanHttpAndHttps) {
    LoopbackServer server;
    const std::string port = std::to_string(server.port());
    for (const std::string& url :
         {std::string("file:///etc/hostname"), "ftp://127.0.0.1:" + port + "/",
          "gopher://127.0.0.1:" + port + "/", "dict://127.0.0.1:" + port}) {
        HttpRequest req;
        req.url = url;
        auto result = send(req);
        ASSERT_FALSE(result.has_value()) << url;
        EXPECT_FALSE(result.error().cancelled);
    }
    EXPECT_EQ(server.connections_accepted(), 0u);
}

TEST_F(HttpClientTest, ReusesConnectionsUnlessAFreshOneIsAsked) {
    for (bool fresh : {false, true}) {
        LoopbackServer server;
        for (int i = 0; i < 3; ++i) {
            HttpRequest req;
            req.url = server.url();
            req.fresh_connection = fresh;
            EXPECT_EQ(send_ok(req).status, 200);
        }
        EXPECT_EQ(server.connections_accepted(), fresh ? 3u : 1u) << fresh;
    }
}

TEST_F(HttpClientTest, LoopbackBypassesProxiesFromTheEnvironment) {
    LoopbackServer server;
    testing::RefusingPort proxy;
    ::setenv("http_proxy", proxy.url().c_str(), 1);
    HttpRequest req;
    req.url = server.url();
    auto result = send(req);
    ::unsetenv("http_proxy");
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(HttpClientTest, ResumesOnTheCallersExecutor) {
    LoopbackServer server;
    asio::thread_pool callers(2);
    auto strand = asio::make_strand(callers.get_executor());
    auto on_strand = [&]() -> asio::awaitable<bool> {
        HttpRequest req;
        req.url = server.url();
        auto result = co_await client_->request(req);
        co_return result.has_value() && strand.running_in_this_thread();
    };
    EXPECT_TRUE(asio::co_spawn(strand, on_strand(), asio::use_future).get());

    asio::io_context ctx;
    const auto main_thread = std::this_thread::get_id();
    auto on_ctx = [&]() -> asio::awaitable<bool> {
        HttpRequest req;
        req.url = server.url();
        auto result = co_await client_->request(req);
        co_return result.has_value() && std::this_thread::get_id() == main_thread;
    };
    EXPECT_TRUE(run_here(on_ctx()));
    callers.join();
}

TEST_F(HttpClientTest, ServesManyConcurrentRequestsFromPoolThreads) {
    LoopbackServer server([](const RecordedRequest& req) {
        ScriptedReply reply;
        reply.body = req.target + "|" + req.header("X-Index").value_or("");
        return reply;
    });
    constexpr int count = 64;
    asio::thread_pool callers(4);
    std::vector<std::future<std::string>> results;
    for (int i = 0; i < count; ++i) {
        results.push_back(
            asio::co_spawn(callers, fetch_body(*client_, server, i), asio::use_future));
    }
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(results[i].get(), "/file/" + std::to_string(i) + "|" + std::to_string(i));
    }
    EXPECT_EQ(server.requests().size(), static_cast<std::size_t>(count));
    callers.join();
}

// Destroying the client, or closing it while a task still holds it alive, ends what it holds.
TEST_F(HttpClientTest, DestroyOrCloseFailsPendingRequests) {
    for (bool close : {false, true}) {
        SCOPED_TRACE(close ? "close" : "destroy");
        LoopbackServer server([](const RecordedRequest&) {
            ScriptedReply reply;
            reply.hold = ScriptedReply::Hold::before_reply;
            return reply;
        });
        auto client = HttpClient::create(pool_.get_executor()).value();
        asio::thread_pool callers(1);
        HttpRequest req;
        req.url = server.url();
        auto pending = asio::co_spawn(callers, client->request(req), asio::use_future);
        ASSERT_TRUE(server.wait_for_requests(1));
        if (close) {
            client->close();
        } else {
            client.reset();
        }
        auto result = pending.get();
        ASSERT_FALSE(result.has_value());
        EXPECT_FALSE(result.error().cancelled);
        EXPECT_TRUE(server.wait_for_abandoned(1));
        server.release_held();
        if (close) {
            // A closed client refuses later requests without sending them.
            EXPECT_FALSE(run_here(client->request(req)).has_value());
            EXPECT_EQ(server.requests().size(), 1u);
        }
        callers.join();
    }
}

// Collects what it is given, and refuses once it holds `limit` bytes.
class LimitedSink final : public BodySink {
  public:
    explicit LimitedSink(std::size_t limit) : limit_(limit) {}
    std::expected<void, std::string> write(std::string_view piece) override {
        if (bytes.size() + piece.size() > limit_) {
            return std::unexpected(std::string("the sink is full"));
        }
        bytes.append(piece);
        return {};
    }
    std::string bytes;

  private:
    std::size_t limit_;
};

// The body goes as its bytes, then the part read as it goes, in pieces of any size, with the
// length of both announced.
TEST_F(HttpClientTest, ABodyPartReadAsItGoesFollowsTheBodyBytes) {
    LoopbackServer server(echo_body);
    std::string rest(300 * 1024 + 7, '\0');
    for (std::size_t i = 0; i < rest.size(); ++i) {
        rest[i] = static_cast<char>(i * 31 % 251);
    }
    struct Case {
        std::string body;
        std::string rest;
        std::size_t piece;
    };
    const Case cases[] = {
        {"head:", rest, 1000}, {"", rest, 65536},    {"only a head", "", 10},
        {"", "", 10},          {"head:", "tail", 1},
    };
    for (const Case& c : cases) {
        HttpRequest req;
        req.method = "POST";
        req.url = server.url("/upload");
        req.body = c.body;
        req.body_rest = std::make_shared<PieceSource>(c.rest, c.piece);
        auto response = send_ok(req);
        EXPECT_EQ(response.body, c.body + c.rest) << c.body.size() << " + " << c.rest.size();
        EXPECT_EQ(server.requests().back().header("Content-Length"),
                  std::to_string(c.body.size() + c.rest.size()));
    }

    // A part that cannot be read ends the request with its reason.
    HttpRequest broken;
    broken.method = "POST";
    broken.url = server.url("/upload");
    broken.body = "head:";
    broken.body_rest = std::make_shared<PieceSource>(rest, 4096, 100 * 1024);
    auto failed = send(broken);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "the source broke");
}

// A response sink takes the body in place of the response; one that refuses ends the transfer
// with its text as the body error, the status and headers kept.
TEST_F(HttpClientTest, AResponseSinkTakesTheBodyAndItsRefusalIsTheBodyError) {
    const std::string body(200 * 1024, 'b');
    LoopbackServer server([&](const RecordedRequest&) {
        ScriptedReply reply;
        reply.headers = {{"X-Id", "7"}};
        reply.body = body;
        return reply;
    });
    for (std::size_t limit : {body.size(), body.size() - 1}) {
        auto sink = std::make_shared<LimitedSink>(limit);
        HttpRequest req;
        req.url = server.url("/f");
        req.response_sink = sink;
        auto response = send_ok(req);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.header("x-id"), "7");
        EXPECT_TRUE(response.body.empty());
        if (limit == body.size()) {
            EXPECT_FALSE(response.body_error) << *response.body_error;
            EXPECT_EQ(sink->bytes, body);
        } else {
            EXPECT_EQ(response.body_error, "the sink is full");
            EXPECT_LT(sink->bytes.size(), body.size());
        }
    }
}

TEST(HttpRequestTest, JsonBodySetsContentTypeOnlyWhenMissing) {
    HttpRequest plain;
    set_json_body(plain, nlohmann::json{{"orderId", "a\"b"}});
    EXPECT_EQ(plain.body, R"({"orderId":"a\"b"})");
    ASSERT_EQ(plain.headers.size(), 1u);
    EXPECT_EQ(plain.headers[0].name, "Content-Type");
    EXPECT_EQ(plain.headers[0].value, "application/json");

    HttpRequest typed;
    typed.headers = {{"content-type", "application/vnd.x+json"}};
    set_json_body(typed, nlohmann::json::array());
    EXPECT_EQ(typed.body, "[]");
    ASSERT_EQ(typed.headers.size(), 1u);
    EXPECT_EQ(typed.headers[0].value, "application/vnd.x+json");
}

}  // namespace
}  // namespace tavlo
