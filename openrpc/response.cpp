/*
 * Decodes a JSON-RPC reply into its result, or into an error that tells a server's own error from
 * a malformed reply. parse_rpc_response feeds the body to a Boost.JSON basic_parser, whose events
 * drive ResponseHandler. For a new value the handler asks next_slot where it belongs, then opens a
 * frame, fills an envelope field, hands it to the builder or skips it; while a value is being
 * built or skipped, its inner events bypass that choice. The text entry point tries
 * verbatim_rpc_result first when fast paths are compiled in, and otherwise decodes the result and
 * writes it out again.
 */
#include "openrpc/response.hpp"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/monotonic_resource.hpp>
#include <charconv>
#include <exception>
#include <new>
#include <optional>
#include <string>

#include "base/fast_paths.hpp"
#include "json/number_text.hpp"
#include "json/parse_fault.hpp"
#include "json/parse_source.hpp"
#include "json/value_builder.hpp"
#include "openrpc/verbatim_result.hpp"

namespace zarn::openrpc {

namespace {

using boost::json::error_code;
using boost::json::string_view;

// Where the value that starts next goes.
enum class Slot { top, jsonrpc, result, error, id, code, message, data, skip };

// An open array or object of the envelope itself; the values inside "result"
// and "data" are built, those of unknown members skipped, without frames.
struct Frame {
    // The kind fixes how a value finds its slot: by the last key in the object kinds, by position
    // in the array kinds.
    enum Kind { envelope_object, envelope_array, error_object, error_array } kind;
    std::size_t elements = 0;  // arrays: values begun so far
    unsigned seen = 0;         // objects: bit per named member met
};

// Slots number from 0 at `top`, so `jsonrpc` is bit 2 and `id` is bit 16; an envelope that has met
// just these two has `seen` equal to 18.
unsigned bit(Slot slot) { return 1u << static_cast<unsigned>(slot); }

// Used for the duplicate-field message, which take_key writes only for named slots, so the empty
// default is not reached from there.
const char* name_of(Slot slot) {
    switch (slot) {
        case Slot::jsonrpc:
            return "jsonrpc";
        case Slot::result:
            return "result";
        case Slot::error:
            return "error";
        case Slot::id:
            return "id";
        case Slot::code:
            return "code";
        case Slot::message:
            return "message";
        case Slot::data:
            return "data";
        default:
            return "";
    }
}

// Reads the reply in one pass over the parser's events: the envelope members
// are checked as they arrive, "result" and "data" are built directly into
// their values and everything else is skipped without being stored.
class ResponseHandler {
  public:
    // basic_parser requires these four limits of its handler and stops with an error of its own
    // when a document exceeds one.
    static constexpr std::size_t max_object_size = boost::json::object::max_size();
    static constexpr std::size_t max_array_size = boost::json::array::max_size();
    static constexpr std::size_t max_key_size = boost::json::string::max_size();
    static constexpr std::size_t max_string_size = boost::json::string::max_size();

    // The decoded envelope, complete once the parse succeeded.
    JsonRpcResponse response;
    // Why the handler refused the document, when it did.
    std::string fault;

    // Where the kept values are built: the caller's storage, or an arena of their own.
    void use_storage(boost::json::monotonic_resource* storage) { storage_ = storage; }
    // What the parser reads; number texts are taken from the reply's own bytes.
    void use_source(const json::ParseSource& source) { source_ = &source; }

    bool on_document_begin(error_code&) { return true; }
    bool on_document_end(error_code&) { return true; }

    // The order of the tests matters in the event methods: a value being built owns its inner
    // events, a skipped one is only counted, and next_slot is asked only for a value that belongs
    // to the envelope or the error itself.
    bool on_array_begin(error_code& ec) {
        if (building_) return builder_.array_begin();
        if (skip_depth_ > 0) return ++skip_depth_, true;
        switch (next_slot()) {
            case Slot::top:
                return open(Frame::envelope_array);
            case Slot::error:
                return open(Frame::error_array);
            case Slot::result:
            case Slot::data:
                start_building();
                return builder_.array_begin();
            case Slot::skip:
                // Counts open containers within the skipped value: for `[[1]]` it goes 1, 2, 1, 0,
                // and at 0 the envelope's own events resume.
                skip_depth_ = 1;
                return true;
            default:
                // Reached for `jsonrpc`, `id`, `code` and `message`, which hold no containers.
                // last_slot_ is used because a second next_slot call would advance an array
                // position again.
                return refuse_type("an array", ec, last_slot_);
        }
    }

