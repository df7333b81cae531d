#pragma once
// Rows shaped like the active jobs page's (status dot, title, timer bar, pills, two buttons),
// shared by the UI diff benchmark and its page-side host. Per tick `changed_per_tick` rows move
// their timer, as the once-a-second refresher does.

#include <string>
#include <vector>

#include "view/element.hpp"
#include "view/scope.hpp"

namespace tavlo::bench {

using namespace tavlo::view;

inline constexpr int changed_per_tick = 10;

// Rows i with i % (rows / changed_per_tick) == tick % ... move their timer on that tick.
inline int timer_of(int row, int rows, int tick) {
    const int stride = rows >= changed_per_tick ? rows / changed_per_tick : 1;
    return row % stride == tick % stride ? tick : 0;
}

inline Element job_row(int i, int timer) {
    const std::string id = "file-" + std::to_string(i);
    return el("div")
        .with_key(id)
        .cls("job-row")
        .add(el("div")
                 .cls("job-header")
                 .add(el("span").cls(i % 3 == 0 ? "status-dot status-failed" : "status-dot"))
                 .add(el("h3").cls("job-title").text(id + ".pdf"))
                 .add(el("span").cls("badge").text(i % 3 == 0 ? "Failed" : "Processing")))
        .add(el("div")
                 .cls("timer-bar")
                 .add(el("div")
                          .cls("timer-fill")
                          .style("width: " + std::to_string(timer % 100) + "%;")))
        .add(el("div")
                 .cls("job-meta")
                 .add(el("span").cls("pill").text("A4"))
                 .add(el("span").cls("pill").text(std::to_string(i % 5 + 1) + " copies"))
                 .add(el("span").cls("pill").text("one-sided"))
                 .add(el("span").cls("pill").text(std::to_string(timer) + "s")))
        .add(el("div")
                 .cls("job-actions")
                 .add(el("button").cls("btn btn-sm").text("Requeue").on_click([id] {}))
                 .add(el("button").cls("btn btn-sm").text("Reprint").on_click([id] {})));
}

inline Element job_list(int rows, int tick) {
    Element list = el("div").cls("job-list");
    list.children.reserve(static_cast<std::size_t>(rows));
    for (int i = 0; i < rows; ++i) {
        list.add(job_row(i, timer_of(i, rows, tick)));
    }
    return list;
}

// The same list with each row kept by memo(), keyed by its id and built again when its timer
// moved.
inline Element job_list_memo(int rows, int tick) {
    static std::vector<std::string> keys;
    while (keys.size() < static_cast<std::size_t>(rows)) {
        keys.push_back("file-" + std::to_string(keys.size()));
    }
    Element list = el("div").cls("job-list");
    list.children.reserve(static_cast<std::size_t>(rows));
    for (int i = 0; i < rows; ++i) {
        const int timer = timer_of(i, rows, tick);
        list.add(memo("job-row", keys[static_cast<std::size_t>(i)], timer,
                      [&] { return job_row(i, timer); }));
    }
    return list;
}

}  // namespace tavlo::bench
