// Every file read of the message writers watched, and disturbed when a test
// asks: a hook in front of mime_read_fn while it lives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "mail/fileread.h"
#include "platform/platform.h"

struct ReadHook {
    static inline ReadHook *active = nullptr;
    std::function<void(int fd)> before; // runs before each read
    int reads = 0;
    std::vector<int64_t> pieces; // what each read that returned bytes returned
    int64_t (*saved)(int, void *, size_t);
    ReadHook() : saved(mime_read_fn)
    {
        active = this;
        mime_read_fn = &ReadHook::read;
    }
    ~ReadHook()
    {
        mime_read_fn = saved;
        active = nullptr;
    }
    ReadHook(const ReadHook &) = delete;
    ReadHook &operator=(const ReadHook &) = delete;
    static int64_t read(int fd, void *buf, size_t len)
    {
        active->reads++;
        if (active->before)
            active->before(fd);
        int64_t got = plat_read(fd, buf, len);
        if (got > 0)
            active->pieces.push_back(got);
        return got;
    }
    // The bytes all reads returned.
    int64_t total() const
    {
        int64_t sum = 0;
        for (int64_t n : pieces)
            sum += n;
        return sum;
    }
};