    bool on_array_end(std::size_t n, error_code& ec) {
        // The closing event may be the end of the whole kept value, so the builder is asked after
        // it; an inner array closes without finishing.
        if (building_) return builder_.array_end(n) && maybe_finish_building();
        if (skip_depth_ > 0) return --skip_depth_, true;
        return close(ec);
    }

    bool on_object_begin(error_code& ec) {
        if (building_) return builder_.object_begin();
        if (skip_depth_ > 0) return ++skip_depth_, true;
        switch (next_slot()) {
            case Slot::top:
                return open(Frame::envelope_object);
            case Slot::error:
                return open(Frame::error_object);
            case Slot::result:
            case Slot::data:
                start_building();
                return builder_.object_begin();
            case Slot::skip:
                skip_depth_ = 1;
                return true;
            default:
                return refuse_type("an object", ec, last_slot_);
        }
    }

    bool on_object_end(std::size_t n, error_code& ec) {
        if (building_) return builder_.object_end(n) && maybe_finish_building();
        if (skip_depth_ > 0) return --skip_depth_, true;
        return close(ec);
    }

    // A key may arrive in pieces. They are gathered only for the envelope and the error, as keys
    // inside skipped values are never looked at.
    bool on_key_part(string_view s, std::size_t, error_code&) {
        if (building_) return builder_.key_part(s);
        if (skip_depth_ == 0) key_.append(s.data(), s.size());
        return true;
    }

    bool on_key(string_view s, std::size_t, error_code& ec) {
        if (building_) return builder_.key(s);
        if (skip_depth_ > 0) return true;
        std::string_view name(s.data(), s.size());
        // A key that came whole is compared in place without a copy; one that came in parts is
        // completed in key_ first.
        if (!key_.empty()) {
            key_.append(name);
            name = key_;
        }
        bool ok = take_key(name, ec);
        key_.clear();
        return ok;
    }

    bool on_string_part(string_view s, std::size_t, error_code& ec) {
        if (building_) return builder_.string_part(s);
        if (skip_depth_ > 0) return true;
        if (!in_string_) {
            // The slot is settled at the first piece only, since next_slot advances array
            // positions; the later pieces reuse string_slot_.
            string_slot_ = next_slot();
            if (!begin_string(ec)) return false;
            // begin_string may just have started the builder. The piece then goes there, and
            // in_string_ stays false because building_ routes the remaining pieces.
            if (building_) return builder_.string_part(s);
            in_string_ = true;
        }
        return append_string(s);
    }

    bool on_string(string_view s, std::size_t, error_code& ec) {
        if (building_) return builder_.string(s) && maybe_finish_building();
        if (skip_depth_ > 0) return true;
        // True for a string that came in one piece, whose slot is still to be found.
        if (!in_string_) {
            string_slot_ = next_slot();
            if (!begin_string(ec)) return false;
            if (building_) return builder_.string(s) && maybe_finish_building();
        }
        in_string_ = false;
        return append_string(s);
    }

    bool on_number_part(string_view parsed, error_code&) {
        const std::string_view s = source_->own(parsed);
        if (building_) return builder_.number_part(s);
        if (skip_depth_ > 0) return true;
        if (!in_number_) {
            in_number_ = true;
            number_slot_ = next_slot();
            if (number_slot_ == Slot::result || number_slot_ == Slot::data) {
                start_building();
                return builder_.number_part(s);
            }
        }
        number_.append(s.data(), s.size());
        return true;
    }

    bool on_int64(std::int64_t i, string_view parsed, error_code& ec) {
        const std::string_view s = source_->own(parsed);
        if (building_) return builder_.int64(i, s) && maybe_finish_building();
        if (skip_depth_ > 0) return true;
        if (begin_number()) return builder_.int64(i, s) && maybe_finish_building();
        // The converted integer is not used for the envelope's members: take_number works from the
        // text, so the same type and range checks serve all three number events.
        return take_number(s, ec);
    }

