#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

// The members of a rewritten top-level object. As many as a JSON-RPC envelope has are held in
// place, so that rewriting one allocates nothing for them.
class RewrittenMembers {
  public:
    RewrittenMembers() = default;
    RewrittenMembers(const RewrittenMembers&) = default;
    RewrittenMembers& operator=(const RewrittenMembers&) = default;
    RewrittenMembers(RewrittenMembers&& other) noexcept { *this = std::move(other); }
    RewrittenMembers& operator=(RewrittenMembers&& other) noexcept {
        few_ = other.few_;
        more_ = std::move(other.more_);
        size_ = other.size_;
        held_ = other.held_;
        other.clear();
        return *this;
    }

    const RewrittenMember* begin() const { return held_ ? few_.data() : more_.data(); }
    const RewrittenMember* end() const { return begin() + size_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    void clear() noexcept {
        std::vector<RewrittenMember>().swap(more_);
        size_ = 0;
        held_ = true;
    }
    // Makes room for `count` members at once: push_back() adds no more than that.
    void reserve(std::size_t count) {
        if (count <= few_.size()) return;
        more_.resize(count);
        held_ = false;
    }
    void push_back(const RewrittenMember& member) {
        (held_ ? few_.data() : more_.data())[size_++] = member;
    }

  private:
    std::array<RewrittenMember, 4> few_{};
    std::vector<RewrittenMember> more_;
    std::size_t size_ = 0;
    bool held_ = true;
};

struct Rewritten {
    std::string text;
    // When the text is an object: its members in order of their names, a repeated name once.
    RewrittenMembers members;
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
// this pass leaves to read(): nesting near the depth limit, or memory running out. Callers then
// read() the text.
std::optional<Rewritten> rewrite(std::string_view text, Outermost outermost = Outermost::ordered);

}  // namespace zarn::json
