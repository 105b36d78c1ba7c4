// A child process of the soak: its standard output handed over line by line as it comes
// (nothing is kept), its standard error into a file, its input from /dev/null. POSIX only,
// as the whole soak is: it reads the host's resources from /proc.
#ifndef MDLINK_TOOLS_MDSOAK_CHILD_H
#define MDLINK_TOOLS_MDSOAK_CHILD_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace mdsoak {

class Child {
  public:
    using LineHandler = std::function<void(const std::string& line)>;

    Child() = default;
    // Kills a child still running and reaps it.
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Starts argv[0] (a path). Each line of standard output goes to `onLine` on a thread of
    // the child's own; without a handler the output is dropped. Standard error is appended
    // to `errPath` ("" drops it). False with a reason when the child cannot be started.
    bool Start(const std::vector<std::string>& argv, const LineHandler& onLine,
               const std::string& errPath, std::string* error);
    void Signal(int signal);
    // The exit code, 128 + the signal when killed, or -1 when it has not ended within
    // timeoutMs. Once it has ended, every line has been handed over.
    int Wait(int timeoutMs);
    // True while the child runs (reaps it when it has ended).
    bool Running();
    pid_t Pid() const { return m_pid; }

  private:
    void ReadLines(int fd);

    pid_t m_pid = -1;
    int m_exitCode = -1;
    LineHandler m_onLine;
    std::thread m_reader;
};

// Runs a program to its end; its exit code (as Wait gives it) or -1.
int RunToEnd(const std::vector<std::string>& argv, const std::string& errPath, int timeoutMs);

}  // namespace mdsoak

#endif  // MDLINK_TOOLS_MDSOAK_CHILD_H
