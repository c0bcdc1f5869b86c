#include "service/origin_log.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zarn::service {
namespace {

TEST(OriginRefusalMessage, NamesWhatTheRefusalWasJudgedOnOnOneLine) {
    constexpr auto none = std::nullopt;
    const std::string advice =
        "pass the Host with its port or set X-Forwarded-Host at the reverse proxy, or add the "
        "origin to ZARN_INDEXER_UI_TRUSTED_ORIGINS";
    const std::string long_host = std::string(refused_value_limit, 'h') + ".example";
    const std::string long_origin = "http://" + long_host;
    const struct {
        const char* label;
        frontend::OriginHeaders refused;
        bool last;
        std::string message;
    } cases[] = {
        {"judged on Host",
         {"http://a.example:8080", none, "a.example", none},
         false,
         "Refused a cross-origin request from \"http://a.example:8080\" (Host \"a.example\", "
         "X-Forwarded-Host none): " +
             advice},
        {"judged on Host and X-Forwarded-Host, Host empty",
         {"http://a.example:8080", none, "", "b.example"},
         false,
         "Refused a cross-origin request from \"http://a.example:8080\" (Host \"\", "
         "X-Forwarded-Host \"b.example\"): " +
             advice},
        {"no Host",
         {"null", none, none, none},
         false,
         "Refused a cross-origin request from \"null\" (Host none, X-Forwarded-Host none): " +
             advice},
        {"judged on Sec-Fetch-Site",
         {"https://evil.example", "cross-site", "a.example", "a.example"},
         false,
         "Refused a cross-origin request from \"https://evil.example\" (Sec-Fetch-Site "
         "\"cross-site\"): add the origin to ZARN_INDEXER_UI_TRUSTED_ORIGINS to admit it"},
        {"no Origin",
         {none, "same-site", "a.example", none},
         false,
         "Refused a cross-origin request without Origin (Sec-Fetch-Site \"same-site\"): only "
         "\"*\" in ZARN_INDEXER_UI_TRUSTED_ORIGINS admits it"},
        {"controls, quotes and bytes that are not UTF-8 escaped",
         {"http://a\n\x1b[31m\"\\.example\xff", none, "a\tb", "c\r\nX-Injected: 1"},
         false,
         "Refused a cross-origin request from \"http://a\\n\\u{1b}[31m\\\"\\\\.example\\xFF\" "
         "(Host \"a\\tb\", X-Forwarded-Host \"c\\r\\nX-Injected: 1\"): " +
             advice},
        {"long values cut",
         {long_origin, none, long_host, none},
         false,
         "Refused a cross-origin request from \"http://" +
             std::string(refused_value_limit - 7, 'h') + "\"... (" +
             std::to_string(7 + long_host.size() - refused_value_limit) + " more bytes) (Host \"" +
             std::string(refused_value_limit, 'h') +
             "\"... (8 more bytes), X-Forwarded-Host none): " + advice},
        {"the last origin told of",
         {"https://evil.example", "cross-site", none, none},
         true,
         "Refused a cross-origin request from \"https://evil.example\" (Sec-Fetch-Site "
         "\"cross-site\"): add the origin to ZARN_INDEXER_UI_TRUSTED_ORIGINS to admit it (the "
         "64th origin refused: refusals from further origins are not logged)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(origin_refusal_message(c.refused, c.last), c.message);
    }
}

}  // namespace
}  // namespace zarn::service
