// Leaks one block on purpose. Under the sanitizers CTest expects the leak
// report from this executable, which shows that leak detection is on for the
// test executables and that the suppressions do not hide a leak of ours.
#include <cstring>
#include <gtest/gtest.h>

namespace {

char* lose()
{
    char* block = new char[64];
    std::memset(block, 1, 64);
    return block;
}

TEST(LeakDetection, ABlockNoOneFreesIsReported)
{
    char* block = lose();
    EXPECT_EQ(block[63], 1);
    block = nullptr;
}

} // namespace
