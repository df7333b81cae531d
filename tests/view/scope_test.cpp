/*
 * Checks the hooks a root component calls on its Scope during a render: signals, once-values,
 * effects, memos, mount tasks, context and spawned tasks, plus the memo() helper that keeps built
 * subtrees between renders. Each test mounts a component through UiRoot::create and mount(), which
 * renders it once inline. Later renders run only when the io_context is polled, so settle() stands
 * for one turn of the UI loop. A write to a signal that a render or effect read marks that reader
 * dirty and schedules work on the executor instead of running it inside set. Hooks are matched to
 * their state by call order, and a render that changes that order aborts.
 */
#include "view/scope.hpp"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "support/tree_query.hpp"
#include "view/ui_root.hpp"

namespace tavlo::view {
namespace {

namespace asio = boost::asio;

// Tallies that the components bump. The tests read them after settle() to see how often each piece
// ran.
struct Counters {
    int renders = 0;
    int effect_runs = 0;
    int inits = 0;
    int memo_runs = 0;
    std::vector<std::string> effect_saw;
};

// The shape of a real root component: signals made once, a mount task, one effect, one memo.
struct PageState {
    Signal<std::string> tab;
    Signal<int> period;
    Signal<int> unrelated;
    Signal<int> ticks;
};

// The body of a mount task: it bumps the signal once and ends, using peek so the read subscribes
// nothing.
asio::awaitable<void> tick_once(Signal<int> ticks) {
    ticks.set(ticks.peek() + 1);
    co_return;
}

class ScopeTest : public ::testing::Test {
  protected:
    // mount() renders inline, so the tree and the counters are already set when this returns.
    std::shared_ptr<UiRoot> mount(RootComponent c, RootContext ctx = {}) {
        auto root = UiRoot::create(std::move(c), std::move(ctx), io.get_executor());
        root->mount();
        return root;
    }
    void settle() {
        // poll leaves the io_context stopped once it runs out of work, so without restart a second
        // settle would run nothing.
        io.restart();
        io.poll();
    }
    asio::io_context io;
    Counters n;
};

TEST_F(ScopeTest, EffectRunsAfterFirstRenderAndAfterEveryWriteOfWhatItRead) {
    std::shared_ptr<PageState> st;
    auto root = mount([&](Scope& cx) {
        ++n.renders;
        // use_once runs its builder only in the first render and returns a reference to the kept
        // value, so every render sees the same four signals.
        auto& s = cx.use_once([&] {
            return PageState{cx.create_signal<std::string>("jobs"), cx.create_signal(0),
                             cx.create_signal(0), cx.create_signal(0)};
        });
        // A copy escapes the render so the test can write to those same signals from outside.
        st = std::make_shared<PageState>(s);
        cx.use_effect([s, this] {
            ++n.effect_runs;
            n.effect_saw.push_back(s.tab.get() + "/" + std::to_string(s.period.get()));
        });
        return Nodes{el("p").text(s.tab.get() + std::to_string(s.unrelated.get()))};
    });
    EXPECT_EQ(n.renders, 1);
    EXPECT_EQ(n.effect_runs, 1);

    // An equal write still counts, so both the render and the effect, which each read tab, run
    // again.
    st->tab.set("jobs");  // the value it already holds
    settle();
    EXPECT_EQ(n.renders, 2);
    EXPECT_EQ(n.effect_runs, 2);

    st->unrelated.set(1);  // read by the render, not by the effect
    settle();
    EXPECT_EQ(n.renders, 3);
    EXPECT_EQ(n.effect_runs, 2);

    st->period.set(7);  // read by the effect only: no render needed, the effect runs
    settle();
    EXPECT_EQ(n.renders, 3);
    EXPECT_EQ(n.effect_runs, 3);
    // The effect saw jobs/0 on mount, jobs/0 again after the equal write, then jobs/7.
    EXPECT_EQ(n.effect_saw, (std::vector<std::string>{"jobs/0", "jobs/0", "jobs/7"}));
}

TEST_F(ScopeTest, WritesOfOneHandlerCoalesceIntoOneRender) {
    auto root = mount([&](Scope& cx) {
        ++n.renders;
        auto a = cx.use_signal<int>(0);
        auto b = cx.use_signal<int>(0);
        // The handler writes a twice and b once. All three writes fold into one pending render, so
        // the text goes from 0 to 2 + 1.
        return Nodes{el("button").text(std::to_string(a.get() + b.get())).on_click([a, b] {
            a.set(a.peek() + 1);
            b.set(b.peek() + 1);
            a.set(a.peek() + 1);
        })};
    });
    // fire_here calls the element's click handler directly, outside any render.
    ASSERT_TRUE(fire_here(std::get<Element>(root->tree()[0]), EventType::Click));
    EXPECT_EQ(n.renders, 1) << "the render is deferred, never inline in a write";
    settle();
    EXPECT_EQ(n.renders, 2);
    EXPECT_EQ(text_content(root->tree()), "3");
}

TEST_F(ScopeTest, SignalInitialValueIsComputedByTheFirstRenderOnly) {
    Signal<int> kept;
    auto root = mount([&](Scope& cx) {
        ++n.renders;
        // The initializer form of use_signal is called only by the first render; later renders get
        // the existing signal and skip the lambda.
        auto s = cx.use_signal<int>([&] {
            ++n.inits;
            return 41;
        });
        kept = s;
        return Nodes{el("p").text(std::to_string(s.get()))};
    });
    kept.set(kept.peek() + 1);
    settle();
    // Even this equal write renders again, hence three renders while the initializer stayed at one
    // call.
    kept.set(kept.peek());
    settle();
    EXPECT_EQ(n.renders, 3);
    EXPECT_EQ(n.inits, 1);
    EXPECT_EQ(text_content(root->tree()), "42");
}

TEST_F(ScopeTest, MemoIsComputedAgainOnlyAfterAWriteOfWhatItRead) {
    Signal<int> dep;
    Signal<int> other;
    auto root = mount([&](Scope& cx) {
        dep = cx.use_signal<int>(2);
        other = cx.use_signal<int>(0);
        // This memo reads no signal, so it is never marked dirty and runs only in the first
        // render.
        const auto& fixed = cx.use_memo([&] {
            ++n.inits;
            return std::string("periods");
        });
        // The signal is captured by value and read inside the memo, so only writes to dep make the
        // memo run again.
        const auto& doubled = cx.use_memo([d = dep, this] {
            ++n.memo_runs;
            return d.get() * 2;
        });
        return Nodes{el("p").text(fixed + std::to_string(doubled) + std::to_string(other.get()))};
    });
    // other is read by the render alone: the render reruns but reuses doubled without calling its
    // lambda.
    other.set(1);
    settle();
    EXPECT_EQ(n.memo_runs, 1);
    dep.set(5);
    settle();
    EXPECT_EQ(n.memo_runs, 2);
    EXPECT_EQ(n.inits, 1);
    // The text is periods, then 5 doubled to 10, then other's 1.
    EXPECT_EQ(text_content(root->tree()), "periods101");
}

TEST_F(ScopeTest, MountTaskStartsOnceAfterTheFirstRenderAndItsWritesRender) {
    int starts = 0;
    auto root = mount([&](Scope& cx) {
        ++n.renders;
        auto ticks = cx.use_signal<int>(0);
        // The factory runs once, after the first render, and the coroutine it returns is started
        // on the executor.
        cx.use_mount_task("tick", [&starts, ticks] {
            ++starts;
            return tick_once(ticks);
        });
        return Nodes{el("p").text(std::to_string(ticks.get()))};
    });
    EXPECT_EQ(text_content(root->tree()), "0") << "the task runs later, on the executor";
    settle();
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(n.renders, 2);
    EXPECT_EQ(text_content(root->tree()), "1");
}

TEST_F(ScopeTest, ContextIsTakenByTheFirstRenderAndKept) {
    struct App {
        int id = 7;
    };
    int provided = 0;
    auto app = std::make_shared<App>();
    RootContext ctx;
    // The provider runs only when a render first asks for App, and it runs just once.
    ctx.provide<App>([&] {
        ++provided;
        return app;
    });
    std::shared_ptr<App> seen;
    // It starts non-null so the test can tell that use_context returns nullptr for a type nobody
    // provided.
    std::shared_ptr<std::string> missing = std::make_shared<std::string>("x");
    Signal<int> s;
    auto root = mount(
        [&](Scope& cx) {
            seen = cx.use_context<App>();
            missing = cx.use_context<std::string>();
            s = cx.use_signal<int>(0);
            return Nodes{el("p").text(std::to_string(s.get()))};
        },
        ctx);
    // A second render must not call the provider again, so provided stays at 1.
    s.set(1);
    settle();
    EXPECT_EQ(provided, 1);
    EXPECT_EQ(seen, app);
    EXPECT_EQ(missing, nullptr);
}

TEST_F(ScopeTest, TasksSpawnedFromHandlersRunOnTheUiExecutorAndMayWait) {
    Signal<int> s;
    auto root = mount([&](Scope& cx) {
        s = cx.use_signal<int>(0);
        // cx.tasks() is captured so that a task spawned by the handler can outlive the click.
        return Nodes{el("button").on_click([tasks = cx.tasks(), sig = s, this] {
            tasks.spawn("wait",
                        [](Signal<int> sig, asio::any_io_executor ex) -> asio::awaitable<void> {
                            asio::steady_timer t(ex, std::chrono::milliseconds(1));
                            co_await t.async_wait(asio::use_awaitable);
                            sig.set(5);
                        }(sig, io.get_executor()));
        })};
    });
    fire_here(std::get<Element>(root->tree()[0]), EventType::Click);
    io.restart();
    // The coroutine waits on a real timer, so run_for is needed: poll alone would return before
    // the timer fires.
    io.run_for(std::chrono::seconds(5));
    EXPECT_EQ(s.peek(), 5);
}

TEST_F(ScopeTest, AnEffectThatThrowsIsLoggedAndTheOthersStillRun) {
    int second = 0;
    auto root = mount([&](Scope& cx) {
        // This throw is caught and logged, and the next effect still runs during mount.
        cx.use_effect([] { throw std::runtime_error("boom"); });
        cx.use_effect([&] { ++second; });
        return Nodes{};
    });
    EXPECT_EQ(second, 1);
}

struct Job {
    std::string id;
    int copies = 1;
};

// memo(name, key, deps..., build) keeps a row across renders. Its build is skipped unless the deps
// differ from the last render's or a signal read inside the build was written.
TEST_F(ScopeTest, MemoBuildsARowAgainOnlyWhenItsDepsChangeOrASignalItReadWasWritten) {
    Signal<std::vector<Job>> jobs;
    Signal<int> now;
    Signal<int> unrelated;
    std::vector<std::string> built;
    auto root = mount([&](Scope& cx) {
        jobs = cx.use_signal<std::vector<Job>>(std::vector<Job>{{"a"}, {"b"}, {"c"}});
        now = cx.use_signal<int>(0);
        unrelated = cx.use_signal<int>(0);
        // The render reads unrelated, so a write to it causes a render in which every row is kept.
        unrelated.get();
        Element list = el("ul");
        for (const Job& j : jobs.get()) {
            list.add(memo("row", j.id, j.copies, [&] {
                built.push_back(j.id);
                Element li = el("li").with_key(j.id).text(j.id + "x" + std::to_string(j.copies));
                if (j.id == "b") {
                    li.text("@" + std::to_string(now.get()));  // only b shows the clock
                }
                return li;
            }));
        }
        return nodes(std::move(list));
    });
    EXPECT_EQ(built, (std::vector<std::string>{"a", "b", "c"}));
    built.clear();
    unrelated.set(1);
    settle();
    EXPECT_EQ(built, std::vector<std::string>{});
    // Only b read now inside its build, so only b is built again.
    now.set(5);
    settle();
    EXPECT_EQ(built, std::vector<std::string>{"b"});
    // Swapping a and b leaves their keys and deps unchanged, so they are reused in the new order.
    // c's copies changed, so c is built.
    jobs.update([](auto& v) {
        v[2].copies = 2;
        std::swap(v[0], v[1]);
    });
    settle();
    // built was not cleared after the clock write, so the b is left over from then and c is the
    // only new build.
    EXPECT_EQ(built, (std::vector<std::string>{"b", "c"}));
    // The swap shows in the order: b with its clock, then a, then c with two copies.
    EXPECT_EQ(text_content(root->tree()), "bx1@5ax1cx2");
}

TEST_F(ScopeTest, MemoEntriesARenderDoesNotUseAreDroppedWithWhatTheyRead) {
    Signal<bool> show_b;
    Signal<int> b_data;
    int b_builds = 0;
    auto root = mount([&](Scope& cx) {
        ++n.renders;
        show_b = cx.use_signal<bool>(true);
        b_data = cx.use_signal<int>(0);
        Element list = el("ul");
        list.add(memo("row", "a", 0, [] { return el("li").text("a"); }));
        if (show_b.get()) {
            list.add(memo("row", "b", 0, [&] {
                ++b_builds;
                return el("li").text("b" + std::to_string(b_data.get()));
            }));
        }
        return nodes(std::move(list));
    });
    // Hiding b drops its memo entry in this render, and with it b's subscription to b_data.
    show_b.set(false);
    settle();
    const int renders = n.renders;
    b_data.set(1);
    settle();
    EXPECT_EQ(n.renders, renders) << "the dropped row's reads still render";
    show_b.set(true);
    settle();
    // The dropped entry is gone, so showing the row again builds it anew, and that build reads
    // b_data's new 1.
    EXPECT_EQ(b_builds, 2);
    EXPECT_EQ(text_content(root->tree()), "ab1");
}

TEST_F(ScopeTest, AWriteSeenInsideANestedMemoBuildsTheOuterOneAgainToo) {
    Signal<int> inner_data;
    auto root = mount([&](Scope& cx) {
        inner_data = cx.use_signal<int>(0);
        // The outer memo keeps the whole list. A read inside the inner row must also dirty the
        // outer entry, or the kept outer list would still show 0.
        return nodes(memo("list", "all", 0, [&] {
            return el("ul").add(memo(
                "row", "only", 0, [&] { return el("li").text(std::to_string(inner_data.get())); }));
        }));
    });
    inner_data.set(7);
    settle();
    EXPECT_EQ(text_content(root->tree()), "7");
}

TEST_F(ScopeTest, AKeyMetTwiceIsBuiltEachTimeAndABuildThatThrewIsBuiltAgain) {
    Signal<int> data;
    Signal<int> other;
    bool fail = false;
    int builds = 0;
    auto root = mount([&](Scope& cx) {
        data = cx.use_signal<int>(0);
        other = cx.use_signal<int>(0);
        other.get();
        Element list = el("ul");
        for (int i = 0; i < 2; ++i) {
            // The same key twice in one render: each call builds, so builds reaches 2 on mount.
            list.add(memo("row", "same", 0, [&] {
                ++builds;
                if (fail) {
                    throw std::runtime_error("no row");
                }
                return el("li").text(std::to_string(data.get()));
            }));
        }
        return nodes(std::move(list));
    });
    EXPECT_EQ(builds, 2);
    EXPECT_EQ(text_content(root->tree()), "00");
    // The build throws during the render that data's write triggers, so that render fails and the
    // shown tree stays.
    fail = true;
    data.set(1);
    settle();
    EXPECT_EQ(text_content(root->tree()), "00") << "the failed render left the tree shown";
    fail = false;
    other.set(1);  // a render in which the row's own deps and reads are as before
    settle();
    // The failed build was not kept, so this render builds both rows again and they show data's 1.
    EXPECT_EQ(text_content(root->tree()), "11");
    // Outside a render there is nothing to keep: it just builds.
    EXPECT_EQ(text_content(memo("row", "same", 0, [] { return el("p").text("x"); })->children),
              "x");
}

TEST(ScopeDeathTest, ChangingTheHookOrderAborts) {
    // threadsafe style runs the death test in a fresh run of the test binary instead of a plain
    // fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            asio::io_context io;
            Signal<bool> flip;
            auto root = UiRoot::create(
                [&](Scope& cx) {
                    flip = cx.use_signal<bool>(false);
                    // Once flip is true, the second hook slot asks for a string signal where the
                    // first render made an int. That mismatch aborts with a message containing
                    // "different order".
                    if (flip.get()) {
                        cx.use_signal<std::string>("");
                    } else {
                        cx.use_signal<int>(0);
                    }
                    return Nodes{};
                },
                {}, io.get_executor());
            root->mount();
            flip.set(true);
            io.poll();
        },
        "different order");
}

}  // namespace
}  // namespace tavlo::view