    bool on_uint64(std::uint64_t u, string_view parsed, error_code& ec) {
        const std::string_view s = source_->own(parsed);
        if (building_) return builder_.uint64(u, s) && maybe_finish_building();
        if (skip_depth_ > 0) return true;
        if (begin_number()) return builder_.uint64(u, s) && maybe_finish_building();
        return take_number(s, ec);
    }

    bool on_double(double, string_view parsed, error_code& ec) {
        const std::string_view s = source_->own(parsed);
        if (building_) return builder_.double_text(s, ec) && maybe_finish_building();
        if (skip_depth_ > 0) return true;
        if (begin_number()) return builder_.double_text(s, ec) && maybe_finish_building();
        // A number such as `1.5` given as `id` or `code` comes through here and is refused by the
        // checks on its text.
        return take_number(s, ec);
    }

    bool on_bool(bool b, error_code& ec) {
        if (building_) return builder_.boolean(b) && maybe_finish_building();
        if (skip_depth_ > 0) return true;
        Slot slot = next_slot();
        switch (slot) {
            case Slot::result:
            case Slot::data:
                start_building();
                return builder_.boolean(b) && maybe_finish_building();
            case Slot::skip:
                return true;
            default:
                // The value is named in the message, so `"id":true` gives "invalid type: boolean
                // `true`, expected u64".
                return refuse_type(b ? "boolean `true`" : "boolean `false`", ec, slot);
        }
    }

    bool on_null(error_code& ec) {
        if (building_) return builder_.null() && maybe_finish_building();
        if (skip_depth_ > 0) return true;
        Slot slot = next_slot();
        switch (slot) {
            // A null stands for an absent member; its name still counts as seen.
            case Slot::result:
            // A null `error` opens no frame and leaves response.error empty, so a reply with a
            // result and `"error":null` counts as a success. A null `result` likewise leaves no
            // result.
            case Slot::error:
            case Slot::data:
            case Slot::skip:
                return true;
            default:
                return refuse_type("null", ec, slot);
        }
    }

    bool on_comment_part(string_view, error_code&) { return true; }
    bool on_comment(string_view, error_code&) { return true; }

  private:
    // Needs an open frame; slot_at_position handles the top level before calling it.
    Frame& frame() { return frames_[open_frames_ - 1]; }

    // The slot of the value that begins now, advancing array positions.
    Slot next_slot() {
        // Call this once for a value of the envelope or the error, as it counts array elements.
        // The answer stays in last_slot_ for start_building and for messages.
        last_slot_ = slot_at_position();
        return last_slot_;
    }

    Slot slot_at_position() {
        if (open_frames_ == 0) return Slot::top;
        Frame& f = frame();
        switch (f.kind) {
            case Frame::envelope_object:
            case Frame::error_object:
                return member_slot_;
            case Frame::envelope_array: {
                static constexpr Slot order[] = {Slot::jsonrpc, Slot::result, Slot::error,
                                                 Slot::id};
                // Elements past the fourth are skipped but still counted, so close can report the
                // true length.
                std::size_t at = f.elements++;
                return at < 4 ? order[at] : Slot::skip;
            }
            case Frame::error_array: {
                static constexpr Slot order[] = {Slot::code, Slot::message, Slot::data};
                std::size_t at = f.elements++;
                return at < 3 ? order[at] : Slot::skip;
            }
        }
        return Slot::skip;
    }

    // Two frames are enough: the top value opens the first, only `error` opens the second, and
    // nothing inside an error opens another.
    bool open(Frame::Kind kind) {
        frames_[open_frames_++] = Frame{kind};
        if (kind == Frame::error_object || kind == Frame::error_array) {
            // Made when the error opens, so that storing `message`, `code` and `data` can
            // dereference response.error without a test.
            response.error.emplace();
        }
        return true;
    }

