// The test host: the configuration object (tools/common/ini_config.h) and callbacks that
// record everything the plug-in hands to its host. Shared by the tests, the interop host and
// the benchmarks.
#ifndef MDLINK_TESTS_SUPPORT_TEST_HOST_H
#define MDLINK_TESTS_SUPPORT_TEST_HOST_H

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "host/api/hostapi.h"
#include "host/msgbus/msgdecode.h"
#include "tools/common/ini_config.h"

namespace mdtest {

// One call of the data callback.
struct DataEvent {
    int kind = -1;
    std::string bytes;
    bool decoded = false;     // the bytes decode as an ESB message
    msgbus::Message message;  // valid when decoded
    bool hasPack = false;     // item 8 decodes as a pack
    msgbus::Pack pack;        // the pack of item 8
    int FunctionNo() const { return message.functionNo; }
    // Item 8 as raw text (the UDP text record), "" when absent.
    std::string Item8() const;
};

// One call of the message callback.
struct LogEvent {
    std::string gbk;   // as delivered
    std::string text;  // converted to UTF-8
    int level = -1;
    int third = -1;
};

// Records every callback. Safe from any thread (the scan thread calls the data callback).
class Recorder {
  public:
    static Recorder& Get();
    static int MDCALL OnData(const char* data, int length, int reserved1, int reserved2, int kind);
    static int MDCALL OnMessage(const char* text, int level, int third);

    void Clear();
    std::vector<DataEvent> Data() const;
    // The data events of a kind and function number (-1 for any).
    std::vector<DataEvent> Data(int kind, int functionNo) const;
    size_t DataCount() const;
    std::vector<LogEvent> Logs() const;
    // Log messages whose UTF-8 text contains `needle`, of `level` unless it is -1.
    int CountLogs(const std::string& needle, int level = -1) const;
    bool HasLog(const std::string& needle, int level = -1) const {
        return CountLogs(needle, level) > 0;
    }
    // Polls `done` every few milliseconds until it holds or timeoutMs passes.
    static bool WaitFor(const std::function<bool()>& done, int timeoutMs = 10000);

  private:
    mutable std::mutex m_mutex;
    std::vector<DataEvent> m_data;
    std::vector<LogEvent> m_logs;
};

// Decodes one data callback's bytes.
DataEvent DecodeData(int kind, const char* data, int length);

// A temporary folder, removed with its contents at destruction.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }
    // Writes a file (bytes as given) and returns its path.
    std::string Write(const std::string& name, const std::string& content) const;
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

  private:
    std::string m_path;
};

}  // namespace mdtest

#endif  // MDLINK_TESTS_SUPPORT_TEST_HOST_H
