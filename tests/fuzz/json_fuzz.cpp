// The JSON reader and compact writer: whatever the reader accepts, the writer's text reads back
// to a value that writes the same text again; and no accepted value nests deeper than the limit,
// which holds exactly: one more level around an accepted text is refused once it passes 127.
// The one-pass rewrite agrees with both: it gives nothing for a text the reader refuses, and
// otherwise (when it does not leave the text to the reader) what the writer gives, in both of
// its forms for an outermost object.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/json.hpp"
#include "json/rewrite.hpp"

namespace {

using zarn::json::Value;

std::size_t depth_of(const Value& v) {
    std::size_t deepest = 0;
    if (const auto* array = v.if_array()) {
        for (const auto& e : *array) deepest = std::max(deepest, depth_of(e));
        return deepest + 1;
    }
    if (const auto* object = v.if_object()) {
        for (const auto& member : *object) deepest = std::max(deepest, depth_of(member.value()));
        return deepest + 1;
    }
    return 0;
}

void require(bool holds) {
    if (!holds) std::abort();
}

void check_rewrite(std::string_view text, const zarn::Result<Value, zarn::json::ReadError>& read) {
    using zarn::json::Outermost;
    auto ordered = zarn::json::rewrite(text);
    auto members_only = zarn::json::rewrite(text, Outermost::members_only);
    require(ordered.has_value() == members_only.has_value());
    if (!ordered) return;
    require(read.ok());
    require(ordered->text == zarn::json::write(read.value()));
    const auto* object = read.value().if_object();
    for (const auto* rewritten : {&*ordered, &*members_only}) {
        require(rewritten->members.size() == (object ? object->size() : 0));
        for (const auto& member : rewritten->members) {
            const Value* value = object->if_contains(rewritten->name(member));
            require(value && zarn::json::write(*value) == rewritten->value(member));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto first = zarn::json::read(text);
    check_rewrite(text, first);
    if (!first) {
        // A refusal names where it was found.
        require(first.error().message.find(" at line ") != std::string::npos);
        return 0;
    }
    const std::size_t depth = depth_of(first.value());
    require(depth <= zarn::json::max_depth);

    const std::string once = zarn::json::write(first.value());
    auto second = zarn::json::read(once);
    require(second.ok());
    require(zarn::json::write(second.value()) == once);
    require(depth_of(second.value()) == depth);

    // Wrapped in arrays up to the limit it is still read; one level more is refused.
    const std::size_t room = zarn::json::max_depth - depth;
    std::string wrapped(room, '[');
    wrapped += once;
    wrapped.append(room, ']');
    require(zarn::json::read(wrapped).ok());
    require(!zarn::json::read("[" + wrapped + "]").ok());
    return 0;
}
