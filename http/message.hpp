#pragma once

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/verb.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zarn::http {

// How reading the request body ended; the handler that wants the body decides
// what to answer for each outcome.
enum class BodyStatus {
    complete,   // `body` holds the whole body
    too_large,  // the body exceeded the limit the router asked for
    failed,     // reading failed; `body_error` describes why
};

// The fields of a request head, in order of arrival. Beast's own container cannot hold a name or
// value past 64 KiB; this one holds any field that fits in the head.
class Headers {
  public:
    struct Field {
        boost::beast::http::field name;  // `unknown` for names Beast does not know
        std::string name_text;           // as received
        std::string value;
    };

    void insert(std::string_view name, std::string_view value);
    void insert(boost::beast::http::field name, std::string_view name_text, std::string_view value);

    // The value of the first field of that name, or nullptr. Names compare without regard to
    // case.
    const std::string* find(std::string_view name) const;
    const std::string* find(boost::beast::http::field name) const;
    // The value of the first field of that name, or "" when there is none.
    std::string_view operator[](boost::beast::http::field name) const;

    const std::vector<Field>& fields() const { return fields_; }

  private:
    std::vector<Field> fields_;
};

// One parsed request as the HTTP layer hands it to the router. Handlers are plain
// functions of this, so they run without a socket.
struct HttpRequest {
    boost::beast::http::verb method = boost::beast::http::verb::get;
    std::string method_text = "GET";  // as received, for methods Beast does not know
    std::string target = "/";         // request target as received: origin or absolute form
    unsigned version = 11;            // 10 or 11
    Headers headers;
    std::string body;  // only filled for requests whose route asks for the body
    BodyStatus body_status = BodyStatus::complete;
    std::string body_error;
    // The request's BasePath, stored by the router before any handler runs.
    // Points into `headers` (or is empty): valid only while they are unchanged.
    std::string_view base_path;

    // The path component of the target: everything before '?', "/" when empty. An absolute-form
    // target ("http://host/path") gives the path after its authority.
    std::string_view path() const;
};

// A complete response. Header names are written on the wire exactly as stored
// (lower case); the HTTP layer adds content-length and date itself.
struct HttpResponse {
    unsigned status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // Replaces every header of that name (compared without regard to case), or
    // appends it when there is none.
    void set_header(std::string_view name, std::string value);
    // Appends a header beside any of the same name.
    void add_header(std::string_view name, std::string value);
    // The first value of that header, or nullptr.
    const std::string* find_header(std::string_view name) const;
};

// `status` with `body` as UTF-8 plain text: the form of every refusal that explains itself.
HttpResponse text_response(unsigned status, std::string body);

}  // namespace zarn::http
