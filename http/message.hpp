#pragma once

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/verb.hpp>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/recycled.hpp"

namespace zarn::http {

// How reading the request body ended; the handler that wants the body decides
// what to answer for each outcome.
enum class BodyStatus {
    complete,   // `body` holds the whole body
    too_large,  // the body exceeded the limit its route asked for
    failed,     // reading failed; `body_error` describes why
};

// The fields of a request head, in order of arrival. Beast's own container cannot hold a name or
// value past 64 KiB; this one holds any field that fits in the head. Names and values lie one
// after another in a single string, and both it and the list of fields are taken from the
// thread's spares and given back at the end, so that a common request allocates none of them.
// Besides the names and values, a field costs 12 bytes (less than 4 GiB of them in all).
class Headers {
  public:
    struct Field {
        boost::beast::http::field name;  // `unknown` for names Beast does not know
        std::string_view name_text;      // as received
        std::string_view value;
    };

    // The fields in order of arrival, valid while the headers are unchanged.
    class FieldRange {
      public:
        class Iterator {
          public:
            Iterator(const Headers& headers, std::size_t at) : headers_(&headers), at_(at) {}
            Field operator*() const { return headers_->field_at(at_); }
            Iterator& operator++() {
                ++at_;
                return *this;
            }
            bool operator==(const Iterator& other) const { return at_ == other.at_; }

          private:
            const Headers* headers_;
            std::size_t at_;
        };

        explicit FieldRange(const Headers& headers) : headers_(headers) {}
        std::size_t size() const { return headers_.entries_.size(); }
        bool empty() const { return size() == 0; }
        Field operator[](std::size_t at) const { return headers_.field_at(at); }
        Iterator begin() const { return {headers_, 0}; }
        Iterator end() const { return {headers_, size()}; }

      private:
        const Headers& headers_;
    };

    Headers() = default;
    Headers(const Headers&) = default;
    Headers(Headers&&) noexcept = default;
    Headers& operator=(const Headers&) = default;
    Headers& operator=(Headers&&) noexcept = default;
    ~Headers();

    void insert(std::string_view name, std::string_view value);
    void insert(boost::beast::http::field name, std::string_view name_text, std::string_view value);

    // The value of the first field of that name, or nothing. Names compare without regard to
    // case. The value is valid while the headers are unchanged.
    std::optional<std::string_view> find(std::string_view name) const;
    std::optional<std::string_view> find(boost::beast::http::field name) const;
    // The value of the first field of that name, or "" when there is none.
    std::string_view operator[](boost::beast::http::field name) const;

    FieldRange fields() const { return FieldRange(*this); }

    // The bytes its storage takes, room not yet used included.
    std::size_t storage_bytes() const {
        return text_.capacity() + entries_.capacity() * sizeof(Entry);
    }

  private:
    // Where a field lies in `text_`: its name at `at`, its value after the name up to where the
    // next field begins (or to the end). Small, since a head of many small fields has one each.
    struct Entry {
        std::uint32_t at;
        std::uint32_t name_size;
        boost::beast::http::field name;
    };

    // Storage a thread keeps between requests, each at most what a large head needs, so that
    // one huge head does not stay with the thread.
    using SpareTexts = base::Recycled<std::string, 16'384>;
    using SpareEntries = base::Recycled<std::vector<Entry>, 64>;

    Field field_at(std::size_t at) const;
    std::string_view value_at(std::size_t at) const {
        const std::size_t first = entries_[at].at + entries_[at].name_size;
        const std::size_t end = at + 1 < entries_.size() ? entries_[at + 1].at : text_.size();
        return std::string_view(text_).substr(first, end - first);
    }

    std::string text_;
    std::vector<Entry> entries_;
};

// One parsed request as the HTTP layer hands it to the routes. Handlers are plain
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
    // The request's BasePath, set by the route table's first step before any handler runs.
    // Points into `headers` (or is empty): valid only while they are unchanged.
    std::string_view base_path;

    // The path component of the target: everything before '?', "/" when empty. An absolute-form
    // target ("http://host/path") gives the path after its authority.
    std::string_view path() const;
};

// A header name or value of a response: the text of a constant that lives as long as the program
// (taken as it is, never copied), or a string of its own.
class HeaderText {
  public:
    HeaderText() = default;
    HeaderText(std::string text) : owned_(std::move(text)) {}
    HeaderText(std::string_view text) : owned_(text) {}
    HeaderText(const char* text) : owned_(text) {}

    // `text` must outlive every response that holds it: a literal, or a constant of the program.
    static HeaderText constant(std::string_view text) {
        HeaderText constant_text;
        constant_text.constant_ = text;
        return constant_text;
    }

    std::string_view view() const {
        return constant_.data() != nullptr ? constant_ : std::string_view(owned_);
    }
    operator std::string_view() const { return view(); }

    friend bool operator==(const HeaderText& a, const HeaderText& b) {
        return a.view() == b.view();
    }
    friend std::ostream& operator<<(std::ostream& out, const HeaderText& text);

  private:
    std::string owned_;
    std::string_view constant_;
};

// A complete response. Header names are written on the wire exactly as stored
// (lower case); the HTTP layer adds content-length and date itself.
struct HttpResponse {
    unsigned status = 200;
    std::vector<std::pair<HeaderText, HeaderText>> headers;
    std::string body;

    // Replaces every header of that name (compared without regard to case), or
    // appends it when there is none.
    void set_header(HeaderText name, HeaderText value);
    // Appends a header beside any of the same name.
    void add_header(HeaderText name, HeaderText value);
    // The first value of that header, or nullptr.
    const HeaderText* find_header(std::string_view name) const;
    // Room for `count` headers, in the storage of an earlier response of the thread if there is
    // one (see recycle_headers).
    void reserve_headers(std::size_t count);
};

// Hands the storage of `response`'s headers to the thread's spares, once the response is sent.
void recycle_headers(HttpResponse& response) noexcept;

// `status` with `body` of the media type `content_type`, which must outlive every response that
// holds it (a literal, or a constant of the program).
HttpResponse typed_response(unsigned status, std::string_view content_type, std::string body);

// `status` with `body` as UTF-8 plain text: the form of every refusal that explains itself.
HttpResponse text_response(unsigned status, std::string body);

// `text` without the optional white space (spaces and tabs) around it.
std::string_view trim_ows(std::string_view text);

// The first member of a comma-separated field value, trimmed: the one a proxy in front added
// first (X-Forwarded-For, X-Forwarded-Host).
std::string_view first_list_member(std::string_view value);

}  // namespace zarn::http
