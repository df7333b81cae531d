/*
 * Checks parse_page_message, which turns a JSON text from the page into a message with an event
 * type, target ids, a value, an input seq and a revision, and refuses anything not in exactly that
 * shape. Results behave like std::expected: they test true on success, and error() holds the
 * reason for a refusal. A view message must also carry a report of where the element stands, and
 * no other type may carry one. The limits on id count and byte size come from max_page_message_ids
 * and max_page_message_bytes.
 */
#include "view/page_message.hpp"

#include <string>

#include <gtest/gtest.h>

namespace tavlo::view {
namespace {

TEST(PageMessage, ReadsWhatTheApplierSends) {
    const auto msg =
        parse_page_message(R"({"type":"input","ids":[12,3],"value":"ab\u00e9","seq":4,"rev":9})");
    ASSERT_TRUE(msg) << msg.error();
    EXPECT_EQ(msg->type, EventType::Input);
    EXPECT_EQ(msg->ids, (std::vector<NodeId>{12, 3}));
    EXPECT_EQ(msg->value, "ab\xC3\xA9");
    EXPECT_EQ(msg->seq, 4u);
    EXPECT_EQ(msg->rev, 9u);
    // Each other type must parse with empty ids, an empty value and zero seq and rev, so empty
    // lists and zeros are valid input.
    for (const char* type : {"click", "change", "mousedown"}) {
        const std::string text =
            std::string(R"({"type":")") + type + R"(","ids":[],"value":"","seq":0,"rev":0})";
        EXPECT_TRUE(parse_page_message(text)) << type;
    }
}

TEST(PageMessage, AViewReportCarriesWhereTheElementStands) {
    // Field order does not matter, since view comes first here. The report's JSON names are item,
    // top and height, but ViewReport is built in the order top, height, item.
    const auto msg = parse_page_message(
        R"({"view":{"item":92.56,"top":-12.5,"height":633},"type":"view","ids":[40],)"
        R"("value":"","seq":0,"rev":3})");
    ASSERT_TRUE(msg) << msg.error();
    EXPECT_EQ(msg->type, EventType::View);
    EXPECT_EQ(msg->ids, (std::vector<NodeId>{40}));
    EXPECT_EQ(msg->view, (ViewReport{-12.5, 633, 92.56}));

    const std::string head = R"({"type":"view","ids":[40],"value":"","seq":0,"rev":3,"view":)";
    // Each entry is spliced after head as the value of view and closed with a brace, and every one
    // must make the whole message fail.
    const char* refused[] = {
        R"({"top":0,"height":633})",                     // item missing
        R"({"top":0,"height":633,"item":1,"width":3})",  // unknown field
        R"({"top":0,"height":633,"item":1,"item":2})",   // twice
        R"({"top":0,"height":-1,"item":1})",             // only top may be negative
        R"({"top":0,"height":633,"item":-0.5})",
        R"({"top":-1e10,"height":633,"item":1})",  // beyond any page
        R"({"top":0,"height":1e400,"item":1})",    // not finite
        R"({"top":"0","height":633,"item":1})",
        R"([0,633,1])",
        R"(null)",
    };
    for (const char* view : refused) {
        EXPECT_FALSE(parse_page_message(head + view + "}")) << view;
    }
    // The report is required on a view message and refused on any other type.
    EXPECT_FALSE(parse_page_message(R"({"type":"view","ids":[40],"value":"","seq":0,"rev":3})"))
        << "a view message without its report";
    EXPECT_FALSE(parse_page_message(R"({"type":"click","ids":[40],"value":"","seq":0,"rev":3,)"
                                    R"("view":{"top":0,"height":633,"item":1}})"))
        << "a report on a click";
}

TEST(PageMessage, RefusesAnythingElse) {
    // Every case must fail: the wrong JSON shape, missing, extra or repeated fields, wrong value
    // types, ids outside unsigned 32 bits, a seq at 2^53 where a JavaScript number stops being
    // exact, a decimal point in an id even when it is whole, trailing text, and a lone surrogate
    // in a string.
    const char* cases[] = {
        "",
        "[]",
        "null",
        R"({"type":"click","ids":[1],"value":"","seq":0})",                // rev missing
        R"({"type":"click","ids":[1],"value":"","seq":0,"rev":0,"x":1})",  // extra field
        R"({"type":"submit","ids":[1],"value":"","seq":0,"rev":0})",       // unknown type
        R"({"type":1,"ids":[1],"value":"","seq":0,"rev":0})",
        R"({"type":"click","ids":1,"value":"","seq":0,"rev":0})",
        R"({"type":"click","ids":["1"],"value":"","seq":0,"rev":0})",
        R"({"type":"click","ids":[-1],"value":"","seq":0,"rev":0})",
        R"({"type":"click","ids":[1.5],"value":"","seq":0,"rev":0})",
        R"({"type":"click","ids":[4294967296],"value":"","seq":0,"rev":0})",  // above 32 bits
        R"({"type":"click","ids":[[1]],"value":"","seq":0,"rev":0})",
        R"({"type":"click","ids":[1],"value":null,"seq":0,"rev":0})",
        R"({"type":"click","ids":[1],"value":"","seq":-1,"rev":0})",
        R"({"type":"click","ids":[1],"value":"","seq":1e300,"rev":0})",
        R"({"type":"click","ids":[1],"value":"","seq":0,"rev":"0"})",
        R"({"type":"click","ids":[1],"value":"","seq":0,"rev":0} x)",
        R"({"type":"click","type":"input","ids":[1],"value":"","seq":0,"rev":0})",  // twice
        R"({"type":"click","ids":[3.0],"value":"","seq":0,"rev":0})",  // JSON.stringify writes 3
        R"({"type":"click","ids":[1],"value":"","seq":9007199254740992,"rev":0})",  // 2^53
        R"({"type":"click","ids":[1],"value":"\ud800","seq":0,"rev":0})",  // lone surrogate
    };
    for (const char* c : cases) {
        EXPECT_FALSE(parse_page_message(c)) << c;
    }
    std::string many = R"({"type":"click","ids":[)";
    // The loop runs max_page_message_ids + 1 times, so a limit of 3 would write [1,1,1,1], one id
    // over the limit.
    for (std::size_t i = 0; i <= max_page_message_ids; ++i) {
        many += i == 0 ? "1" : ",1";
    }
    many += R"(],"value":"","seq":0,"rev":0})";
    EXPECT_FALSE(parse_page_message(many));
    // The value alone is max_page_message_bytes long, so the whole text with its other fields is
    // past the byte limit.
    const std::string huge = R"({"type":"input","ids":[1],"value":")" +
                             std::string(max_page_message_bytes, 'a') + R"(","seq":0,"rev":0})";
    EXPECT_FALSE(parse_page_message(huge));
}

}  // namespace
}  // namespace tavlo::view
