// Everything mdhost needs from the operating system, behind one small interface: loading the
// plug-in library, sending datagrams, noticing Ctrl-C and knowing where mdhost lies. One
// implementation file per OS (platform_posix.cpp); nothing else in mdhost calls the OS.
#ifndef MDLINK_TOOLS_MDHOST_PLATFORM_H
#define MDLINK_TOOLS_MDHOST_PLATFORM_H

#include <memory>
#include <string>

namespace mdhost {

// A loaded shared library. Unloaded when destroyed.
class SharedLibrary {
  public:
    virtual ~SharedLibrary() = default;
    // The address of an exported symbol, or nullptr.
    virtual void* Symbol(const char* name) = 0;
};

// Loads the library at `path`; nullptr on failure with the reason in *error.
std::unique_ptr<SharedLibrary> LoadSharedLibrary(const std::string& path, std::string* error);

// The file name of the plug-in as this OS builds it ("libmdlink.so").
std::string DefaultPluginFileName();

// The directory of mdhost's own executable, ending with a separator ("" when unknown).
std::string ExecutableDir();

// A connected UDP socket. Send is safe from any thread.
class UdpSender {
  public:
    virtual ~UdpSender() = default;
    // Sends one datagram; false on failure (the reason in *error when given).
    virtual bool Send(const void* data, size_t length, std::string* error) = 0;
};

// Opens a socket towards HOST:PORT (an IPv4 address or a name). nullptr on failure.
std::unique_ptr<UdpSender> OpenUdpSender(const std::string& host, int port, std::string* error);

// Ctrl-C (and the polite termination request) set a flag instead of ending the process; a
// blocking read of standard input returns early so that a scripted run can stop too.
void InstallInterruptHandler();
bool Interrupted();

// Reads the next line of standard input (without its line end) as soon as it is complete.
// False at the end of the input, on a read error, or once Ctrl-C was pressed.
bool ReadStdinLine(std::string* line);

// True when standard output is a terminal (the live table needs one to redraw).
bool StdoutIsTerminal();

}  // namespace mdhost

#endif  // MDLINK_TOOLS_MDHOST_PLATFORM_H
