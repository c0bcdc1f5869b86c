#include "service/audit_log.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace zarn::service {
namespace {

using Outcome = frontend::CallRecord::Outcome;
using namespace std::chrono_literals;
using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Call {
    std::string method = "db.delete";
    std::string params = R"({"name":"articles"})";
    std::string id = "7";
    HeaderList headers = {};
    Outcome outcome = Outcome::result;
    int error_code = 0;
    std::chrono::steady_clock::duration time = 1500us;
};

std::string message_of(const Call& call) {
    http::HttpRequest request;
    for (const auto& [name, value] : call.headers) request.headers.insert(name, value);
    const frontend::CallRecord record{call.method,  call.params,     call.id,  request,
                                      call.outcome, call.error_code, call.time};
    return audit_message(record);
}

TEST(AuditMessage, TellsTheCallOnOneLine) {
    const std::string tail = " id=7 user=- client=- -> result 1.5 ms";
    const std::string long_id = '"' + std::string(audit_value_limit, 'i') + '"';
    const std::string pad(190, 'a');
    const struct {
        const char* label;
        Call call;
        std::string message;
    } cases[] = {
        {"user and client from the front",
         {.headers = {{"X-Remote-User", "ann"}, {"X-Forwarded-For", "203.0.113.5"}}},
         R"(audit db.delete {"name":"articles"} id=7 user=ann client=203.0.113.5 -> result 1.5 ms)"},
        {"the first of several forwarded addresses, before X-Real-IP",
         {.headers = {{"X-Real-IP", "198.51.100.1"},
                      {"x-forwarded-for", " 203.0.113.5 , 10.0.0.1"}}},
         R"(audit db.delete {"name":"articles"} id=7 user=- client=203.0.113.5 -> result 1.5 ms)"},
        {"X-Real-IP when X-Forwarded-For names nobody first",
         {.headers = {{"X-Forwarded-For", ", 10.0.0.1"}, {"X-Real-IP", "198.51.100.1"}}},
         R"(audit db.delete {"name":"articles"} id=7 user=- client=198.51.100.1 -> result 1.5 ms)"},
        {"empty headers as none",
         {.headers = {{"X-Remote-User", ""}, {"X-Forwarded-For", ""}, {"X-Real-IP", " "}}},
         R"(audit db.delete {"name":"articles"})" + tail},
        {"a backend error with its code",
         {.outcome = Outcome::error, .error_code = -32602, .time = 3ms + 40us},
         R"(audit db.delete {"name":"articles"} id=7 user=- client=- -> error -32602 3.0 ms)"},
        {"backend unavailable, a long time",
         {.method = "server.exit",
          .params = "{}",
          .outcome = Outcome::backend_unavailable,
          .time = 2s},
         "audit server.exit {} id=7 user=- client=- -> backend unavailable 2000.0 ms"},
        {"refused: no backend time",
         {.outcome = Outcome::refused, .time = {}},
         R"(audit db.delete {"name":"articles"} id=7 user=- client=- -> refused)"},
        {"id forms as written",
         {.params = "[1,2]", .id = R"("a b")", .time = 125us},
         R"(audit db.delete [1,2] id="a b" user=- client=- -> result 0.1 ms)"},
        {"id null",
         {.id = "null"},
         R"(audit db.delete {"name":"articles"} id=null)" + tail.substr(5)},
        {"id fractional",
         {.id = "1.5E3"},
         R"(audit db.delete {"name":"articles"} id=1.5E3)" + tail.substr(5)},
        {"a long id cut",
         {.id = long_id},
         R"(audit db.delete {"name":"articles"} id=")" + std::string(audit_value_limit - 1, 'i') +
             "... (2 more bytes)" + tail.substr(5)},
        {"params cut at the limit before a UTF-8 sequence",
         {.params = R"({"name":")" + pad + "\xc3\xa9" + R"("})"},
         R"(audit db.delete {"name":")" + pad + "... (4 more bytes)" + tail},
        {"params at the limit kept whole",
         {.params = R"({"name":")" + pad.substr(1) + R"("})"},
         R"(audit db.delete {"name":")" + pad.substr(1) + R"("})" + tail},
        {"line breaks, controls, quotes and markup escaped to one line",
         {.method = "db.delete\nINFO x",
          .params = "{\"name\":\"a\\n<b onclick=\\\"x\\\">\xe2\x80\xa8\"}",
          .headers = {{"X-Remote-User", "ann\r\n\x1b[31m\"root\""},
                      {"X-Forwarded-For", "<script>\t1.2.3.4"}}},
         "audit db.delete\\nINFO x {\"name\":\"a\\\\n<b onclick=\\\\\"x\\\\\">\\u{2028}\"} id=7 "
         "user=ann\\r\\n\\u{1b}[31m\"root\" client=<script>\\t1.2.3.4 -> result 1.5 ms"},
        {"bytes that are not UTF-8",
         {.headers = {{"X-Remote-User", "\xff\xfe"}}},
         R"(audit db.delete {"name":"articles"} id=7 user=\xFF\xFE client=- -> result 1.5 ms)"},
        {"an unknown method, a long one cut, header values too",
         {.method = std::string(audit_value_limit + 3, 'm'),
          .params = "{}",
          .headers = {{"X-Remote-User", std::string(audit_value_limit + 1, 'u')}}},
         "audit " + std::string(audit_value_limit, 'm') + "... (3 more bytes) {} id=7 user=" +
             std::string(audit_value_limit, 'u') + "... (1 more bytes) client=- -> result 1.5 ms"},
        {"no method", {.method = ""}, R"(audit - {"name":"articles"})" + tail},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(message_of(c.call), c.message) << c.label;
    }
}

TEST(AuditMessage, IsAuditedForChangesAndUnknownMethodsOnly) {
    http::HttpRequest request;
    const struct {
        std::string_view method;
        Outcome outcome;
        bool audited;
    } cases[] = {
        {"db.delete", Outcome::result, true},
        {"server.exit", Outcome::backend_unavailable, true},
        {"index.commit", Outcome::refused, true},
        {"no.such", Outcome::error, true},
        {"", Outcome::error, true},  // sent on to the backend as it is
        {"", Outcome::refused, false},
        {"doc.add", Outcome::result, false},
        {"doc.add_batch", Outcome::result, false},
        {"db.list", Outcome::result, false},
        {"server.ping", Outcome::backend_unavailable, false},
    };
    for (const auto& c : cases) {
        const frontend::CallRecord record{c.method, "{}", "1", request, c.outcome};
        EXPECT_EQ(is_audited(record), c.audited) << c.method;
    }
}

}  // namespace
}  // namespace zarn::service
