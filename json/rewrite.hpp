#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The compact form of a JSON text made straight from the text: what write() gives for the value
// read() makes of it, without building that value. A large body that is only passed on is
// checked and rewritten in one pass, mostly copied through unchanged.
namespace zarn::json {

// One member of a rewritten top-level object: where its name and its value's text lie. A name
// as written is in the text itself; one with an escape lies decoded aside.
struct RewrittenMember {
    std::size_t name_begin = 0;
    std::size_t name_length = 0;
    std::size_t value_begin = 0;
    std::size_t value_end = 0;
    bool decoded_name = false;
};

struct Rewritten {
    std::string text;
    // When the text is an object: its members in order of their names, a repeated name once.
    std::vector<RewrittenMember> members;
    // The outermost object has some name more than once (only its last member counts).
    bool repeated_name = false;
    // The names that had an escape, decoded (nothing is allocated for them otherwise).
    std::string decoded_names;

    std::string_view name(const RewrittenMember& member) const {
        const std::string& in = member.decoded_name ? decoded_names : text;
        return std::string_view(in.data() + member.name_begin, member.name_length);
    }
    std::string_view value(const RewrittenMember& member) const {
        return std::string_view(text.data() + member.value_begin,
                                member.value_end - member.value_begin);
    }
};

// Whether an outermost object is written in order too, or only its members' values are wanted
// (each as write() gives it) and the object is left with its members as read.
enum class Outermost { ordered, members_only };

// write(read(text)), or nothing when read() refuses the text. Also nothing for the rare texts
// this pass leaves to read(): nesting near the depth limit, exponents of ten digits or more, or
// memory running out. Callers then read() the text.
std::optional<Rewritten> rewrite(std::string_view text, Outermost outermost = Outermost::ordered);

}  // namespace zarn::json
