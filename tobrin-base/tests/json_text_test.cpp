#include "tobrin-base/json_text.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using tobrin::base::compact_json;

// Pages, reports and the second-launch channel compare these bytes: no blank, keys in
// the order the tree keeps them, and a stray byte mended instead of thrown.
TEST(CompactJson, WritesNoBlankKeepsTheTreesOrderAndMendsBytesThatAreNotUtf8)
{
    nlohmann::ordered_json ordered;
    ordered["state"] = "error";
    ordered["at"] = nullptr;
    ordered["list"] = { 1, "a b" };
    EXPECT_EQ(compact_json(ordered), R"({"state":"error","at":null,"list":[1,"a b"]})");

    nlohmann::json sorted { { "text", std::string("bad \xff byte") }, { "exitCode", 2 } };
    EXPECT_EQ(compact_json(sorted), "{\"exitCode\":2,\"text\":\"bad \xef\xbf\xbd byte\"}");
    EXPECT_EQ(compact_json(nlohmann::ordered_json(std::string("\xc3"))), "\"\xef\xbf\xbd\"");
}
