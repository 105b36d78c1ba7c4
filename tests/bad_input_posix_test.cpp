// Bad inputs that only a POSIX system can hand over (kept out of the Windows build).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "src/os/os.h"
#include "tests/all_sources_fixture.h"

namespace {

using BadInputPosixTest = allsources::AllSourcesTest;

// A FIFO at a file's path: without a writer on its other end an open for reading would wait
// for one, holding the host's thread inside InitHQScan. It is refused at once as not a file.
TEST_F(BadInputPosixTest, AFifoInPlaceOfAFileIsRefusedWithoutWaiting) {
    WriteAllSources();
    ASSERT_EQ(0, unlink(scxxPath.c_str()));
    ASSERT_EQ(0, mkfifo(scxxPath.c_str(), 0644));
    ASSERT_EQ(0, Init());
    int error = 0;
    mdos::FileHandle probe = mdos::OpenShared(scxxPath.c_str(), &error);
    EXPECT_FALSE(probe.IsValid());
    EXPECT_NE(0, error);
    const std::string messages[] = {
        "[CProcessDBF::Open]打开文件" + scxxPath + "失败 返回错误信息：" + std::to_string(error),
        "[CDealSgt::CheckSCXXDbf] 打开 SJSSCXX.DBF文件" + scxxPath + "失败！",
        "[CDealSgt::Init]配置的文件没有全部加载成功，请核实！"};
    for (const std::string& message : messages) EXPECT_EQ(1, rec.CountLogs(message, 8)) << message;
    EXPECT_EQ(1, RealCall());
    EXPECT_EQ(0u, rec.DataCount());
}

}  // namespace
