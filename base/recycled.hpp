#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace zarn::base {

// A buffer (std::string, beast::flat_buffer: anything with clear() and capacity()) taken from
// the spares of the thread that makes it and given back, emptied, when it ends: in the common
// case a request allocates none of its buffers. A spare keeps at most `kept_bytes` of storage,
// so that one large reply does not stay with the thread; at most `kept_spares` are kept.
template <class Buffer, std::size_t kept_bytes = 65'536, std::size_t kept_spares = 16>
class Recycled {
  public:
    Recycled() : buffer_(take()) {}
    ~Recycled() { give_back(std::move(buffer_)); }
    Recycled(const Recycled&) = delete;
    Recycled& operator=(const Recycled&) = delete;

    Buffer& operator*() { return buffer_; }
    Buffer* operator->() { return &buffer_; }

    // The same for a buffer that has to move (into a task that starts later): a spare, or a new
    // buffer, to be handed to give_back() once done with.
    static Buffer take() {
        auto& pool = spares();
        if (pool.empty()) return Buffer();
        Buffer buffer = std::move(pool.back());
        pool.pop_back();
        return buffer;
    }
    static void give_back(Buffer&& buffer) noexcept {
        if (buffer.capacity() > kept_bytes) return;
        try {
            auto& pool = spares();
            if (pool.size() >= kept_spares) return;
            if (pool.capacity() == 0) pool.reserve(kept_spares);
            buffer.clear();
            pool.push_back(std::move(buffer));
        } catch (...) {
            // Without room to keep it, the buffer is freed as any other.
        }
    }

  private:
    static std::vector<Buffer>& spares() {
        thread_local std::vector<Buffer> pool;
        return pool;
    }

    Buffer buffer_;
};

}  // namespace zarn::base
