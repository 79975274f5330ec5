#pragma once

#include <cstddef>

namespace kelvora::test {

// While one lives, every allocation of exactly `bytes` through the global
// operator new of this test executable fails with std::bad_alloc: a way to
// make one chosen allocation deep inside a piece of work fail.
class FailingAllocation
{
public:
    explicit FailingAllocation(std::size_t bytes);
    ~FailingAllocation();
    FailingAllocation(const FailingAllocation&) = delete;
    FailingAllocation& operator=(const FailingAllocation&) = delete;

    // How many allocations failed so far.
    int failures() const;
};

} // namespace kelvora::test
