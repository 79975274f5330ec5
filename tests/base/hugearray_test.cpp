#include "hugearray.h"

#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <utility>

namespace kelvora {
namespace {

TEST(HugeArray, KeepsItsValuesWhileGrowingFromHeapToMappedBlocks)
{
    HugeArray<std::uint32_t> values;
    for (std::uint32_t i = 0; i < 3'000'000; ++i)
        values.push_back(i * 7);
    ASSERT_EQ(values.size(), 3'000'000u);
    for (std::uint32_t i = 0; i < 3'000'000; i += 9973)
        ASSERT_EQ(values[i], i * 7);
    EXPECT_EQ(values.back(), 2'999'999u * 7);
}

TEST(HugeArray, InsertsAndErasesInTheMiddle)
{
    HugeArray<int> values;
    for (int i = 0; i < 5; ++i)
        values.push_back(i);
    values.insert(2, 99);
    values.erase(0);
    EXPECT_EQ(std::vector<int>(values.begin(), values.end()), (std::vector<int>{1, 99, 2, 3, 4}));
    values.release();
    EXPECT_TRUE(values.empty());
    values.push_back(5);
    EXPECT_EQ(values[0], 5);
}

TEST(HugeArray, ShrinkingAMappedBlockToTheHeapKeepsItsStart)
{
    HugeBlock block;
    block.resize(8 << 20);
    static_cast<char*>(block.data())[50] = 'k';
    static_cast<char*>(block.data())[7 << 20] = 'z';
    block.resize(100);
    EXPECT_EQ(static_cast<char*>(block.data())[50], 'k');
    EXPECT_GE(block.bytes(), 100u);
}

// Sizes on both sides of each rounding and mapping step: the heap's 64-byte
// steps, the heap's last rounded size (256 KiB, reached from 262,081 bytes
// on) and the first mapped one, and the huge-page steps of mapped blocks.
constexpr std::size_t kib = 1024;
constexpr std::size_t mib = 1024 * kib;
const std::size_t blockSizes[] = {
    1,
    64,
    65,
    256 * kib - 64,
    256 * kib - 63,
    256 * kib - 1,
    256 * kib,
    256 * kib + 1,
    2 * mib - 1,
    2 * mib,
    2 * mib + 1,
    4 * mib + 1,
};

// The byte `at` as a block of that size was filled.
char pattern(std::size_t at)
{
    return char('a' + at % 23);
}

void fillBlock(HugeBlock& block, std::size_t bytes)
{
    char* data = static_cast<char*>(block.data());
    for (std::size_t at = 0; at < bytes; at += 4093)
        data[at] = pattern(at);
    data[bytes - 1] = pattern(bytes - 1);
}

// Whether the first `bytes` still hold what fillBlock wrote over more.
bool keeps(const HugeBlock& block, std::size_t bytes, std::size_t filled)
{
    const char* data = static_cast<const char*>(block.data());
    for (std::size_t at = 0; at < bytes; at += 4093)
        if (data[at] != pattern(at))
            return false;
    return bytes < filled || data[bytes - 1] == pattern(bytes - 1);
}

// Every size to every other: a heap block whose rounded size reaches the
// mapped sizes is still heap memory, to be grown, shrunk and freed as such
// (a leak check shows a block given back the wrong way).
TEST(HugeBlock, ResizesBetweenEverySizeAroundTheThresholds)
{
    for (const std::size_t from : blockSizes) {
        for (const std::size_t to : blockSizes) {
            SCOPED_TRACE(std::to_string(from) + " -> " + std::to_string(to));
            HugeBlock block;
            block.resize(from);
            ASSERT_GE(block.bytes(), from);
            fillBlock(block, from);
            ASSERT_NO_THROW(block.resize(to));
            ASSERT_GE(block.bytes(), to);
            EXPECT_TRUE(keeps(block, std::min(from, to), from));
            // And once more, as a growing array does.
            ASSERT_NO_THROW(block.resize(2 * to));
            EXPECT_TRUE(keeps(block, std::min(from, to), from));
            HugeBlock moved(std::move(block));
            EXPECT_TRUE(keeps(moved, std::min(from, to), from));
        }
    }
}

// A loaded table's arrays start at the size the load reserved, not at a
// power of two; growing from there must work as from empty.
TEST(HugeArray, GrowsFromEveryReservedSizeAroundTheThresholds)
{
    for (const std::size_t bytes : blockSizes) {
        const std::size_t count = (bytes + 3) / 4;
        SCOPED_TRACE(count);
        HugeArray<std::uint32_t> values;
        values.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i)
            values.push_back(i);
        for (std::uint32_t i = std::uint32_t(count); i < 2 * count + 10; ++i)
            ASSERT_NO_THROW(values.push_back(i));
        EXPECT_EQ(values[count / 2], count / 2);
        EXPECT_EQ(values.back(), 2 * count + 9);
    }
}

} // namespace
} // namespace kelvora
