/*
 * Runs a fake queue service for tests: every request the loopback server hands to handle() is
 * recorded, checked header by header and byte by byte against the exact form the client must send,
 * and only then answered. A request that passes is answered, in this order of precedence, by a
 * held reply for a lost lease, by the next scripted reply, or by pull() or ack() working on the
 * message deque. All state is shared with the test thread under mutex_, and each change notifies
 * changed_ so the wait_for_* methods wake. Time is a steady clock plus a test-controlled offset,
 * and leases expire lazily whenever pull, ack or dropped() runs.
 */
#include "fakes/fake_queue_service.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include <fmt/format.h>

#include "base/text.hpp"
#include "support/base64_text.hpp"

namespace tavlo::testing {

namespace {

// Twelve hours in milliseconds (12 × 3600 × 1000 = 43,200,000), the largest visibility timeout
// check_pull accepts.
constexpr std::uint64_t max_visibility_timeout_ms = 12ull * 60 * 60 * 1000;
// Twelve hours in seconds (43,200). This bound also guarantees that the cast to uint32 in
// canonical_entries cannot truncate.
constexpr std::uint64_t max_delay_seconds = 12ull * 60 * 60;
// check_pull accepts a batch size from 1 up to this value.
constexpr std::uint64_t max_batch_size = 100;

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// Percent-encoding of one path segment: unreserved bytes stay, and so does nothing else; a
// segment of dots alone is encoded whole so it cannot step through the path.
std::string segment(std::string_view text) {
    // Only the exact segments "." and ".." are encoded in full, so "." becomes "%2E" and ".."
    // becomes "%2E%2E". Any other dot-containing segment keeps its dots, because '.' is
    // unreserved.
    if (text == "." || text == "..") {
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            out += "%2E";
        }
        return out;
    }
    std::string out;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (unreserved(c)) {
            out += ch;
        } else {
            // Each other byte becomes two uppercase hex digits. For example, '/' (0x2F) becomes
            // "%2F" and a space becomes "%20", so an id cannot add path levels.
            out += fmt::format("%{:02X}", c);
        }
    }
    return out;
}

// Returns `text` as a quoted JSON string literal with non-ASCII left as is. Invalid UTF-8 is
// replaced with U+FFFD instead of throwing, so any message or lease id can be embedded.
std::string json_string(std::string_view text) {
    return nlohmann::json(std::string(text))
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The error envelope the fake answers with. Doubled braces are literal braces for fmt, and the
// message is escaped through json_string.
std::string error_body(int code, std::string_view message) {
    return fmt::format(
        R"({{"success":false,"errors":[{{"code":{},"message":{}}}],"messages":[],"result":null}})",
        code, json_string(message));
}

// A JSON number counts here only when it was parsed as a non-negative integer. Negative numbers
// and values written with a fraction or exponent fail.
bool is_unsigned(const nlohmann::ordered_json& v) {
    return v.is_number_unsigned();
}

// The ack entries as our client must write them, or nullopt when their shape is wrong.
template <class Entry>
std::optional<std::string> canonical_entries(const nlohmann::ordered_json& list,
                                             std::vector<Entry>& entries) {
    // Rebuilds the array in compact canonical form while parsing it. Each entry must be an object
    // with "lease_id" (a string) first and an optional "delay_seconds" second. ordered_json keeps
    // the sent member order, so a swapped order fails. Entries parsed before a failure stay in
    // `entries`, but callers drop their params on nullopt.
    if (!list.is_array()) {
        return std::nullopt;
    }
    std::string out = "[";
    bool first = true;
    for (const auto& entry : list) {
        // Rejects an empty object and any object with more than two members, so that at most one
        // optional member follows lease_id.
        if (!entry.is_object() || entry.empty() || entry.size() > 2) {
            return std::nullopt;
        }
        auto it = entry.begin();
        if (it.key() != "lease_id" || !it->is_string()) {
            return std::nullopt;
        }
        if (!first) {
            out += ',';
        }
        first = false;
        out += R"({"lease_id":)" + json_string(it->get<std::string>());
        Entry parsed{it->get<std::string>(), std::nullopt};
        // If a second member exists it must be delay_seconds within 0..43,200. For example,
        // {"lease_id":"a","delay_seconds":5} is rebuilt byte for byte, and 43,201 is rejected.
        if (++it != entry.end()) {
            if (it.key() != "delay_seconds" || !is_unsigned(*it) ||
                it->get<std::uint64_t>() > max_delay_seconds) {
                return std::nullopt;
            }
            out += fmt::format(R"(,"delay_seconds":{})", it->get<std::uint64_t>());
            parsed.delay_seconds = static_cast<std::uint32_t>(it->get<std::uint64_t>());
        }
        entries.push_back(std::move(parsed));
        out += '}';
    }
    return out + "]";
}

}  // namespace

