/*
 * Serves stored byte strings over a loopback HTTP server. The constructor hands the server a
 * callback to answer(), which runs on connection threads. That callback reads the same three maps
 * that put, trickle, remove, get and downloads change from the test thread. One mutex guards those
 * maps, so any call order is allowed.
 */
#include "fakes/fake_file_store.hpp"

#include <string_view>
#include <utility>

namespace tavlo::testing {

namespace {

constexpr std::string_view kPrefix = "/files/";

}  // namespace

FakeFileStore::FakeFileStore()
    : server_([this](const RecordedRequest& request) { return answer(request); }) {}

std::string FakeFileStore::base_url() const {
    return server_.url(kPrefix);
}

void FakeFileStore::put(const std::string& id, std::string bytes, std::string content_type) {
    std::lock_guard lock(mutex_);
    // Overwrites any earlier file under the same id, content type included; a trickle set for that
    // id stays in force.
    files_[id] = File{std::move(bytes), std::move(content_type)};
}

void FakeFileStore::trickle(const std::string& id, std::size_t bytes,
                            std::chrono::milliseconds every) {
    std::lock_guard lock(mutex_);
    trickles_[id] = Trickle{bytes, every};
}

void FakeFileStore::remove(const std::string& id) {
    std::lock_guard lock(mutex_);
    files_.erase(id);
}

std::optional<std::string> FakeFileStore::get(const std::string& id) const {
    std::lock_guard lock(mutex_);
    const auto it = files_.find(id);
    return it == files_.end() ? std::nullopt : std::optional<std::string>(it->second.bytes);
}

std::size_t FakeFileStore::downloads(const std::string& id) const {
    std::lock_guard lock(mutex_);
    const auto it = downloads_.find(id);
    return it == downloads_.end() ? 0 : it->second;
}

bool FakeFileStore::wait_for_abandoned(std::size_t count, std::chrono::milliseconds limit) const {
    return server_.wait_for_abandoned(count, limit);
}

void FakeFileStore::stop() {
    server_.stop();
}

ScriptedReply FakeFileStore::answer(const RecordedRequest& request) {
    ScriptedReply reply;
    std::lock_guard lock(mutex_);
    // Non-GET or off-prefix requests return before the count, so downloads() never includes them.
    if (request.method != "GET" || !request.target.starts_with(kPrefix)) {
        reply.status = 404;
        reply.body = "not found";
        return reply;
    }
    const std::string id = request.target.substr(kPrefix.size());
    // Counted before the lookup, so a GET for "/files/x" after remove("x") still adds one and gets
    // 404.
    ++downloads_[id];
    const auto it = files_.find(id);
    if (it == files_.end()) {
        reply.status = 404;
        reply.body = "not found";
        return reply;
    }
    // The body is copied while the lock is held, so a later put does not change a reply already
    // built.
    reply.headers = {{"Content-Type", it->second.content_type}};
    reply.body = it->second.bytes;
    if (const auto slow = trickles_.find(id); slow != trickles_.end()) {
        reply.trickle_bytes = slow->second.bytes;
        reply.trickle_every = slow->second.every;
    }
    return reply;
}

}  // namespace tavlo::testing
