#pragma once

// Shared pieces of the printer administration tests: a fixture that runs tasks on the test's
// thread with a real HTTP client, the bench's environment, private queues on the bench and a
// loopback AppSocket sink (support/socket_sink.hpp).

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/url/parse.hpp>

#include "core/app_state.hpp"
#include "core/config.hpp"
#include "http/http_client.hpp"
#include "ipp/ipp_client.hpp"
#include "support/cups_bench.hpp"
#include "support/run_here.hpp"
#include "support/socket_sink.hpp"

namespace tavlo::admin_test {

namespace asio = boost::asio;

using test::bench_origin;
using test::closed_origin;
using test::env;
using test::lpadmin;
using test::QueueGuard;
using test::SocketSink;

#define TAVLO_REQUIRE_BENCH()                                                   \
    do {                                                                        \
        if (::tavlo::admin_test::bench_origin().empty()) {                      \
            GTEST_SKIP() << "the local bench is not up (TAVLO_CUPS_URL unset)"; \
        }                                                                       \
    } while (false)

// A queue name of this process that no other test uses.
inline std::string unique_queue(const std::string& stem) {
    return test::unique_queue_name("admin", stem);
}

// The state's CUPS administration aimed at `origin`: a fake's, the bench's or a closed one.
inline CupsAdmin admin_at(const std::shared_ptr<AppState>& state, std::string origin) {
    CupsAdmin admin = cups_admin(*state);
    admin.origin = std::move(origin);
    return admin;
}

class AdminTest : public ::testing::Test {
  protected:
    ~AdminTest() override {
        state_.reset();
        client_.reset();
        pool_.join();
    }

    // An AppState over the test's HTTP client with this configuration.
    std::shared_ptr<AppState> make_state(Config config = {}) {
        state_ = make_app_state(std::make_shared<const Config>(std::move(config)), Origins{},
                                client_, pool_.get_executor());
        return state_;
    }

    // The bench user as cupsUsername / cupsPassword; empty when the bench exports none.
    static Config bench_user_config() {
        Config config;
        const std::string user = env("TAVLO_BENCH_USER");
        const std::string password = env("TAVLO_BENCH_PASSWORD");
        if (!user.empty() && !password.empty()) {
            config.cups_username = user;
            config.cups_password = password;
        }
        return config;
    }

    // Runs `task` on an io_context of the test's own thread until it ends.
    template <class T>
    T run(asio::awaitable<T> task) {
        return test::run_here(std::move(task));
    }

    // One IPP request straight through the IPP client, for checks that do not go through the
    // code under test.
    std::expected<ipp::Response, std::string> send(const std::string& url, ipp::Request request) {
        return run(ipp::send_ipp(*client_, url, std::move(request)));
    }

    // Get-Printer-Attributes of one bench queue, asking for `attributes`.
    std::expected<ipp::Response, std::string> bench_attributes(
        const std::string& queue, std::vector<std::string> attributes) {
        const std::string url = bench_origin() + "/printers/" + queue;
        auto parsed = boost::urls::parse_uri(url);
        ipp::Request request =
            ipp::make_request(ipp::Operation::GetPrinterAttributes, {1, 1}, *parsed);
        ipp::Attribute requested{"requested-attributes", {}};
        for (auto& name : attributes) {
            requested.values.push_back(ipp::Value::keyword(std::move(name)));
        }
        request.add(ipp::GroupTag::Operation, std::move(requested));
        return send(url, std::move(request));
    }

    asio::thread_pool pool_{2};
    std::shared_ptr<HttpClient> client_ = HttpClient::create(pool_.get_executor()).value();
    std::shared_ptr<AppState> state_;
};

}  // namespace tavlo::admin_test