FakeQueueService::FakeQueueService() : FakeQueueService(Options{}) {}

// options_ is declared before server_, so options_.port is set when the server is built. The
// server may call handle() through `this` as soon as it starts serving.
FakeQueueService::FakeQueueService(Options options)
    : options_(std::move(options)),
      server_([this](const RecordedRequest& request) { return handle(request); }, options_.port) {}

FakeQueueService::~FakeQueueService() {
    // Stops serving in the body, before any member is destroyed, so no connection thread can reach
    // handle() on state that is being torn down.
    server_.stop();
}

std::string FakeQueueService::origin() const {
    return "http://127.0.0.1:" + std::to_string(server_.port());
}

// The account and queue ids are percent-encoded one segment at a time; `action` is appended
// unencoded. endpoint_of compares request targets against exactly this string.
std::string FakeQueueService::path_of(std::string_view account_id, std::string_view queue_id,
                                      std::string_view action) {
    return "/client/v4/accounts/" + segment(account_id) + "/queues/" + segment(queue_id) +
           "/messages/" + std::string(action);
}

std::string FakeQueueService::push(std::string body_json, std::string content_type) {
    std::lock_guard lock(mutex_);
    Message m;
    // The id is the counter as 32 zero-padded hex digits, so the first message is "000…0001".
    // pull() builds lease ids from its last six characters.
    m.id = fmt::format("{:032x}", next_id_++);
    m.body_json = std::move(body_json);
    m.content_type = std::move(content_type);
    // The timestamp is wall-clock time, unaffected by advance(), while availability uses the
    // offset steady clock below.
    m.timestamp_ms =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count());
    // A new message is available at once on the fake clock.
    m.available_at = now();
    std::string id = m.id;
    messages_.push_back(std::move(m));
    changed_.notify_all();
    return id;
}

std::string FakeQueueService::push_json(const nlohmann::json& body) {
    return push(body.dump(), "json");
}

std::string FakeQueueService::push_text(std::string text) {
    // The text becomes a JSON string literal, so hi is stored as "hi" with quotes.
    return push(json_string(text), "text");
}

std::string FakeQueueService::push_base64(std::string_view text) {
    return push(json_string(tavlo::test::base64(text)), "bytes");
}

// Nothing is validated here: the text is spliced verbatim into every pull answer that delivers
// this message.
std::string FakeQueueService::push_raw(std::string raw_json) {
    return push(std::move(raw_json), "json");
}

void FakeQueueService::script_pull(ScriptedReply reply) {
    std::lock_guard lock(mutex_);
    pull_script_.push_back(std::move(reply));
}

void FakeQueueService::script_ack(ScriptedReply reply) {
    std::lock_guard lock(mutex_);
    ack_script_.push_back(std::move(reply));
}

ScriptedReply FakeQueueService::json_reply(int status, std::string body) {
    ScriptedReply reply;
    reply.status = status;
    reply.headers = {{"Content-Type", "application/json"}};
    reply.body = std::move(body);
    return reply;
}

ScriptedReply FakeQueueService::text_reply(int status, std::string body, std::string_view charset) {
    ScriptedReply reply;
    reply.status = status;
    reply.headers = {{"Content-Type", "text/plain; charset=" + std::string(charset)}};
    reply.body = std::move(body);
    return reply;
}

ScriptedReply FakeQueueService::truncated_reply(int status, std::string body) {
    ScriptedReply reply = json_reply(status, std::move(body));
    // Announces 100 bytes more than are sent: a 20-byte body is announced as 120, and close makes
    // the connection end short.
    reply.content_length = reply.body.size() + 100;
    reply.close = true;
    return reply;
}

ScriptedReply FakeQueueService::closed_reply() {
    ScriptedReply reply;
    reply.raw = "";
    return reply;
}

ScriptedReply FakeQueueService::held_reply(ScriptedReply reply) {
    // Takes the reply by value and only marks it to be held before it is sent. Status, headers and
    // body stay as given.
    reply.hold = ScriptedReply::Hold::before_reply;
    return reply;
}

