#include "frontend/refused_origins.hpp"

#include <algorithm>

namespace zarn::frontend {

void RefusedOrigins::refused(const OriginHeaders& headers) {
    if (!report_) return;
    // A line lost for want of memory, or the report's own failure, must not fail the refusal,
    // which is answered all the same.
    try {
        std::optional<std::string> key;
        if (headers.origin) key.emplace(headers.origin->substr(0, key_bytes));
        bool last = false;
        {
            const std::lock_guard lock(mutex_);
            if (told_.size() == limit || std::find(told_.begin(), told_.end(), key) != told_.end())
                return;
            told_.push_back(std::move(key));
            last = told_.size() == limit;
        }
        report_(headers, last);
    } catch (...) {
    }
}

}  // namespace zarn::frontend
