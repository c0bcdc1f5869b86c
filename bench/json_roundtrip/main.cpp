// The JSON work of one proxied 1 MiB "doc.add_batch" call, stage by stage and on one thread:
// the request body read, the backend envelope written, the backend's reply decoded and the
// client's reply written. The documents are those bench/run.sh sends and answers with.
// With "small", the two rewrites of a proxied "server.ping" instead (the request body and the
// backend's reply), N times each and nothing else: run it under callgrind with 0 and with N and
// divide the difference by N for the instructions of one call.
//
//   json_roundtrip [iterations]      (run it under taskset -c N)
//   json_roundtrip small N
#include <boost/json/monotonic_resource.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "base/allocator_tuning.hpp"
#include "json/json.hpp"
#include "json/rewrite.hpp"
#include "openrpc/request.hpp"
#include "openrpc/response.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t mebibyte = 1048576;
constexpr std::string_view sentence =
    "The quick brown fox jumps over the lazy dog while the indexer keeps every word of it. ";

std::string batch_request() {
    const std::string body = std::string(sentence) + std::string(sentence);
    std::string out =
        R"({"jsonrpc":"2.0","method":"doc.add_batch","params":{"db":"bench","documents":[)";
    std::size_t size = 90;
    char doc[512];
    for (int n = 0; size < mebibyte - 400; ++n) {
        int length = std::snprintf(
            doc, sizeof doc,
            R"(%s{"body":"%s","id":"doc-%06d","tags":["bench","batch"],"title":"Document %d"})",
            n ? "," : "", body.c_str(), n, n);
        out.append(doc, length);
        size += length - (n ? 1 : 0) + 1;
    }
    out += R"(]},"id":1})";
    return out;
}

std::string batch_reply() {
    const std::string body = std::string(sentence) + std::string(sentence);
    std::string out = R"({"id":1,"jsonrpc":"2.0","result":{"documents":[)";
    std::size_t size = 60;
    int n = 0;
    char doc[512];
    for (; size < mebibyte - 200; ++n) {
        int length = std::snprintf(
            doc, sizeof doc,
            R"(%s{"body":"%s","id":"doc-%06d","seq":%d,"status":"indexed","title":"Document %d"})",
            n ? "," : "", body.c_str(), n, n + 1, n);
        out.append(doc, length);
        size += length - (n ? 1 : 0) + 1;
    }
    std::snprintf(doc, sizeof doc, R"(],"indexed":%d,"last":"doc-%06d"}})", n, n - 1);
    out += doc;
    return out;
}

struct Stage {
    const char* name;
    std::size_t bytes = 0;
    Clock::duration spent{};
};

void report(const Stage& stage, int iterations) {
    double ns = std::chrono::duration<double, std::nano>(stage.spent).count() / iterations;
    std::printf("%-16s %9zu B %9.0f us %7.3f ns/B %8.1f MB/s\n", stage.name, stage.bytes, ns / 1000,
                ns / stage.bytes, stage.bytes / ns * 1000);
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "json_roundtrip: %s\n", what);
    std::exit(1);
}

