/*
 * Exercises the order client's requests (fetch_orders, fetch_stats, collect_order and
 * mark_order_collected) against a FakeOrderService that listens on a real port, along with a hung
 * loopback server and a refusing port for the no-answer cases. The fixture builds an application
 * state whose order-service origin is the fake's base URL, and takes an OrderClient from it. Each
 * test runs one request to completion with run_here, or several side by side with run_all. It then
 * checks the returned value or error text, along with the requests the fake recorded: method,
 * target, headers and body.
 */
#include "orders/order_service.hpp"

#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "core/app_state.hpp"
#include "core/config.hpp"
#include "fakes/fake_order_service.hpp"
#include "fakes/loopback_server.hpp"
#include "support/run_here.hpp"

namespace tavlo {
namespace {

using test::run_here;
using ::testing::ElementsAre;
using testing::FakeOrderService;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::OrderEndpoint;
using testing::OrderReply;
using testing::RefusingPort;
using ::testing::StartsWith;

// Stands in for the page's list: remembers every list it was given.
struct FakeCell {
    // Held through a shared_ptr so that the copy taken by value into each coroutine still appends
    // to the one vector the test inspects afterwards.
    std::shared_ptr<std::vector<std::vector<ApiOrder>>> writes =
        std::make_shared<std::vector<std::vector<ApiOrder>>>();
};

// Mark Collected as the page runs it: a returned list replaces the shown one.
asio::awaitable<void> mark_collected_into(std::string order_id, OrderClient client, FakeCell cell) {
    // Only a list that mark_order_collected returns is written. A failed collect or a failed
    // refetch writes nothing, so the shown list stays as it was.
    if (auto orders = co_await mark_order_collected(std::move(order_id), std::move(client))) {
        cell.writes->push_back(std::move(*orders));
    }
}

// Keeps the order of the list, so ElementsAre checks both which orders survived the filter and
// their sequence.
std::vector<std::string> ids_of(const std::vector<ApiOrder>& orders) {
    std::vector<std::string> ids;
    for (const ApiOrder& o : orders) {
        ids.push_back(o.id);
    }
    return ids;
}

// Fixture JSON is written by hand and assumed valid; value() takes the parsed document straight
// out of the result.
json::Value parsed(std::string_view text) {
    return json::parse(text).value();
}

// Each test gets a fresh fake service, HTTP client and two-thread pool, so request counts start at
// zero.
class OrderServiceTest : public ::testing::Test {
  protected:
    // Tear-down order: the fake service stops first, then this fixture's reference to the HTTP
    // client is dropped, and only then does join wait for the pool's threads.
    ~OrderServiceTest() override {
        service_.stop();
        client_.reset();
        pool_.join();
    }

    // Only the order-service origin is set, to the fake; the other origins are empty. The key
    // defaults to "key-1", and nullopt leaves it unset in the configuration.
    std::shared_ptr<const AppState> state(std::optional<std::string> key = "key-1") {
        const Origins origins{.cups = "", .queue_api = "", .order_service = base()};
        Config config = fallback_config(origins);
        config.tavlo_key = std::move(key);
        return make_app_state(std::make_shared<const Config>(std::move(config)), origins, client_,
                              pool_.get_executor());
    }
    // The order client of such a state.
    OrderClient service_client(std::optional<std::string> key = "key-1") {
        // Builds a new state on each call, so tests can make clients with different keys from the
        // same fixture.
        return order_client(*state(std::move(key)));
    }

    // Runs the tasks side by side to their ends.
    static void run_all(std::vector<asio::awaitable<void>> tasks) {
        // A private io_context run on the calling thread: the tasks interleave only at their
        // co_await points, and ctx.run() returns once all have finished.
        asio::io_context ctx;
        for (auto& task : tasks) {
            // Rethrowing in the completion handler lets an exception inside a task escape
            // ctx.run() and fail the test, rather than being lost.
            asio::co_spawn(ctx, std::move(task), [](std::exception_ptr e) {
                if (e) {
                    std::rethrow_exception(e);
                }
            });
        }
        ctx.run();
    }

