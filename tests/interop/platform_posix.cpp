// The POSIX pieces of the interop host.
#include <dlfcn.h>
#include <errno.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform.h"

namespace interop {

Library::~Library() {
    if (m_handle != nullptr) dlclose(m_handle);
}

bool Library::Open(const std::string& path, std::string* error) {
    m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_handle == nullptr && error) {
        // dlerror clears its message when read, so it is called once and the result kept.
        const char* reason = dlerror();
        *error = reason ? reason : "dlopen failed";
    }
    return m_handle != nullptr;
}

void* Library::Find(const char* name) const {
    // Without the guard, a null handle could make dlsym search the global scope instead of
    // failing.
    return m_handle == nullptr ? nullptr : dlsym(m_handle, name);
}

int RunProgram(const std::vector<std::string>& argv) {
    if (argv.empty()) return -1;
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        execv(args[0], args.data());
        // _exit ends the child without running the parent's exit handlers or flushing its copied
        // stdio buffers; 127 tells the parent that execv failed.
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (!WIFEXITED(status)) return -1;
    int code = WEXITSTATUS(status);
    // A program that itself exits with 127 is therefore reported as not started too; one ended by
    // a signal has already given -1.
    return code == 127 ? -1 : code;
}

void* HoldWithoutWriteSharing(const std::string&, bool* supported) {
    *supported = false;
    return nullptr;
}

void ReleaseFile(void*) {}

bool IsHeldOpen(const std::string&, bool* supported) {
    *supported = false;
    return false;
}

}  // namespace interop
