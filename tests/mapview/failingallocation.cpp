// The global operator new and delete of the test executable, on malloc and
// free, with one allocation size that can be made to fail.
#include "failingallocation.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> failingSize{0};
std::atomic<int> failed{0};

void* allocate(std::size_t bytes)
{
    const std::size_t failing = failingSize.load(std::memory_order_relaxed);
    if (failing != 0 && bytes == failing) {
        failed.fetch_add(1, std::memory_order_relaxed);
        throw std::bad_alloc();
    }
    if (void* block = std::malloc(bytes ? bytes : 1))
        return block;
    throw std::bad_alloc();
}

} // namespace

namespace kelvora::test {

FailingAllocation::FailingAllocation(std::size_t bytes)
{
    failed.store(0);
    failingSize.store(bytes);
}

FailingAllocation::~FailingAllocation()
{
    failingSize.store(0);
}

int FailingAllocation::failures() const
{
    return failed.load();
}

} // namespace kelvora::test

void* operator new(std::size_t bytes)
{
    return allocate(bytes);
}

void* operator new[](std::size_t bytes)
{
    return allocate(bytes);
}

void operator delete(void* block) noexcept
{
    std::free(block);
}

void operator delete[](void* block) noexcept
{
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept
{
    std::free(block);
}

void operator delete[](void* block, std::size_t) noexcept
{
    std::free(block);
}