std::string FakeQueueService::pull_answer(std::string_view messages_json) {
    // The backlog count here is fixed at 0, unlike the count pull() computes from state.
    return fmt::format(
        R"({{"success":true,"errors":[],"messages":[],"result":{{"message_backlog_count":0,"messages":{}}}}})",
        messages_json);
}

void FakeQueueService::hold_answers(Endpoint endpoint, std::size_t count,
                                    ScriptedReply::Hold hold) {
    std::lock_guard lock(mutex_);
    auto& holds = endpoint == Endpoint::Pull ? pull_holds_ : ack_holds_;
    // Appends `count` copies of `hold`. Only unscripted answers consume them, one per answer.
    holds.insert(holds.end(), count, hold);
}

void FakeQueueService::release_held() {
    server_.release_held();
}

void FakeQueueService::lose_answers_of_new_leases(bool on) {
    std::lock_guard lock(mutex_);
    // Only leases issued while this is on are added to lost_leases_. The list is never cleared, so
    // switching off does not restore leases already lost.
    losing_new_leases_ = on;
}

void FakeQueueService::advance(std::chrono::milliseconds by) {
    std::lock_guard lock(mutex_);
    // Only the offset moves here. Leases are expired by the next pull, ack or dropped() call, but
    // waiters are still woken.
    offset_ += by;
    changed_.notify_all();
}

FakeQueueService::Clock::time_point FakeQueueService::now() const {
    // Reads offset_, so callers hold mutex_.
    return Clock::now() + offset_;
}

void FakeQueueService::fault(std::string text) {
    // Takes no lock: handle() calls it while holding mutex_.
    faults_.push_back(std::move(text));
}

FakeQueueService::Endpoint FakeQueueService::endpoint_of(std::string_view target) const {
    // The whole target must match exactly, so a query string or trailing slash makes a request
    // Other.
    if (target == path_of(options_.account_id, options_.queue_id, "pull")) {
        return Endpoint::Pull;
    }
    if (target == path_of(options_.account_id, options_.queue_id, "ack")) {
        return Endpoint::Ack;
    }
    return Endpoint::Other;
}

ScriptedReply FakeQueueService::handle(const RecordedRequest& request) {
    const Endpoint endpoint = endpoint_of(request.target);
    std::unique_lock lock(mutex_);
    // Every request is recorded before any check, faulty ones included, so a wait_for_requests
    // waiter wakes even for a rejected request.
    requests_.emplace_back(endpoint, request);
    changed_.notify_all();

    // Any header fault added from here on turns the answer into 400, tested at the check after the
    // token.
    const std::size_t faults_before = faults_.size();
    if (endpoint == Endpoint::Other) {
        fault("unexpected request target " + request.target);
        return json_reply(404, error_body(7003, "No route for that URI"));
    }
    if (request.method != "POST") {
        fault("method " + request.method + " instead of POST");
        return json_reply(405, error_body(10405, "Method not allowed"));
    }

    // Our two headers, each once, Authorization first.
    std::optional<std::size_t> auth_at, type_at;
    // Scans every header. A duplicate is a fault, and the index of the last copy is kept.
    for (std::size_t i = 0; i < request.headers.size(); ++i) {
        const auto& [name, value] = request.headers[i];
        if (ascii_iequals(name, "Authorization")) {
            if (auth_at) {
                fault("Authorization sent twice");
            }
            auth_at = i;
        } else if (ascii_iequals(name, "Content-Type")) {
            if (type_at) {
                fault("Content-Type sent twice");
            }
            type_at = i;
        }
    }
    if (!type_at) {
        fault("no Content-Type");
    } else if (request.headers[*type_at].second != "application/json") {
        fault("Content-Type " + request.headers[*type_at].second);
    }
    if (auth_at && type_at && *auth_at > *type_at) {
        fault("Content-Type before Authorization");
    }
    const std::string wanted_auth(trim_blanks("Bearer " + options_.api_token));
    // The token is checked before other header faults are acted on, so a wrong or missing token
    // answers 401 even when the headers had other faults too.
    if (!auth_at || request.headers[*auth_at].second != wanted_auth) {
        fault(auth_at ? "wrong bearer token" : "no Authorization");
        return json_reply(401, error_body(10000, "Authentication error"));
    }
    if (faults_.size() != faults_before) {
        return json_reply(400, error_body(10026, "Bad request headers"));
    }

    // ordered_json keeps member order, which the shape checks in check_pull and check_ack rely on.
    nlohmann::ordered_json body;
    try {
        body = nlohmann::ordered_json::parse(request.body);
    } catch (const std::exception&) {
        fault("body is no JSON: " + request.body);
        return json_reply(400, error_body(10026, "Could not parse the request body"));
    }

    std::optional<PullParams> pull_params;
    std::optional<AckParams> ack_params;
    if (endpoint == Endpoint::Pull) {
        pull_params = check_pull(body, request.body);
    } else {
        ack_params = check_ack(body, request.body);
    }
    // Exactly one of the two is attempted, chosen by the endpoint; nullopt means the body check
    // already listed its fault.
    if (!pull_params && !ack_params) {
        return json_reply(400, error_body(10026, "Invalid request body"));
    }

    if (ack_params) {
        auto lost = [&](const Entry& entry) {
            return std::find(lost_leases_.begin(), lost_leases_.end(), entry.lease_id) !=
                   lost_leases_.end();
        };
        // Runs before the script: an ack or retry naming a lost lease gets a held empty success
        // even if scripted replies are queued. It consumes no script or hold, changes no message
        // and records no AckEvent.
        if (std::any_of(ack_params->acks.begin(), ack_params->acks.end(), lost) ||
            std::any_of(ack_params->retries.begin(), ack_params->retries.end(), lost)) {
            return held_reply(
                json_reply(200, R"({"success":true,"errors":[],"messages":[],"result":{}})"));
        }
    }
    // A scripted answer stands for whatever the service would have done: the queue is untouched.
    std::deque<ScriptedReply>& script = endpoint == Endpoint::Pull ? pull_script_ : ack_script_;
    // A scripted reply consumes no hold from hold_answers.
    if (!script.empty()) {
        ScriptedReply reply = std::move(script.front());
        script.pop_front();
        return reply;
    }
    ScriptedReply reply = pull_params ? pull(*pull_params) : ack(*ack_params);
    // The hold applies after pull() or ack() has already changed the queue, so the state moves on
    // even if the client never sees the answer.
    std::deque<ScriptedReply::Hold>& holds = endpoint == Endpoint::Pull ? pull_holds_ : ack_holds_;
    if (!holds.empty()) {
        reply.hold = holds.front();
        holds.pop_front();
    }
    return reply;
}

