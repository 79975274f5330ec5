/*
 * Splits a computation into parts run in parallel. Part 0 and any part whose thread cannot start
 * run on the calling thread, and the first exception of any part is rethrown after all parts have
 * ended.
 */
#include "workers.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace kelvora {

std::size_t workerCount()
{
    // hardware_concurrency may report 0 when unknown, and the clamp turns that into 1.
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
}

void runParts(std::size_t parts, const std::function<void(std::size_t part)>& work)
{
    std::exception_ptr failure;
    std::mutex failureLock;
    const auto guardedPart = [&](std::size_t part) {
        try {
            work(part);
        } catch (...) {
            const std::lock_guard lock(failureLock);
            if (!failure)
                failure = std::current_exception();
        }
    };
    std::vector<std::size_t> here{0};
    {
        std::vector<std::jthread> threads;
        threads.reserve(parts);
        for (std::size_t part = 1; part < parts; ++part) {
            try {
                threads.emplace_back(guardedPart, part);
            } catch (const std::system_error&) {
                // A thread that cannot start leaves its part to run on this thread after part 0.
                here.push_back(part);
            }
        }
        for (const std::size_t part : here)
            guardedPart(part);
    } // the threads join here
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace kelvora
