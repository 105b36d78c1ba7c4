// Runs a program as a child process, as a user would run it: mdsoak runs mdhost and mdsim with
// their output handed over line by line, the tests drive them and look at what they wrote,
// the interop host runs its writer.
#ifndef MDLINK_TOOLS_COMMON_CHILD_PROCESS_H
#define MDLINK_TOOLS_COMMON_CHILD_PROCESS_H

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform.h"

namespace mdtools {

class ChildProcess {
  public:
    using LineHandler = std::function<void(const std::string& line)>;

    // How the child's standard streams are connected.
    struct Streams {
        // Standard output: with a handler, each line (without its line end; a last one
        // without a line end too) goes to it on a reader thread of the child's own and
        // nothing is kept; without one, the lines are kept for Lines().
        LineHandler onLine;
        // Standard error: appended to this file when given, else kept for Stderr().
        std::string errorFile;
        // Standard input: a pipe for Write when true, else empty.
        bool input = true;
    };

    ChildProcess() = default;
    // Kills a child still running and reaps it.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts argv[0] (a path) with the arguments, its output kept and a pipe on its input.
    // False with a reason when it cannot.
    bool Start(const std::vector<std::string>& argv, std::string* error = nullptr);
    bool Start(const std::vector<std::string>& argv, const Streams& streams, std::string* error);
    // Writes to the child's standard input.
    bool Write(const std::string& text);
    void CloseInput();
    // Ctrl-C, the termination request, the end at once. False when the child has ended or
    // the OS cannot send the request (Windows sends no Ctrl-C).
    bool Interrupt() { return Stop(ChildStop::kInterrupt); }
    bool Terminate() { return Stop(ChildStop::kTerminate); }
    bool Kill() { return Stop(ChildStop::kKill); }
    // Waits for the exit: the exit code, 128 + the signal when killed, -1 on timeout. Once it
    // has ended, every line has been handed over or kept.
    int Wait(int timeoutMs = 30000);
    // True while the child runs (reaps it when it has ended).
    bool Running() { return m_child != nullptr && Wait(0) < 0; }
    // The OS's process id, -1 before Start.
    long Id() const { return m_child != nullptr ? m_child->Id() : -1; }

    // The complete lines of standard output so far (none with a line handler).
    std::vector<std::string> Lines() const;
    std::string Stderr() const;
    // Polls until `done` holds for the lines so far or timeoutMs passes.
    bool WaitForLines(const std::function<bool(const std::vector<std::string>&)>& done,
                      int timeoutMs = 20000) const;

  private:
    bool Stop(ChildStop how);
    void ReadOutput();
    void ReadError();
    void TakeLine(const std::string& line);
    void JoinReaders();

    std::unique_ptr<ChildHandle> m_child;
    int m_exitCode = -1;
    LineHandler m_onLine;
    std::thread m_outReader, m_errReader;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
    std::string m_stderr;
};

struct ProgramResult {
    int code = -1;
    std::vector<std::string> lines;
    std::string err;
};

// Runs a program to its end with empty input, its output kept.
ProgramResult RunProgram(const std::vector<std::string>& argv, int timeoutMs = 60000);

}  // namespace mdtools

#endif  // MDLINK_TOOLS_COMMON_CHILD_PROCESS_H