    std::string base() const { return service_.base_url(); }

    // Declared before client_ because client_'s initializer takes this pool's executor.
    asio::thread_pool pool_{2};
    // value() means the fixture cannot be built at all if the HTTP client fails to be created.
    std::shared_ptr<HttpClient> client_ = HttpClient::create(pool_.get_executor()).value();
    FakeOrderService service_;
};

// Each request of the desk waits at most 30 s for the service, on the state's client and origin.
TEST_F(OrderServiceTest, TheStatesClientHasItsHttpClientOriginKeyAndThirtySeconds) {
    const OrderClient client = service_client("k-9");
    EXPECT_EQ(client.http, client_);
    EXPECT_EQ(client.origin, base());
    EXPECT_EQ(client.key, "k-9");
    EXPECT_EQ(client.total, std::chrono::seconds(30));
    EXPECT_EQ(service_client(std::nullopt).key, std::nullopt);
}

// An empty key is still a set key: it must go out as a header with an empty value, while only an
// absent key sends no header.
TEST_F(OrderServiceTest, SendsTheServiceKeyWheneverItIsSetAlsoEmpty) {
    service_.set_orders(parsed(R"([{"id": "a", "status": 1}])"));
    for (std::optional<std::string> key :
         {std::optional<std::string>(), std::optional<std::string>(""),
          std::optional<std::string>("k-123")}) {
        SCOPED_TRACE(key ? "\"" + *key + "\"" : "absent");
        // The fake keeps every request across iterations, so only those after this count belong to
        // the current key.
        const std::size_t before = service_.request_count();
        auto s = service_client(key);
        EXPECT_TRUE(run_here(fetch_orders(s)));
        EXPECT_TRUE(run_here(fetch_stats("current", s)));
        EXPECT_TRUE(run_here(collect_order("a", s)));
        auto requests = service_.requests();
        ASSERT_EQ(requests.size(), before + 3);
        for (std::size_t i = before; i < requests.size(); ++i) {
            const auto& req = requests[i];
            SCOPED_TRACE(req.target);
            EXPECT_EQ(req.header_count("x-tavlo-key"), key ? 1u : 0u);
            EXPECT_EQ(req.header("x-tavlo-key"), key);
            // Checks the raw head text as well, so an empty-valued header still shows up as
            // "x-tavlo-key:".
            EXPECT_EQ(req.head.find("x-tavlo-key:") != std::string::npos, key.has_value());
        }
    }
}

// An absent month, an empty one and exactly "all" all ask for the whole history with no query. The
// match is case-sensitive, so "All" is sent as a month.
TEST_F(OrderServiceTest, AsksForStatisticsOfThePeriod) {
    struct Case {
        std::optional<std::string> month;
        std::string target;  // as on the request line
    };
    const Case cases[] = {
        {std::nullopt, "/client/stats"},
        {"", "/client/stats"},
        {"all", "/client/stats"},
        {"All", "/client/stats?month=All"},
        {"current", "/client/stats?month=current"},
        {"2025-03", "/client/stats?month=2025-03"},
        // The key stays one query value: nothing in it adds a parameter or a fragment.
        {"2025 03&x=1#f/", "/client/stats?month=2025%2003%26x%3D1%23f%2F"},
        {"M\xC3\xA4rz", "/client/stats?month=M%C3%A4rz"},
    };
    auto s = service_client();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        // The fake's stats are keyed by the month it received: "" for the bare path, otherwise the
        // raw value. Echoing that key in the reply shows which entry answered.
        const std::string key = c.target == "/client/stats" ? "" : c.month.value();
        service_.set_stats(key, json::Value{{"asked", key}});
        const std::size_t before = service_.request_count();
        auto document = run_here(fetch_stats(c.month, s));
        ASSERT_TRUE(document) << document.error();
        EXPECT_EQ(json::to_text(*document), json::to_text(json::Value{{"asked", key}}));
        auto requests = service_.requests();
        ASSERT_EQ(requests.size(), before + 1);
        EXPECT_EQ(requests.back().method, "GET");
        EXPECT_EQ(requests.back().target, c.target);
    }
}

// An order is kept when its status is 1 or 3, or when paid is true. a (status 1), b (paid), e
// (status 3) and g (paid with status -1) are kept. c (status 2, unpaid), d (no fields) and f
// (nulls) are dropped.
TEST_F(OrderServiceTest, KeepsOrdersWithStatusOneOrThreeOrPaidInTheirOrder) {
    service_.set_orders(parsed(R"([
        {"id": "a", "status": 1, "paid": false},
        {"id": "b", "status": 2, "paid": true},
        {"id": "c", "status": 2, "paid": false},
        {"id": "d"},
        {"id": "e", "status": 3},
        {"id": "f", "status": null, "paid": null},
        {"id": "g", "status": -1, "paid": true}])"));
    auto orders = run_here(fetch_orders(service_client()));
    ASSERT_TRUE(orders) << orders.error();
    EXPECT_THAT(ids_of(*orders), ElementsAre("a", "b", "e", "g"));
    auto requests = service_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/client/orders");
    EXPECT_EQ(requests[0].body, "");
}

// prefix is set where the parser's detail varies, as for empty or cut-short bodies. Only the start
// is compared then, and some detail must follow it.
struct FailureCase {
    const char* name;
    OrderReply reply;
    std::string error;  // the whole text, or its start when `prefix`
    bool prefix = false;
};

// An error status fails the fetch even when the body holds a valid list. A 200 fails when the body
// is not a JSON array.
TEST_F(OrderServiceTest, OrdersFailOnErrorStatusesAndUnreadableBodies) {
    const FailureCase cases[] = {
        {"500 with an empty list", OrderReply::json(500, "[]"),
         "Failed to fetch orders: HTTP status 500 Internal Server Error"},
        {"401 with orders", OrderReply::json(401, R"([{"id": "x", "status": 1}])"),
         "Failed to fetch orders: HTTP status 401 Unauthorized"},
        {"599", OrderReply::json(599, "[]"),
         "Failed to fetch orders: HTTP status 599 <unknown status code>"},
        {"html page", OrderReply::html(200, "<html>busy</html>"),
         "Failed to parse orders: expected value at line 1 column 1"},
        {"empty body", OrderReply::empty(200), "Failed to parse orders: ", true},
        {"object", OrderReply::json(200, R"({"id": "a"})"),
         "Failed to parse orders: invalid type: map, expected a sequence at line 1 column 1"},
        {"cut short", OrderReply::truncated(R"([{"id": "a", "status": 1}])", 10),
         "Failed to parse orders: ", true},
    };
    auto s = service_client();
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case queues its own reply before the one request that should receive it.
        service_.push_reply(OrderEndpoint::Orders, c.reply);
        auto orders = run_here(fetch_orders(s));
        ASSERT_FALSE(orders);
        if (c.prefix) {
            EXPECT_THAT(orders.error(), StartsWith(c.error));
            // Strictly longer: the fixed prefix alone, with no reason after it, would not pass.
            EXPECT_GT(orders.error().size(), c.error.size());
        } else {
            EXPECT_EQ(orders.error(), c.error);
        }
    }
}