std::optional<FakeQueueService::PullParams> FakeQueueService::check_pull(
    const nlohmann::ordered_json& body, std::string_view bytes) {
    // The keys must come in this order with unsigned values.
    // {"batch_size":10,"visibility_timeout_ms":1000} fails here, even though the JSON is valid.
    const bool shape =
        body.is_object() && body.size() == 2 && body.begin().key() == "visibility_timeout_ms" &&
        std::next(body.begin()).key() == "batch_size" &&
        is_unsigned(body["visibility_timeout_ms"]) && is_unsigned(body["batch_size"]);
    if (!shape) {
        fault("pull body is not {\"visibility_timeout_ms\":N,\"batch_size\":N}: " +
              std::string(bytes));
        return std::nullopt;
    }
    PullParams params{body["visibility_timeout_ms"].get<std::uint64_t>(),
                      body["batch_size"].get<std::uint64_t>()};
    // A zero timeout is accepted, while a batch of 0 or more than 100 is not.
    if (params.visibility_timeout_ms > max_visibility_timeout_ms || params.batch_size == 0 ||
        params.batch_size > max_batch_size) {
        fault("pull values out of range: " + std::string(bytes));
        return std::nullopt;
    }
    const std::string canonical = fmt::format(R"({{"visibility_timeout_ms":{},"batch_size":{}}})",
                                              params.visibility_timeout_ms, params.batch_size);
    // A byte comparison against the rebuilt form rejects any whitespace.
    // {"visibility_timeout_ms":30000, "batch_size":10} fails only here, because of the space after
    // the comma.
    if (bytes != canonical) {
        fault("pull body is not compact: " + std::string(bytes));
        return std::nullopt;
    }
    return params;
}

