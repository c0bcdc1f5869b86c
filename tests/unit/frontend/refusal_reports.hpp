/*
 * Turns the callback of a RefusedOrigins into a list that a test can compare. The callback from
 * report() copies each refusal into a ToldRefusal, and told() returns those so far, in order.
 */
#pragma once

// Records the refusals a RefusedOrigins tells, from any thread.

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "frontend/refused_origins.hpp"
#include "recorded.hpp"

namespace zarn::testing {

struct ToldRefusal {
    std::optional<std::string> origin;
    std::optional<std::string> host;
    std::optional<std::string> forwarded_host;
    bool last = false;
    bool operator==(const ToldRefusal&) const = default;
};

// GoogleTest finds this by its name and argument type and uses it to print mismatches.
inline void PrintTo(const ToldRefusal& told, std::ostream* out) {
    const auto shown = [](const std::optional<std::string>& value) {
        return value ? "\"" + *value + "\"" : std::string("none");
    };
    *out << "origin " << shown(told.origin) << " host " << shown(told.host) << " forwarded host "
         << shown(told.forwarded_host) << (told.last ? " last" : "");
}

class RefusalReports {
  public:
    frontend::RefusedOrigins::Report report() {
        // Captures this, so the recorder must outlive the RefusedOrigins holding the callback.
        return [this](const frontend::OriginHeaders& refused, bool last) {
            // Owned copies, since a view would dangle once the refused request is gone.
            const auto copy = [](std::optional<std::string_view> value) {
                return value ? std::optional<std::string>(*value) : std::nullopt;
            };
            told_.add(
                {copy(refused.origin), copy(refused.host), copy(refused.forwarded_host), last});
        };
    }

    std::vector<ToldRefusal> told() const { return told_.all(); }

  private:
    Recorded<ToldRefusal> told_;
};

}  // namespace zarn::testing