// Any JSON value counts as statistics, including a bare number, null, a string, and an array with
// white space around it.
TEST_F(OrderServiceTest, StatisticsAreAnyJsonValueOfASuccessfulAnswer) {
    auto s = service_client();
    for (const char* body : {R"({"color single sided": {"pages": 4}, "x": [1, 2.5]})", "42", "null",
                             R"("text")", " [] \n"}) {
        SCOPED_TRACE(body);
        service_.push_reply(OrderEndpoint::Stats, OrderReply::json(200, body));
        auto document = run_here(fetch_stats("current", s));
        ASSERT_TRUE(document) << document.error();
        EXPECT_EQ(*document, parsed(body));
    }
}

// A 401 whose body is an object must still fail, rather than be shown as statistics.
TEST_F(OrderServiceTest, StatisticsFailOnErrorStatusesAndUnreadableBodies) {
    const FailureCase cases[] = {
        // An empty object would otherwise show zero pages for every category.
        {"401 with an object", OrderReply::json(401, "{}"),
         "Failed to fetch stats: HTTP status 401 Unauthorized"},
        {"503", OrderReply::json(503, R"({"b/w single sided": {"pages": 1}})"),
         "Failed to fetch stats: HTTP status 503 Service Unavailable"},
        {"html page", OrderReply::html(200, "<html/>"),
         "Failed to parse stats: expected value at line 1 column 1"},
        {"two values", OrderReply::json(200, "{} {}"),
         "Failed to parse stats: trailing characters at line 1 column 4"},
        {"empty body", OrderReply::empty(200), "Failed to parse stats: ", true},
        {"cut short", OrderReply::truncated(R"({"all": {"pages": 12}})", 5),
         "Failed to parse stats: ", true},
    };
    auto s = service_client();
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        service_.push_reply(OrderEndpoint::Stats, c.reply);
        auto document = run_here(fetch_stats("all", s));
        ASSERT_FALSE(document);
        if (c.prefix) {
            EXPECT_THAT(document.error(), StartsWith(c.error));
            EXPECT_GT(document.error().size(), c.error.size());
        } else {
            EXPECT_EQ(document.error(), c.error);
        }
    }
}

