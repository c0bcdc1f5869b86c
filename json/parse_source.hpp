#pragma once

#include <boost/json/error.hpp>
#include <string>
#include <string_view>

// What boost::json::basic_parser reads for one whole text. The parser counts a number's exponent
// in an int and refuses one past INT_MAX (error::exponent_overflow), although such a number is
// a value like any other: 0e2147483648 is 0, 1e-99999999999 underflows to 0.0. A text it refuses
// so is read again from a stand-in: the text with the digits of every exponent made zeros, which
// the parser takes. The stand-in is as long as the text, so an offset into one is an offset into
// the other, and the parser's number texts are mapped back to the text's own, whose digits give
// the value.
namespace zarn::json {

class ParseSource {
  public:
    // `text` must outlive this.
    explicit ParseSource(std::string_view text) : text_(text), parsed_(text) {}
    ParseSource(const ParseSource&) = delete;
    ParseSource& operator=(const ParseSource&) = delete;

    // What the parser reads: the text, or its stand-in.
    std::string_view parsed() const { return parsed_; }

    // After a parse of parsed() stopped with `ec`: true when the parser refused an exponent of
    // the text itself; parsed() is then the stand-in, to be read by a fresh parser and handler.
    bool read_again_after(boost::json::error_code ec);

    // The text's own bytes for a piece of parsed() (a piece of a number, as handed over).
    std::string_view own(std::string_view piece) const {
        return {text_.data() + (piece.data() - parsed_.data()), piece.size()};
    }

  private:
    std::string_view text_;
    std::string stand_in_;
    std::string_view parsed_;
};

}  // namespace zarn::json
