// Everything the programs and their test support need from the operating system, behind one
// interface: loading the plug-in library, sending datagrams, Ctrl-C and the terminal, reading
// standard input, running child processes, the file operations of the dBASE writer, GBK
// text, local time and the process's own identity. One implementation file per OS
// (platform_posix.cpp, platform_win32.cpp); nothing else in tools/ calls the OS.
#ifndef MDLINK_TOOLS_COMMON_PLATFORM_H
#define MDLINK_TOOLS_COMMON_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace mdtools {

// ---- Libraries and the program's own place ----------------------------------------------

// A loaded shared library. Unloaded when destroyed: what Symbol returned is then invalid.
class SharedLibrary {
  public:
    virtual ~SharedLibrary() = default;
    // The address of an exported symbol by its exact name, or nullptr.
    virtual void* Symbol(const char* name) = 0;
};

// Loads the library at `path` with its symbols kept to itself (as a host loads several
// plug-ins); nullptr on failure with the OS's reason in *error.
std::unique_ptr<SharedLibrary> LoadSharedLibrary(const std::string& path, std::string* error);

// The file name of the plug-in as this OS builds it ("libmdlink.so", "mdlink.dll").
std::string DefaultPluginFileName();

// The directory of the running executable, ending with a separator ("" when unknown).
std::string ExecutableDir();

unsigned ProcessId();

// The local calendar time of `when`.
struct tm LocalTm(time_t when);

// ---- UDP ------------------------------------------------------------------------------

// A connected UDP socket. Send is safe from any thread.
class UdpSender {
  public:
    virtual ~UdpSender() = default;
    // Sends one datagram; false on failure (the reason in *error when given).
    virtual bool Send(const void* data, size_t length, std::string* error) = 0;
};

// Opens a socket towards HOST:PORT (an IPv4 address or a name). nullptr on failure.
std::unique_ptr<UdpSender> OpenUdpSender(const std::string& host, int port, std::string* error);

// A UDP socket bound to a free port of the loopback address. One thread receives.
class UdpReceiver {
  public:
    virtual ~UdpReceiver() = default;
    virtual int Port() const = 0;
    // Waits for one datagram up to the timeout the socket was opened with: its length, or -1
    // when none came (or on an error).
    virtual long Receive(void* buffer, size_t size) = 0;
};

// nullptr with a reason when no socket can be had.
std::unique_ptr<UdpReceiver> OpenUdpReceiver(int timeoutMs, std::string* error);

// ---- Other processes ------------------------------------------------------------------

// The resident memory (in KiB) and the open files or handles of the process `id`. False
// where the OS gives neither (Windows here); the soak that uses it runs on POSIX only.
bool SampleProcessResources(long id, long* rssKb, int* openFiles);

// ---- Console --------------------------------------------------------------------------

// Ctrl-C (and the polite termination request) set a flag instead of ending the process; a
// blocking read of standard input returns early so that a scripted run can stop too. A
// reader of standard output that goes away does not end the process either.
void InstallInterruptHandler();
bool Interrupted();

// Reads the next line of standard input (without its line end) as soon as it is complete.
// False at the end of the input, on a read error, or once Ctrl-C was pressed. One thread
// only: bytes read past the line end are kept for the next call. The same on every OS
// (stdin_lines.cpp), over ReadStdinBytes.
bool ReadStdinLine(std::string* line);
// Waits up to timeoutMs for bytes of standard input and appends them to *bytes: 1 when some
// came, 0 when none came yet (or Ctrl-C broke the wait), -1 at the end of the input or on a
// read error.
int ReadStdinBytes(std::string* bytes, int timeoutMs);

// True when standard output is a terminal (the live table needs one to redraw). On Windows
// it also switches the console to ANSI sequences.
bool StdoutIsTerminal();

// The program's arguments (argv[0] first) as the tools take them. POSIX: argv as given.
// Windows: the command line read as wide characters (GetCommandLineW, CommandLineToArgvW),
// each argument in the ANSI code page when that holds every character of it (the narrow
// file calls take paths so), else in UTF-8 (a text the code page cannot hold, such as
// Chinese on a Western system: mdhost explain reads UTF-8 as well as GBK).
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Lets UTF-8 text written to standard output show as such on a console. Windows: while
// standard output is a console, its output code page is UTF-8 until the program ends (then
// the one before is restored), and whole lines reach it at once; a pipe or file gets the
// bytes unchanged. POSIX: nothing (the terminal takes the locale's encoding).
void UseUtf8Console();

// ---- Text -----------------------------------------------------------------------------

// GBK (code page 936) to UTF-8 and back; bytes that do not convert are kept as they are.
std::string GbkToUtf8(const std::string& gbk);
std::string Utf8ToGbk(const std::string& utf8);

// ---- Files ----------------------------------------------------------------------------