// The fake accepts only "right"; an absent, empty or wrong key must each give the 401 failure,
// never an empty document.
TEST_F(OrderServiceTest, ARefusedKeyIsAFailureNotEmptyStatistics) {
    service_.require_key("right");
    service_.set_stats("current", json::Value{{"b/w single sided", {{"pages", 3}}}});
    for (std::optional<std::string> key :
         {std::optional<std::string>(), std::optional<std::string>(""),
          std::optional<std::string>("wrong")}) {
        auto document = run_here(fetch_stats("current", service_client(key)));
        ASSERT_FALSE(document);
        EXPECT_EQ(document.error(), "Failed to fetch stats: HTTP status 401 Unauthorized");
    }
    auto document = run_here(fetch_stats("current", service_client("right")));
    ASSERT_TRUE(document) << document.error();
    EXPECT_EQ((*document)["b/w single sided"]["pages"], 3);
}

// The id holds quotes, a backslash and UTF-8. The body escapes the quotes as \" and the backslash
// as \\, keeps the UTF-8 bytes raw, and has no spaces.
TEST_F(OrderServiceTest, CollectPostsTheOrderIdAsCompactJson) {
    service_.push_reply(OrderEndpoint::Collect, OrderReply::empty(204));
    auto done = run_here(collect_order("ord \"7\"\\\xC3\xA4", service_client()));
    ASSERT_TRUE(done) << done.error();
    auto requests = service_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/client/collect");
    EXPECT_EQ(requests[0].body, "{\"orderId\":\"ord \\\"7\\\"\\\\\xC3\xA4\"}");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
}