std::optional<FakeQueueService::AckParams> FakeQueueService::check_ack(
    const nlohmann::ordered_json& body, std::string_view bytes) {
    // Both keys are required in this order, even when a list is empty, as in
    // {"acks":[],"retries":[]}.
    const bool shape = body.is_object() && body.size() == 2 && body.begin().key() == "acks" &&
                       std::next(body.begin()).key() == "retries";
    AckParams params;
    std::optional<std::string> acks, retries;
    if (shape) {
        acks = canonical_entries(body["acks"], params.acks);
        retries = canonical_entries(body["retries"], params.retries);
    }
    if (!acks || !retries) {
        fault("ack body is not {\"acks\":[{\"lease_id\":S}...],\"retries\":[...]}: " +
              std::string(bytes));
        return std::nullopt;
    }
    // The rebuilt form must equal the sent bytes. For example,
    // {"acks":[{"lease_id":"x"}],"retries":[]} passes, but the same body with a space does not.
    if (bytes != R"({"acks":)" + *acks + R"(,"retries":)" + *retries + "}") {
        fault("ack body is not compact: " + std::string(bytes));
        return std::nullopt;
    }
    return params;
}

bool FakeQueueService::at_retry_limit(const Message& m) const {
    // Drops a message once attempts exceeds the limit. With max_retries 3, the fourth delivery
    // ending unacknowledged drops it; with 0, the first one does.
    return options_.max_retries && m.attempts > *options_.max_retries;
}

void FakeQueueService::drop(const std::string& id) {
    dropped_.push_back(id);
    std::erase_if(messages_, [&](const Message& m) { return m.id == id; });
}

// Runs lazily at the start of pull, ack and dropped(). A message whose lease ended is unleased
// and, since available_at has passed, can be delivered again at once.
void FakeQueueService::expire_leases() {
    const auto t = now();
    std::vector<std::string> spent;
    for (Message& m : messages_) {
        if (m.lease_id && m.available_at <= t) {
            m.lease_id.reset();
            if (at_retry_limit(m)) {
                spent.push_back(m.id);
            }
        }
    }
    // Dropping happens after the scan, because erasing from the deque inside the loop would
    // invalidate the range being iterated.
    for (const std::string& id : spent) {
        drop(id);
    }
}

ScriptedReply FakeQueueService::pull(const PullParams& params) {
    // Expiring first lets this pull redeliver messages whose lease just ran out.
    expire_leases();
    const auto t = now();
    std::string list = "[";
    std::size_t taken = 0;
    // Messages are leased in push order, skipping leased ones and ones delayed by a retry.
    for (Message& m : messages_) {
        if (taken == params.batch_size) {
            break;
        }
        if (m.lease_id || m.available_at > t) {
            continue;
        }
        ++m.attempts;
        // next_lease_ 1 with a message id ending "000001" gives "lease-00000001-000001". Each
        // delivery gets a fresh lease id, so an old one no longer matches.
        m.lease_id = fmt::format("lease-{:08}-{}", next_lease_++, m.id.substr(m.id.size() - 6));
        m.available_at = t + std::chrono::milliseconds(params.visibility_timeout_ms);
        deliveries_.push_back(Delivery{m.id, *m.lease_id, m.attempts});
        if (losing_new_leases_) {
            lost_leases_.push_back(*m.lease_id);
        }
        // taken is incremented after the comparison, so a comma precedes every entry but the
        // first.
        if (taken++ > 0) {
            list += ',';
        }
        list += fmt::format(
            R"({{"body":{},"id":"{}","timestamp_ms":{},"attempts":{},"lease_id":"{}","metadata":{{"CF-sourceMessageSource":"api","CF-Content-Type":"{}"}}}})",
            m.body_json, m.id, m.timestamp_ms, m.attempts, *m.lease_id, m.content_type);
    }
    list += ']';
    changed_.notify_all();
    // Counts every unleased message, including ones still waiting out a retry delay.
    std::size_t backlog = 0;
    for (const Message& m : messages_) {
        backlog += m.lease_id ? 0 : 1;
    }
    return json_reply(
        200,
        fmt::format(
            R"({{"success":true,"errors":[],"messages":[],"result":{{"message_backlog_count":{},"messages":{}}}}})",
            backlog, list));
}

