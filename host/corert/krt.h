// corert: the host's base library, the part the plug-in uses: a thread with a terminate
// request, a mutex and a scoped lock.
#ifndef MDLINK_HOST_CORERT_KRT_H
#define MDLINK_HOST_CORERT_KRT_H

#include "../api/mdcall.h"

// CORERT_API marks the library's exports: the build defines it as MD_EXPORT for the library
// itself and as MD_IMPORT for every target that links it.

namespace KRT {

// A thread whose body is Run. Start and Stop are called from one controlling thread; Run
// polls IsTerminated to learn that it is asked to end.
class CORERT_API CThread {
  public:
    CThread();
    // Slot 0. Waits for a running thread to end after asking it to.
    virtual ~CThread();
    // Slot 1. Asks the thread to end and waits for it: timeoutMs < 0 waits without limit.
    // Returns 0 when the thread is not running any more, -1 when it still runs.
    virtual int Stop(int timeoutMs);
    // Slot 2. Wakes a thread that waits in WaitSignal.
    virtual void Signal();
    // Slot 3. The thread's body; its result is kept for Stop.
    virtual int Run() = 0;

    // Starts Run on a new thread. 0, or -1 when it is running already or cannot start.
    int Start();
    // Sets the terminate request without waiting.
    void Terminate();
    // True once Terminate or Stop asked the thread to end; cleared by Start.
    bool IsTerminated() const;
    // True between Start and the end of Run.
    bool IsRunning() const;
    // Waits up to timeoutMs for Signal or a terminate request; true when woken.
    bool WaitSignal(int timeoutMs);

    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

  private:
    struct Impl;
    Impl* m_pImpl;
};

class CORERT_API CThreadMutex {
  public:
    CThreadMutex();
    ~CThreadMutex();
    void Lock();
    void Unlock();
    CThreadMutex(const CThreadMutex&) = delete;
    CThreadMutex& operator=(const CThreadMutex&) = delete;

  private:
    struct Impl;
    Impl* m_pImpl;
};

// Stepped waits, for a host that runs a plug-in one step at a time (mdhost replay). While
// stepping is on, WaitSignal ignores its timeout: a waiting thread returns only when the
// host grants a wake, on Signal, or on a terminate request. So a scan thread that waits
// between its passes runs exactly the passes the host allows, and the host sees from the
// count of waits entered that a pass is over. Process-wide: every CThread's waits count.
// Any thread may call these.
//
// Turns stepping on or off; turning it off wakes every waiting thread.
CORERT_API void StepWaits(bool on);
// Wakes every thread now waiting in WaitSignal once; a thread that starts to wait after
// this waits for the next grant.
CORERT_API void GrantWake();
// How many times WaitSignal was entered since the library was loaded.
CORERT_API long long WaitsEntered();
// Waits until WaitSignal was entered at least `count` times, up to timeoutMs: true when it
// was, false on the timeout.
CORERT_API bool AwaitWaitsEntered(long long count, int timeoutMs);

// Holds a mutex for its scope.
class CAutoMutex {
  public:
    explicit CAutoMutex(CThreadMutex* mutex) : m_pMutex(mutex) { m_pMutex->Lock(); }
    explicit CAutoMutex(CThreadMutex& mutex) : m_pMutex(&mutex) { m_pMutex->Lock(); }
    ~CAutoMutex() { m_pMutex->Unlock(); }
    CAutoMutex(const CAutoMutex&) = delete;
    CAutoMutex& operator=(const CAutoMutex&) = delete;

  private:
    CThreadMutex* m_pMutex;
};

}  // namespace KRT

#endif  // MDLINK_HOST_CORERT_KRT_H
