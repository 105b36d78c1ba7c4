// The code index behind query 389 and the last prices, on its own: which row a code keeps,
// how much of a code counts, growth, and a lack of memory at each of its allocations.
#include "src/queries/code_index.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support/test_os.h"

namespace {

std::string CodeOf(int i) {
    char code[16];
    snprintf(code, sizeof(code), "%05d", i);
    return code;
}

class CodeIndexTest : public ::testing::Test {
  protected:
    void TearDown() override { mdtest::RestoreOs(); }
    CCodeIndex index;
};

TEST_F(CodeIndexTest, FirstRowOfACodeStaysAndOnlySixtyThreeCharactersCount) {
    const std::string long63(63, 'A');
    const struct {
        std::string code;
        int row;
        CCodeIndex::Added added;
    } adds[] = {
        {"00700", 2, CCodeIndex::Added::kAdded},
        {"00700", 9, CCodeIndex::Added::kPresent},
        {"0070", 3, CCodeIndex::Added::kAdded},
        {"", 4, CCodeIndex::Added::kAdded},
        {long63, 5, CCodeIndex::Added::kAdded},
        // Past the 63rd character a code is the same code.
        {long63 + "B", 6, CCodeIndex::Added::kPresent},
        {long63.substr(0, 62) + "B", 7, CCodeIndex::Added::kAdded},
    };
    for (const auto& add : adds) EXPECT_EQ(add.added, index.Add(add.code.c_str(), add.row));
    EXPECT_EQ(5u, index.size());

    const struct {
        std::string code;
        int row;
    } finds[] = {{"00700", 2}, {"0070", 3},    {"", 4},    {long63 + "CDE", 5},
                 {long63, 5},  {"007000", -1}, {"00", -1}, {long63.substr(0, 62) + "B", 7}};
    for (const auto& find : finds) EXPECT_EQ(find.row, index.Find(find.code.c_str())) << find.code;
    EXPECT_EQ(-1, index.Find(nullptr));
}

TEST_F(CodeIndexTest, EveryCodeIsFoundThroughGrowthAndAfterAClear) {
    const int kCodes = 20000;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        for (int i = 0; i < kCodes; ++i)
            ASSERT_EQ(CCodeIndex::Added::kAdded, index.Add(CodeOf(i).c_str(), i + round));
        ASSERT_EQ(static_cast<size_t>(kCodes), index.size());
        for (int i = 0; i < kCodes; ++i) ASSERT_EQ(i + round, index.Find(CodeOf(i).c_str()));
        EXPECT_EQ(-1, index.Find(CodeOf(kCodes).c_str()));
        index.Clear();
        EXPECT_TRUE(index.empty());
        EXPECT_EQ(-1, index.Find(CodeOf(0).c_str()));
    }
    index.Add("00700", 2);
    index.Release();
    EXPECT_TRUE(index.empty());
    EXPECT_EQ(-1, index.Find("00700"));
    EXPECT_EQ(CCodeIndex::Added::kAdded, index.Add("00700", 3));
    EXPECT_EQ(3, index.Find("00700"));
}

// Each allocation in turn gives no memory: that Add is refused, the codes before it stay,
// and the next Add (memory back) goes on from there.
TEST_F(CodeIndexTest, NoMemoryRefusesOneAddAndKeepsTheIndex) {
    const int kCodes = 3000;
    for (int nth = 1;; ++nth) {
        SCOPED_TRACE(nth);
        index.Release();
        mdtest::OsFaults faults;
        faults.allocFailNth = nth;
        mdtest::SetOsFaults(faults);
        int refused = -1;
        for (int i = 0; i < kCodes; ++i) {
            CCodeIndex::Added added = index.Add(CodeOf(i).c_str(), i + 2);
            if (added == CCodeIndex::Added::kNoMemory) {
                ASSERT_EQ(-1, refused);
                refused = i;
                EXPECT_EQ(static_cast<size_t>(i), index.size());
                EXPECT_EQ(-1, index.Find(CodeOf(i).c_str()));
                ASSERT_EQ(CCodeIndex::Added::kAdded, index.Add(CodeOf(i).c_str(), i + 2));
            } else {
                ASSERT_EQ(CCodeIndex::Added::kAdded, added);
            }
        }
        for (int i = 0; i < kCodes; ++i) ASSERT_EQ(i + 2, index.Find(CodeOf(i).c_str()));
        if (mdtest::OsFaultsFired() == 0) {
            EXPECT_EQ(-1, refused);
            EXPECT_GT(nth, 3);
            break;
        }
        EXPECT_GE(refused, 0);
    }
}

}  // namespace
