#pragma once

#include <boost/json/storage_ptr.hpp>
#include <boost/json/value_stack.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/json.hpp"

namespace zarn::json {

// Builds one Value from the events of boost::json::basic_parser. Both the
// reader and the reply decoder feed it, the latter only with the members it
// keeps. Numbers are converted from their text: integers keep Boost's kind,
// everything else goes through the correctly rounded conversion.
class ValueBuilder {
  public:
    ValueBuilder() : stack_({}, temp_, sizeof temp_) {}
    ValueBuilder(const ValueBuilder&) = delete;
    ValueBuilder& operator=(const ValueBuilder&) = delete;

    // Starts a new value whose storage is `storage`.
    void start(boost::json::storage_ptr storage) {
        stack_.reset(std::move(storage));
        depth_ = 0;
    }
    // True once a started value is whole.
    bool done() const { return depth_ == 0; }
    Value release() { return stack_.release(); }

    // Each returns true when the event was taken; false with `ec` set otherwise.
    bool array_begin() {
        ++depth_;
        return true;
    }
    bool array_end(std::size_t n) {
        stack_.push_array(n);
        --depth_;
        return true;
    }
    bool object_begin() {
        ++depth_;
        return true;
    }
    bool object_end(std::size_t n) {
        stack_.push_object(n);
        --depth_;
        return true;
    }
    bool key_part(std::string_view s) {
        stack_.push_chars(s);
        return true;
    }
    bool key(std::string_view s) {
        stack_.push_key(s);
        return true;
    }
    bool string_part(std::string_view s) {
        stack_.push_chars(s);
        return true;
    }
    bool string(std::string_view s) {
        stack_.push_string(s);
        return true;
    }
    bool number_part(std::string_view s) {
        number_.append(s);
        return true;
    }
    bool int64(std::int64_t i, std::string_view s);
    bool uint64(std::uint64_t u, std::string_view s);
    bool double_text(std::string_view s, boost::json::error_code& ec);
    bool boolean(bool b) {
        stack_.push_bool(b);
        return true;
    }
    bool null() {
        stack_.push_null();
        return true;
    }

  private:
    // Temporaries of small documents stay in here instead of the heap.
    unsigned char temp_[4096];
    boost::json::value_stack stack_;
    // The leading parts of a number split by the parser; usually empty.
    std::string number_;
    std::size_t depth_ = 0;
};

}  // namespace zarn::json
