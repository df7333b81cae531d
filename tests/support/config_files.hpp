#pragma once

// Loading the configuration where its path holds something that is no regular file.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "core/config.hpp"
#include "core/origins.hpp"

namespace tavlo::test {

// The path of `config.json` under `data_folder` made a FIFO, with its folder.
inline void make_config_fifo(const std::filesystem::path& data_folder) {
    std::filesystem::create_directories(config_path(data_folder).parent_path());
    ASSERT_EQ(::mkfifo(config_path(data_folder).c_str(), 0600), 0);
}

// The path of `config.json` under `data_folder` made a link to `target`, with its folder.
inline void make_config_link(const std::filesystem::path& data_folder,
                             const std::filesystem::path& target) {
    std::filesystem::create_directories(config_path(data_folder).parent_path());
    std::filesystem::create_symlink(target, config_path(data_folder));
}

// load_config on a thread of its own, so that a reader stuck on a FIFO fails the test instead of
// hanging it; once `limit` has passed, opening the FIFO's write end sets such a reader free.
inline std::optional<Config> load_config_within(const std::filesystem::path& data_folder,
                                                const Origins& origins,
                                                std::chrono::seconds limit) {
    std::packaged_task<Config()> task([&] { return load_config(data_folder, origins); });
    std::future<Config> result = task.get_future();
    std::jthread loader(std::move(task));
    if (result.wait_for(limit) == std::future_status::ready) {
        return result.get();
    }
    ADD_FAILURE() << "load_config did not return within " << limit.count() << " s";
    const int writer = ::open(config_path(data_folder).c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) {
        ::close(writer);
    }
    result.wait();
    return std::nullopt;
}

}  // namespace tavlo::test