    bool close(error_code& ec) {
        // Copied before the pop, because frame() finds the innermost frame through open_frames_.
        Frame f = frame();
        --open_frames_;
        switch (f.kind) {
            case Frame::envelope_object:
                // Only presence is checked here, through the bits take_key set. `result` and
                // `error` may both be absent at this point; parse_rpc_response decides about that
                // after the parse.
                if (!(f.seen & bit(Slot::jsonrpc))) return refuse("missing field `jsonrpc`", ec);
                if (!(f.seen & bit(Slot::id))) return refuse("missing field `id`", ec);
                return true;
            case Frame::error_object:
                if (!(f.seen & bit(Slot::code))) return refuse("missing field `code`", ec);
                if (!(f.seen & bit(Slot::message))) return refuse("missing field `message`", ec);
                return true;
            case Frame::envelope_array:
                // The array form needs all four places, with null for an unused one:
                // `["2.0",5,null,1]` passes, and a fifth element gives "invalid length 5".
                if (f.elements != 4) {
                    return refuse("invalid length " + std::to_string(f.elements) +
                                      ", expected an array of 4 elements",
                                  ec);
                }
                return true;
            case Frame::error_array:
                // `data` is the optional third element, so code and message alone are enough.
                if (f.elements < 2 || f.elements > 3) {
                    return refuse("invalid length " + std::to_string(f.elements) +
                                      ", expected an array of 2 or 3 elements",
                                  ec);
                }
                return true;
        }
        return true;
    }

    // Names are matched within their own frame: `code` in the envelope or `id` in the error is an
    // unknown member and is skipped.
    bool take_key(std::string_view name, error_code& ec) {
        Slot slot = Slot::skip;
        if (frame().kind == Frame::envelope_object) {
            if (name == "jsonrpc") {
                slot = Slot::jsonrpc;
            } else if (name == "result") {
                slot = Slot::result;
            } else if (name == "error") {
                slot = Slot::error;
            } else if (name == "id") {
                slot = Slot::id;
            }
        } else if (name == "code") {
            slot = Slot::code;
        } else if (name == "message") {
            slot = Slot::message;
        } else if (name == "data") {
            slot = Slot::data;
        }
        // Stored before the checks below, since the value that follows reads it through
        // slot_at_position.
        member_slot_ = slot;
        // Unknown names return before the duplicate test, so they may repeat.
        if (slot == Slot::skip) return true;
        Frame& f = frame();
        if (f.seen & bit(slot)) {
            return refuse(std::string("duplicate field `") + name_of(slot) + "`", ec);
        }
        f.seen |= bit(slot);
        return true;
    }

    // Decides once, before any character is stored, whether the slot takes a string. `id`, `code`,
    // `error` and the top level refuse one.
    bool begin_string(error_code& ec) {
        switch (string_slot_) {
            case Slot::jsonrpc:
            case Slot::message:
            case Slot::skip:
                return true;
            case Slot::result:
            case Slot::data:
                // The builder takes the rest of this string's events.
                start_building();
                return true;
            default:
                return refuse_type("a string", ec, string_slot_);
        }
    }

    // Appends and does not assign, because a string may come in several pieces. Text of a skipped
    // string falls to the default and is dropped.
    bool append_string(string_view s) {
        switch (string_slot_) {
            case Slot::jsonrpc:
                response.jsonrpc.append(s.data(), s.size());
                return true;
            case Slot::message:
                response.error->message.append(s.data(), s.size());
                return true;
            default:
                return true;
        }
    }

    // Settles the slot of a number that ends now; true when it goes to the
    // builder, which has then been started.
    bool begin_number() {
        if (!in_number_) number_slot_ = next_slot();
        in_number_ = false;
        if (number_slot_ != Slot::result && number_slot_ != Slot::data) return false;
        start_building();
        return true;
    }

    bool take_number(std::string_view text, error_code& ec) {
        // Earlier pieces are joined with the last one, so the checks below see the whole number; a
        // number that came in one piece is read without a copy.
        if (!number_.empty()) {
            number_.append(text);
            text = number_;
        }
        bool ok = true;
        switch (number_slot_) {
            case Slot::id:
                ok = take_id(text, ec);
                break;
            case Slot::code:
                ok = take_code(text, ec);
                break;
            case Slot::skip:
                break;
            // A number at the top level, or as `jsonrpc`, `error` or `message`, is of the wrong
            // type there.
            default:
                ok = refuse_type(number_kind(text), ec, number_slot_);
        }
        number_.clear();
        return ok;
    }

