#pragma once

// An in-process file store for tests: a loopback server on 127.0.0.1 with an ephemeral port whose
// GET {base_url()}{id} answers the bytes put under that id (200, with the content type given),
// and 404 for an id it does not hold or any other method or path. The id is matched as the
// request target carries it, so a percent-encoded id must be put in its encoded form.
//
// Thread-safe: requests are served on connection threads while the test puts and reads.

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "fakes/loopback_server.hpp"

namespace tavlo::testing {

class FakeFileStore {
  public:
    FakeFileStore();
    FakeFileStore(const FakeFileStore&) = delete;
    FakeFileStore& operator=(const FakeFileStore&) = delete;

    // "http://127.0.0.1:<port>/files/", the s3BaseUrl the client joins file ids to.
    std::string base_url() const;

    void put(const std::string& id, std::string bytes,
             std::string content_type = "application/octet-stream");
    // A slow store: from now on the body of `id` goes out `bytes` at a time, one piece every
    // `every` (see ScriptedReply::trickle_bytes). Applies to what is put under `id` later too.
    void trickle(const std::string& id, std::size_t bytes, std::chrono::milliseconds every);
    // The store answers 404 for `id` from now on.
    void remove(const std::string& id);
    // What is stored under `id`; nullopt when nothing is.
    std::optional<std::string> get(const std::string& id) const;
    // GETs of `id` so far, answered or not.
    std::size_t downloads(const std::string& id) const;
    // Downloads the client gave up before their body was whole; waits up to `limit` for `count`
    // of them (a guard against hangs).
    bool wait_for_abandoned(std::size_t count,
                            std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

    // Stops the server (idempotent); the destructor does it too.
    void stop();

  private:
    struct File {
        std::string bytes;
        std::string content_type;
    };
    struct Trickle {
        std::size_t bytes;
        std::chrono::milliseconds every;
    };

    ScriptedReply answer(const RecordedRequest& request);

    mutable std::mutex mutex_;
    std::map<std::string, File> files_;
    std::map<std::string, std::size_t> downloads_;
    std::map<std::string, Trickle> trickles_;
    LoopbackServer server_;  // last: stopped before the maps it reads go
};

}  // namespace tavlo::testing