// Both rewrites of one proxied ping, as the proxy and the reply's decoder ask for them.
std::size_t small_calls(int iterations) {
    using zarn::json::Outermost;
    static constexpr std::string_view request =
        R"({"jsonrpc":"2.0","method":"server.ping","params":{},"id":1})";
    static constexpr std::string_view reply =
        R"({"jsonrpc":"2.0","id":1,"result":{"status":"ok","version":"0.1.3"}})";
    std::size_t check = 0;
    for (int i = 0; i < iterations; ++i) {
        for (std::string_view text : {request, reply}) {
            auto written = zarn::json::rewrite(text, Outermost::members_only);
            if (!written) fail("rewrite");
            check += written->text.size() + written->members.size();
        }
    }
    return check;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace zarn;
    // The allocator as the service sets it up: large blocks are reused, not faulted in anew.
    base::tune_allocator(1);  // one thread
    if (argc > 1 && std::strcmp(argv[1], "small") == 0) {
        const int calls = argc > 2 ? std::atoi(argv[2]) : 0;
        std::printf("%zu bytes written\n", small_calls(calls));
        return 0;
    }
    const int iterations = argc > 1 ? std::atoi(argv[1]) : 200;
    const std::string request = batch_request();
    const std::string reply = batch_reply();

    Stage read_request{"read request"};
    Stage write_envelope{"write envelope"};
    Stage rewrite_request{"rewrite request"};
    Stage text_envelope{"text envelope"};
    Stage rewrite_reply{"rewrite reply"};
    Stage text_reply{"text reply"};
    Stage read_reply{"read reply"};
    Stage write_reply{"write reply"};
    Stage total{"whole call"};
    std::size_t check = 0;

    for (int i = 0; i < iterations + 1; ++i) {
        // As the proxy does it: one arena per request for the body and the reply.
        boost::json::monotonic_resource arena(request.size() + 256);
        auto t0 = Clock::now();
        auto parsed = json::read(request, &arena);
        if (!parsed) fail(parsed.error().message.c_str());
        boost::json::object& members = parsed.value().as_object();
        std::string_view method = members.at("method").as_string();
        std::string id_text = json::write(members.at("id"));
        json::Value params = std::move(members.at("params"));
        auto t1 = Clock::now();
        const openrpc::JsonRpcRequest<json::Value> envelope{std::string(method), std::move(params),
                                                            7};
        auto text = openrpc::write_request(envelope);
        if (!text) fail("envelope");
        auto t2 = Clock::now();
        auto result = openrpc::parse_rpc_response(reply, &arena);
        if (!result) fail(result.error().message().c_str());
        auto t3 = Clock::now();
        std::string out = R"({"jsonrpc":"2.0","id":)" + id_text + R"(,"result":)";
        json::write(result.value(), out);
        out += '}';
        auto t4 = Clock::now();
        // The path the proxy takes for most bodies: rewritten in one pass, no values built.
        auto written = json::rewrite(request, json::Outermost::members_only);
        if (!written) fail("rewrite");
        std::string_view params_text;
        for (const auto& member : written->members) {
            if (written->name(member) == "params") params_text = written->value(member);
        }
        auto t5 = Clock::now();
        std::string direct = R"({"jsonrpc":"2.0","method":"doc.add_batch","params":)";
        direct.reserve(direct.size() + params_text.size() + 16);
        direct += params_text;
        direct += R"(,"id":7})";
        auto t6 = Clock::now();
        auto result_text = openrpc::parse_rpc_response_as_text(reply, &arena);
        if (!result_text) fail(result_text.error().message().c_str());
        auto t7 = Clock::now();
        std::string answer = R"({"jsonrpc":"2.0","id":)" + id_text + R"(,"result":)";
        answer += result_text.value();
        answer += '}';
        auto t8 = Clock::now();
        if (direct != text.value()) fail("the rewritten envelope differs");
        if (answer != out) fail("the rewritten reply differs");
        check += text.value().size() + out.size();
        if (i == 0) {
            // The first round warms the caches and the allocator and is not counted.
            read_request.bytes = request.size();
            write_envelope.bytes = text.value().size();
            read_reply.bytes = reply.size();
            write_reply.bytes = out.size();
            total.bytes = request.size();
            rewrite_request.bytes = request.size();
            text_envelope.bytes = direct.size();
            rewrite_reply.bytes = reply.size();
            text_reply.bytes = answer.size();
            continue;
        }
        read_request.spent += t1 - t0;
        write_envelope.spent += t2 - t1;
        read_reply.spent += t3 - t2;
        write_reply.spent += t4 - t3;
        total.spent += t4 - t0;
        rewrite_request.spent += t5 - t4;
        text_envelope.spent += t6 - t5;
        rewrite_reply.spent += t7 - t6;
        text_reply.spent += t8 - t7;
    }
    for (const Stage* stage : {&read_request, &write_envelope, &read_reply, &write_reply, &total,
                               &rewrite_request, &text_envelope, &rewrite_reply, &text_reply}) {
        report(*stage, iterations);
    }
    std::printf("(%d iterations, %zu bytes written)\n", iterations, check);
    return 0;
}
