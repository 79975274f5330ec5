#pragma once

#include <cstddef>
#include <pthread.h>
#include <system_error>
#include <thread>

namespace kelvora::test {

// While it lives no new thread can start: each would ask for a stack larger
// than the address space.
class NoNewThreads
{
public:
    NoNewThreads()
    {
        saved_ = pthread_getattr_default_np(&before_) == 0;
        pthread_attr_t huge;
        pthread_attr_init(&huge);
        pthread_attr_setstacksize(&huge, std::size_t(1) << 50);
        pthread_setattr_default_np(&huge);
        pthread_attr_destroy(&huge);
    }
    ~NoNewThreads()
    {
        if (saved_) {
            pthread_setattr_default_np(&before_);
            pthread_attr_destroy(&before_);
        }
    }
    NoNewThreads(const NoNewThreads&) = delete;
    NoNewThreads& operator=(const NoNewThreads&) = delete;

    // Whether starting a thread does fail now.
    static bool inForce()
    {
        try {
            std::thread([] {}).join();
            return false;
        } catch (const std::system_error&) {
            return true;
        }
    }

private:
    pthread_attr_t before_;
    bool saved_ = false;
};

} // namespace kelvora::test
