// Runs a program as a child process with pipes on its standard input, output and error,
// for tests that drive the tools (mdhost, mdsim) as a user would.
#ifndef MDLINK_TESTS_SUPPORT_CHILD_PROCESS_H
#define MDLINK_TESTS_SUPPORT_CHILD_PROCESS_H

#include <sys/types.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mdtest {

class ChildProcess {
  public:
    ChildProcess() = default;
    // Kills a child still running and reaps it.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts argv[0] (a path) with the arguments. False with a reason when it cannot.
    bool Start(const std::vector<std::string>& argv, std::string* error = nullptr);
    // Writes to the child's standard input.
    bool Write(const std::string& text);
    void CloseInput();
    // Sends a signal (SIGINT for Ctrl-C).
    void Signal(int signal);
    // Waits for the exit: the exit code, 128 + the signal when killed, -1 on timeout.
    int Wait(int timeoutMs = 30000);

    // The complete lines of standard output so far.
    std::vector<std::string> Lines() const;
    std::string Stderr() const;
    // Polls until `done` holds for the lines so far or timeoutMs passes.
    bool WaitForLines(const std::function<bool(const std::vector<std::string>&)>& done,
                      int timeoutMs = 20000) const;

  private:
    void ReadAll(int fd, bool isStdout);

    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_exitCode = -1;
    std::thread m_outReader, m_errReader;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
    std::string m_partial;
    std::string m_stderr;
};

struct ProgramResult {
    int code = -1;
    std::vector<std::string> lines;
    std::string err;
};

// Runs a program to its end with empty input.
ProgramResult RunProgram(const std::vector<std::string>& argv, int timeoutMs = 60000);

// The directory of the running executable, ending with "/".
std::string SelfDir();

}  // namespace mdtest

#endif  // MDLINK_TESTS_SUPPORT_CHILD_PROCESS_H