    // Two kinds of refusal: `-5` is an integer outside the range and gives "invalid value", while
    // `1.5` and `-0` count as floating point and give "invalid type".
    bool take_id(std::string_view text, error_code& ec) {
        if (!json::is_integer_text(text) || text[0] == '-') {
            bool negative_integer = json::is_integer_text(text) && text != "-0";
            if (negative_integer) {
                return refuse("invalid value: integer `" + std::string(text) + "`, expected u64",
                              ec);
            }
            return refuse_type(number_kind(text), ec, Slot::id);
        }
        auto [end, e] = std::from_chars(text.data(), text.data() + text.size(), response.id);
        // Catches what passes the sign test but does not fit: 18446744073709551616 is one above
        // the largest u64, and from_chars reports it as out of range.
        if (e != std::errc() || end != text.data() + text.size()) {
            return refuse("invalid value: integer `" + std::string(text) + "`, expected u64", ec);
        }
        return true;
    }

    // Negative codes are accepted, as JSON-RPC's own are: -32601 is stored as it stands. `-0` is
    // treated as floating point, as in take_id.
    bool take_code(std::string_view text, error_code& ec) {
        if (!json::is_integer_text(text) || text == "-0") {
            return refuse_type(number_kind(text), ec, Slot::code);
        }
        std::int64_t code = 0;
        auto [end, e] = std::from_chars(text.data(), text.data() + text.size(), code);
        if (e != std::errc() || end != text.data() + text.size()) {
            return refuse("invalid value: integer `" + std::string(text) + "`, expected i64", ec);
        }
        response.error->code = code;
        return true;
    }

    // Names a number for a type message; `-0` is called floating point, in line with take_id and
    // take_code.
    static std::string number_kind(std::string_view text) {
        if (json::is_integer_text(text) && text != "-0") {
            return "integer `" + std::string(text) + "`";
        }
        return "floating point `" + std::string(text) + "`";
    }

    void start_building() {
        building_ = true;
        // Taken from last_slot_, so next_slot must have run for this value first;
        // maybe_finish_building reads it to choose between result and error data.
        build_slot_ = last_slot_;
        // The kept values are written out whole and then dropped, so one arena
        // for all of their nodes beats a heap allocation per node.
        if (!arena_made_) {
            // A storage_ptr made from a plain pointer does not own the resource, so the caller's
            // storage must outlive the values built in it. The arena made here is
            // reference-counted instead and lives as long as a value holds it.
            arena_ = storage_
                         ? boost::json::storage_ptr(storage_)
                         : boost::json::make_shared_resource<boost::json::monotonic_resource>();
            arena_made_ = true;
        }
        builder_.start(arena_);
    }

    // Called after each event that can end a value. For `[1,2]` the builder is not done after 1 or
    // 2, only after the closing bracket; the value then moves to its place and events go to the
    // envelope again.
    bool maybe_finish_building() {
        if (!builder_.done()) return true;
        building_ = false;
        if (build_slot_ == Slot::result) {
            response.result = builder_.release();
        } else {
            // `data` gets its slot only within an error frame, so response.error exists here.
            response.error->data = builder_.release();
        }
        return true;
    }

    // The parser needs both signs to stop, a set `ec` and a false return. The code is the same for
    // all refusals; the reason travels in `fault`.
    bool refuse(std::string what, error_code& ec) {
        fault = std::move(what);
        ec = json::make_error_code(json::HandlerFault::refused);
        return false;
    }

    bool refuse_type(std::string found, error_code& ec, Slot slot) {
        return refuse("invalid type: " + found + ", expected " + expected_for(slot), ec);
    }

    // `result`, `data` and skipped slots take any type, so they share the default.
    static const char* expected_for(Slot slot) {
        switch (slot) {
            case Slot::top:
                return "a JSON-RPC response object or array";
            case Slot::jsonrpc:
            case Slot::message:
                return "a string";
            case Slot::error:
                return "an error object or array";
            case Slot::id:
                return "u64";
            case Slot::code:
                return "i64";
            default:
                return "any value";
        }
    }