// Boundaries: 299 still succeeds and 300 already fails. 599 has no reason phrase, so the text
// reads "<unknown status code>".
TEST_F(OrderServiceTest, CollectCountsOnlyStatusesFrom200To299) {
    struct Case {
        int status;
        std::string error;  // empty: success
    };
    const Case cases[] = {
        {200, ""},
        {204, ""},
        {299, ""},
        {300, "Failed with status: 300 Multiple Choices"},
        {404, "Failed with status: 404 Not Found"},
        {422, "Failed with status: 422 Unprocessable Content"},
        {500, "Failed with status: 500 Internal Server Error"},
        {599, "Failed with status: 599 <unknown status code>"},
    };
    auto s = service_client();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // The body of the answer is not read: not even an HTML page spoils a success.
        service_.push_reply(OrderEndpoint::Collect, c.status == 204
                                                        ? OrderReply::empty(204)
                                                        : OrderReply::html(c.status, "<html/>"));
        auto done = run_here(collect_order("a", s));
        if (c.error.empty()) {
            EXPECT_TRUE(done) << done.error();
        } else {
            ASSERT_FALSE(done);
            EXPECT_EQ(done.error(), c.error);
        }
    }
}

// All three requests of `client` end with their no-answer text, filled with one that holds
// `detail`; a collect whose status came is decided by it instead.
void expect_no_answer(const OrderClient& client, const std::string& detail,
                      bool collect_answered = false) {
    // The detail must be present in all three error texts, and each keeps its own request-specific
    // prefix.
    auto orders = run_here(fetch_orders(client));
    ASSERT_FALSE(orders);
    EXPECT_THAT(orders.error(), StartsWith("Failed to fetch orders: "));
    EXPECT_THAT(orders.error(), HasSubstr(detail));
    auto stats = run_here(fetch_stats("current", client));
    ASSERT_FALSE(stats);
    EXPECT_THAT(stats.error(), StartsWith("Failed to fetch stats: "));
    EXPECT_THAT(stats.error(), HasSubstr(detail));
    auto done = run_here(collect_order("a", client));
    // With a headers-only answer, the collect already has its status, so it succeeds while both
    // fetches time out.
    if (collect_answered) {
        EXPECT_TRUE(done) << done.error();
        return;
    }
    ASSERT_FALSE(done);
    EXPECT_THAT(done.error(), StartsWith("Failed to mark collected: "));
    EXPECT_THAT(done.error(), HasSubstr(detail));
}

// Nothing listens on the refusing port. The detail is empty, so only each request's no-answer
// prefix is checked.
TEST_F(OrderServiceTest, NoAnswerGivesTheFetchAndCollectErrors) {
    RefusingPort refusing;
    OrderClient client = service_client();
    client.origin = refusing.url("");
    expect_no_answer(client, "");
}

