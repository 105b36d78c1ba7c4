// Calling convention and export markers shared by the plug-in and the host stand-ins.
//
// This header and the OS layer are the only places that test the platform.
#ifndef MDLINK_HOST_API_MDCALL_H
#define MDLINK_HOST_API_MDCALL_H

// The host calls the plug-in, and the plug-in calls the host's objects, with the Windows
// standard call convention: the callee removes its stack arguments. It only differs from
// the default on 32-bit Windows.
#if defined(_WIN32) && !defined(_WIN64)
#define MDCALL __stdcall
#else
#define MDCALL
#endif

// Marks a symbol that a library exports. Everything else stays hidden.
#if defined(_WIN32)
#define MD_EXPORT __declspec(dllexport)
#define MD_IMPORT __declspec(dllimport)
#else
#define MD_EXPORT __attribute__((visibility("default")))
#define MD_IMPORT
#endif

#endif  // MDLINK_HOST_API_MDCALL_H