    json::ValueBuilder builder_;
    const json::ParseSource* source_ = nullptr;
    boost::json::monotonic_resource* storage_ = nullptr;
    boost::json::storage_ptr arena_;
    bool arena_made_ = false;
    // The envelope and, within it, the error.
    Frame frames_[2];
    std::size_t open_frames_ = 0;
    // One slot serves both frames: once an error object closes, the envelope needs a new key
    // before its next value, and that key overwrites this.
    Slot member_slot_ = Slot::skip;
    Slot last_slot_ = Slot::top;
    Slot string_slot_ = Slot::skip;
    Slot number_slot_ = Slot::skip;
    Slot build_slot_ = Slot::result;
    bool building_ = false;
    bool in_string_ = false;
    bool in_number_ = false;
    std::size_t skip_depth_ = 0;
    std::string key_;
    std::string number_;
};

}  // namespace

// Turns the outcome of the parse into a value or one of three errors: a parse error for a body
// that could not be read, an rpc error for one the server reported, and an invalid response for a
// body with neither result nor error. Failed allocations and other standard exceptions become
// parse errors too.
RpcResult<json::Value> parse_rpc_response(std::string_view body,
                                          boost::json::monotonic_resource* storage) {
    static constexpr std::string_view prefix = "Failed to parse response: ";
    try {
        boost::json::parse_options options;
        // Bounds nesting, so a deeply nested body ends as a parse error.
        options.max_depth = json::max_depth;
        json::ParseSource source(body);
        std::optional<boost::json::basic_parser<ResponseHandler>> parser;
        error_code ec;
        std::size_t used = 0;
        do {
            // A new parser for each pass, and with it a new handler: the fields, frames and pieces
            // of a failed pass must not carry over.
            parser.emplace(options);
            parser->handler().use_storage(storage);
            parser->handler().use_source(source);
            ec = {};
            const std::string_view parsed = source.parsed();
            // False says that no more input follows, so a body that stops short is an error and
            // not a pause.
            used = parser->write_some(false, parsed.data(), parsed.size(), ec);
        } while (ec && source.read_again_after(ec));
        ResponseHandler& handler = parser->handler();
        std::string description;
        // The handler's own refusals carry their reason in `fault`; the parser's errors are
        // described from the code. Both are given the place where reading stopped.
        if (ec == json::make_error_code(json::HandlerFault::refused)) {
            description = json::located(handler.fault, body, used);
        } else if (ec) {
            // The parser stops after one complete value without an error, so anything left over
            // has to be found by comparing lengths.
            description = json::describe_parse_fault(ec, body, used);
        } else if (used < body.size()) {
            description = json::located("trailing characters", body, used);
        }
        if (!description.empty()) {
            return OpenRpcError::parse_error(std::string(prefix) + description);
        }
        JsonRpcResponse& response = handler.response;
        // Tested before the result, so a reply that carries both is reported as an error.
        if (response.error) {
            return OpenRpcError::rpc_error(response.error->code, std::move(response.error->message),
                                           std::move(response.error->data));
        }
        if (!response.result) {
            return OpenRpcError::invalid_response("Response contains neither result nor error");
        }
        // Moved out before the return destroys the parser, whose handler owns the response.
        return std::move(*response.result);
    } catch (const std::bad_alloc&) {
        return OpenRpcError::parse_error(std::string(prefix) + "out of memory");
    } catch (const std::exception& e) {
        return OpenRpcError::parse_error(std::string(prefix) + e.what());
    }
}

RpcResult<std::string> parse_rpc_response_as_text(std::string_view body,
                                                  boost::json::monotonic_resource* storage,
                                                  ResultWrapping wrapping) {
    // An empty answer from the fast path means only that it did not take this body; the full
    // decoder then reads it from the start and words any error.
    if constexpr (base::fast_paths) {
        if (auto result = verbatim_rpc_result(body, wrapping)) return std::move(*result);
    }
    return decode_rpc_response_as_text(body, storage, wrapping);
}

// Puts the written result between the wrapping's two ends: with `[` before and `]` after, a result
// of 7 becomes `[7]`. Errors are returned without wrapping.
RpcResult<std::string> decode_rpc_response_as_text(std::string_view body,
                                                   boost::json::monotonic_resource* storage,
                                                   ResultWrapping wrapping) {
    // parse_rpc_response handles its own allocation failures; this block also covers those of the
    // output string and of writing the value into it.
    try {
        auto outcome = parse_rpc_response(body, storage);
        if (!outcome) return std::move(outcome).error();
        std::string out(wrapping.before);
        json::write(outcome.value(), out);
        out += wrapping.after;
        return out;
    } catch (const std::bad_alloc&) {
        return OpenRpcError::parse_error("Failed to parse response: out of memory");
    }
}

}  // namespace zarn::openrpc