ScriptedReply FakeQueueService::ack(const AckParams& params) {
    // Expiring first makes an ack of a lease that has run out land in the unknown-lease branch,
    // because that lease id has been reset.
    expire_leases();
    const auto t = now();
    std::size_t acked = 0;
    std::size_t retried = 0;
    std::string warnings = "[";
    // Each entry yields one AckEvent, whether it matched or not. The event is marked current only
    // when the entry named a message's live lease.
    auto take = [&](const Entry& entry, AckEvent::Kind kind) {
        AckEvent event{kind, entry.lease_id, entry.delay_seconds, {}, false};
        auto it = std::find_if(messages_.begin(), messages_.end(),
                               [&](const Message& m) { return m.lease_id == entry.lease_id; });
        if (it == messages_.end()) {
            if (warnings.size() > 1) {
                warnings += ',';
            }
            // An unknown or stale lease is reported as a warning with a 200 answer, not as an
            // error.
            warnings += json_string("unknown or expired lease " + entry.lease_id);
        } else {
            event.message_id = it->id;
            event.current = true;
            if (kind == AckEvent::Kind::Ack) {
                acknowledged_.push_back(it->id);
                messages_.erase(it);
                ++acked;
            } else {
                it->lease_id.reset();
                // A missing delay means the message is available at once. It is counted as retried
                // even when the retry limit then drops it.
                it->available_at = t + std::chrono::seconds(entry.delay_seconds.value_or(0));
                ++retried;
                if (at_retry_limit(*it)) {
                    drop(it->id);
                }
            }
        }
        ack_events_.push_back(std::move(event));
    };
    // All acks are processed before all retries. A lease named in both is removed by the ack, so
    // its retry becomes an unknown-lease warning.
    for (const Entry& e : params.acks) {
        take(e, AckEvent::Kind::Ack);
    }
    for (const Entry& e : params.retries) {
        take(e, AckEvent::Kind::Retry);
    }
    warnings += ']';
    changed_.notify_all();
    return json_reply(
        200,
        fmt::format(
            R"({{"success":true,"errors":[],"messages":[],"result":{{"ackCount":{},"retryCount":{},"warnings":{}}}}})",
            acked, retried, warnings));
}

void FakeQueueService::set_max_retries(std::optional<std::uint32_t> max_retries) {
    std::lock_guard lock(mutex_);
    // Applies to later expiries and retries, and counts the attempts messages have already had.
    options_.max_retries = max_retries;
}

std::vector<std::string> FakeQueueService::dropped() {
    std::lock_guard lock(mutex_);
    // A lease that ran out since the last request counts now.
    expire_leases();
    return dropped_;
}

std::vector<RecordedRequest> FakeQueueService::requests() const {
    std::lock_guard lock(mutex_);
    std::vector<RecordedRequest> out;
    // These come from the fake's own log, in arrival order, with faulty requests included.
    for (const auto& [endpoint, request] : requests_) {
        out.push_back(request);
    }
    return out;
}

std::vector<RecordedRequest> FakeQueueService::requests_to(Endpoint endpoint) const {
    std::lock_guard lock(mutex_);
    std::vector<RecordedRequest> out;
    for (const auto& [e, request] : requests_) {
        if (e == endpoint) {
            out.push_back(request);
        }
    }
    return out;
}

std::vector<std::string> FakeQueueService::protocol_errors() const {
    std::lock_guard lock(mutex_);
    return faults_;
}

std::vector<FakeQueueService::Delivery> FakeQueueService::deliveries() const {
    std::lock_guard lock(mutex_);
    return deliveries_;
}

std::vector<FakeQueueService::AckEvent> FakeQueueService::ack_events() const {
    std::lock_guard lock(mutex_);
    return ack_events_;
}

std::size_t FakeQueueService::scripted_pulls_left() const {
    std::lock_guard lock(mutex_);
    return pull_script_.size();
}

std::size_t FakeQueueService::messages_left() const {
    std::lock_guard lock(mutex_);
    return messages_.size();
}

bool FakeQueueService::acknowledged(std::string_view message_id) const {
    std::lock_guard lock(mutex_);
    return std::find(acknowledged_.begin(), acknowledged_.end(), message_id) != acknowledged_.end();
}

std::size_t FakeQueueService::abandoned() const {
    return server_.abandoned();
}

bool FakeQueueService::wait_for_requests(Endpoint endpoint, std::size_t count,
                                         std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    // The predicate is re-checked on every notify of changed_, which handle() sends right after
    // recording a request.
    return changed_.wait_for(lock, limit, [&] {
        return static_cast<std::size_t>(
                   std::count_if(requests_.begin(), requests_.end(),
                                 [&](const auto& r) { return r.first == endpoint; })) >= count;
    });
}

bool FakeQueueService::wait_for_ack_events(std::size_t count,
                                           std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    // Wakes when ack() records events, which includes those for unknown leases.
    return changed_.wait_for(lock, limit, [&] { return ack_events_.size() >= count; });
}

bool FakeQueueService::wait_for_abandoned(std::size_t count,
                                          std::chrono::milliseconds limit) const {
    return server_.wait_for_abandoned(count, limit);
}

void FakeQueueService::stop() {
    server_.stop();
}

}  // namespace tavlo::testing