// Puts the file `from` in the place of `to`. POSIX renames it over `to`, so that a reader sees
// either the old file or the whole new one. Windows renames too, but a file held open by a
// reader that does not share deletion cannot be replaced: then the bytes are written over
// the old file in place, as the exchange's writer does there. `from` is gone afterwards.
// False with a reason when neither worked.
bool MoveOver(const std::string& from, const std::string& to, std::string* reason);

// Replaces the file `to`, which readers may hold open, by the file `from` as a writer of this OS
// does it: POSIX renames `from` over `to`; Windows calls ReplaceFileW, which moves `to` out of
// the way and `from` into its name, and fails (a sharing violation) when an open of `to` does
// not share deletion. `from` is gone afterwards. False with a reason on failure.
bool ReplaceOpenFile(const std::string& from, const std::string& to, std::string* reason);

// Writes bytes at an offset of an existing file, sharing it with readers and other writers,
// without creating or truncating it.
bool WriteAt(const std::string& path, uint64_t offset, const std::string& bytes);
// Cuts or extends an existing file to `size` bytes.
bool Truncate(const std::string& path, uint64_t size);

// True when `path` names an existing file (a regular one on POSIX, no folder on Windows). On
// Windows the path is in the ANSI code page, as fopen and std::ifstream take it (std::filesystem
// would read UTF-8).
bool IsPlainFile(const std::string& path);

// Creates a new, empty folder under the system's temporary folder; its path, or "".
std::string MakeTempDir();
// Removes a folder with everything in it; what cannot be removed stays.
void RemoveTree(const std::string& path);

// Opens a file for reading while refusing to share writing, as a careless reader would.
// Returns a token for ReleaseFile, or nullptr (with *supported false where the OS has no
// such mode: POSIX files are never locked by opening them).
void* HoldWithoutWriteSharing(const std::string& path, bool* supported);
void ReleaseFile(void* token);
// True when some handle holds the file open (an exclusive open is refused); *supported false
// where the OS cannot tell.
bool IsHeldOpen(const std::string& path, bool* supported);

// ---- A POSIX shell beside this process ------------------------------------------------

// The path under which a POSIX shell beside this process finds `path`: the path itself on
// POSIX, the Unix path of the file under Wine, "" on Windows proper (there is no such shell).
std::string PosixShellPath(const std::string& path);
// Runs `script` with /bin/sh in a process of its own, which the Windows share rules do not
// bind: a file server's own writer, or the exchange's writer on a Linux machine, beside the
// plug-in. On POSIX a child process; under Wine a Unix process, which Wine starts without a
// handle to wait on, so its end is seen by a file that the shell writes last. The script's
// exit code; -1 with a reason when there is no such shell (Windows proper) or the script did
// not end within timeoutMs.
int RunPosixShell(const std::string& script, int timeoutMs, std::string* reason);

// ---- Child processes --------------------------------------------------------------------

// How a child's standard streams are connected.
struct ChildStdio {
    bool inputPipe = false;  // a pipe for WriteInput; else the null device
    bool errorPipe = false;  // a pipe for ReadError; else errorFile
    std::string errorFile;   // appended to (created when missing); "" is the null device
};

// Ways to end a child: a Ctrl-C, the polite termination request, or at once.
enum class ChildStop { kInterrupt, kTerminate, kKill };

// A started child process and this process's ends of its pipes; ChildProcess (child_process.h)
// is the runner built on it. Destroying the handle closes the pipes but neither waits for
// nor stops the child. Each pipe has one user at a time: a reader thread per output stream,
// the owner for the rest.
class ChildHandle {
  public:
    virtual ~ChildHandle() = default;
    // Blocking reads of the child's standard output or error: the bytes read, 0 at the end of
    // the stream, -1 on an error.
    virtual long ReadOutput(char* buffer, size_t size) = 0;
    virtual long ReadError(char* buffer, size_t size) = 0;
    // Writes all of `size` bytes to the child's standard input; false when it cannot.
    virtual bool WriteInput(const char* data, size_t size) = 0;
    virtual void CloseInput() = 0;
    // False when the child has ended or the OS has no such request (Windows sends no Ctrl-C
    // to a single child).
    virtual bool Stop(ChildStop how) = 0;
    // The exit code (128 + the signal when a signal ended it), or -1 while it runs.
    virtual int PollExit() = 0;
    // The OS's process id.
    virtual long Id() const = 0;
};

// Starts argv[0] (a path; no search; argv not empty) with the arguments. Standard output is always
// a pipe. nullptr with a reason when it cannot; a program that exists but does not start ends with
// exit code 127 on POSIX.
std::unique_ptr<ChildHandle> SpawnChild(const std::vector<std::string>& argv,
                                        const ChildStdio& stdio, std::string* error);

}  // namespace mdtools

#endif  // MDLINK_TOOLS_COMMON_PLATFORM_H