// before_reply never sends a status; after_head sends the headers and withholds the body. Both end
// at the client's total limit as "timed out".
TEST_F(OrderServiceTest, AServiceThatStopsAnsweringEndsAtTheLimitAsNoAnswer) {
    struct Case {
        const char* name;
        testing::ScriptedReply::Hold hold;
        // A collect needs no body: once its status came it is decided.
        bool collect_succeeds;
    };
    const Case cases[] = {
        {"no answer", testing::ScriptedReply::Hold::before_reply, false},
        {"headers only", testing::ScriptedReply::Hold::after_head, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::LoopbackServer hung([&](const testing::RecordedRequest&) {
            testing::ScriptedReply reply;
            reply.headers = {{"Content-Type", "application/json"}};
            reply.body = "[]";
            reply.hold = c.hold;
            return reply;
        });
        OrderClient client = service_client();
        client.origin = hung.url("");
        // 300 ms instead of the state's 30 s keeps each case short while still reaching the limit.
        client.total = std::chrono::milliseconds(300);
        expect_no_answer(client, "timed out", c.collect_succeeds);
        // The hung server must see three requests given up, including the collect that succeeded
        // on its headers alone.
        EXPECT_TRUE(hung.wait_for_abandoned(3));
    }
}

// A key holding CR LF cannot be a header value. Each request fails before anything is sent, and no
// error text repeats the injected line.
TEST_F(OrderServiceTest, KeyThatIsNoHeaderValueSendsNothing) {
    auto s = service_client("key\r\nX-Injected: 1");
    auto orders = run_here(fetch_orders(s));
    auto stats = run_here(fetch_stats("current", s));
    auto done = run_here(collect_order("a", s));
    ASSERT_FALSE(orders);
    ASSERT_FALSE(stats);
    ASSERT_FALSE(done);
    EXPECT_THAT(orders.error(), StartsWith("Failed to fetch orders: "));
    EXPECT_THAT(stats.error(), StartsWith("Failed to fetch stats: "));
    EXPECT_THAT(done.error(), StartsWith("Failed to mark collected: "));
    for (const std::string& e : {orders.error(), stats.error(), done.error()}) {
        EXPECT_THAT(e, Not(HasSubstr("Injected")));
    }
    EXPECT_EQ(service_.request_count(), 0u);
    // Waits 200 ms so that a request sent late would also be caught.
    EXPECT_EQ(service_.wait_for_requests(1, std::chrono::milliseconds(200)), false);
}

// After a successful collect the list is fetched again. In the fake, "a" now has status 3, and "b"
// is kept because it is paid.
TEST_F(OrderServiceTest, MarkCollectedRefetchesTheListAfterASuccess) {
    service_.set_orders(parsed(R"([{"id": "a", "status": 1}, {"id": "b", "paid": true}])"));
    FakeCell cell;
    run_here(mark_collected_into("a", service_client(), cell));
    EXPECT_THAT(service_.collected(), ElementsAre("a"));
    ASSERT_EQ(cell.writes->size(), 1u);
    const auto& list = cell.writes->front();
    EXPECT_THAT(ids_of(list), ElementsAre("a", "b"));
    EXPECT_EQ(list[0].status, 3);
    auto requests = service_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/client/collect");
    EXPECT_EQ(requests[1].target, "/client/orders");
}

// A failed collect stops after one request with no refetch. A failed refetch makes two requests.
// The cell is written in neither case.
TEST_F(OrderServiceTest, MarkCollectedLeavesTheListWhenAStepFails) {
    struct Case {
        const char* name;
        std::optional<OrderReply> collect;  // nullopt: the state answers
        std::optional<OrderReply> orders;
        std::size_t requests;
    };
    const Case cases[] = {
        {"collect 404", OrderReply::json(404, R"({"error": "order not found"})"), std::nullopt, 1},
        {"collect 599", OrderReply::empty(599), std::nullopt, 1},
        {"refetch 500 with a list", std::nullopt, OrderReply::json(500, "[]"), 2},
        {"refetch html", std::nullopt, OrderReply::html(200, "<html/>"), 2},
    };
    auto s = service_client();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Resets the fake's orders for each case, so earlier collects do not carry over.
        service_.set_orders(parsed(R"([{"id": "a", "status": 1}])"));
        if (c.collect) {
            service_.push_reply(OrderEndpoint::Collect, *c.collect);
        }
        if (c.orders) {
            service_.push_reply(OrderEndpoint::Orders, *c.orders);
        }
        const std::size_t before = service_.request_count();
        FakeCell cell;
        run_here(mark_collected_into("a", s, cell));
        EXPECT_TRUE(cell.writes->empty());
        EXPECT_EQ(service_.request_count() - before, c.requests);
    }
}

// Two concurrent marks of the same order are not merged: each posts its collect, refetches, and
// writes the list.
TEST_F(OrderServiceTest, TwoClicksOnTheSameOrderEachCollectAndRefetch) {
    service_.set_orders(parsed(R"([{"id": "a", "status": 1}])"));
    FakeCell cell;
    auto s = service_client();
    std::vector<asio::awaitable<void>> tasks;
    tasks.push_back(mark_collected_into("a", s, cell));
    tasks.push_back(mark_collected_into("a", s, cell));
    run_all(std::move(tasks));
    EXPECT_EQ(service_.requests_to("/client/collect").size(), 2u);
    EXPECT_EQ(service_.requests_to("/client/orders").size(), 2u);
    EXPECT_EQ(cell.writes->size(), 2u);
}

}  // namespace
}  // namespace tavlo
