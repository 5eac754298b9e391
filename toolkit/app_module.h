// The application module: one message loop per thread, found by thread id, with message
// filters (keyboard navigation of modeless dialogs, accelerators) and idle handlers.
// Lifetime: a MessageLoop lives on its thread's stack for the duration of Run; filters and idle
// handlers are borrowed and must remove themselves before they die.
#pragma once
#include <windows.h>

#include <map>
#include <mutex>
#include <vector>

namespace tk {

class MessageFilter {
  public:
    // True when the message was consumed and must not be dispatched.
    virtual bool PreTranslateMessage(MSG& msg) = 0;

  protected:
    ~MessageFilter() = default;
};

class IdleHandler {
  public:
    // Called when the queue is empty; true asks for another call before the next message.
    virtual bool OnIdle() = 0;

  protected:
    ~IdleHandler() = default;
};

class MessageLoop {
  public:
    bool AddMessageFilter(MessageFilter* filter);
    bool RemoveMessageFilter(MessageFilter* filter);
    bool AddIdleHandler(IdleHandler* handler);
    bool RemoveIdleHandler(IdleHandler* handler);

    // Pumps until WM_QUIT; returns its exit code.
    int Run();
    // Filters are asked newest first; true when one consumed the message.
    bool PreTranslateMessage(MSG& msg);
    // Calls every idle handler; true when any asked for more.
    bool OnIdle();

  private:
    std::vector<MessageFilter*> filters_;
    std::vector<IdleHandler*> idle_handlers_;
};

class AppModule {
  public:
    // Remembers the instance and loads the common controls (list view, bar classes).
    HRESULT Init(HINSTANCE instance);
    void Term();
    HINSTANCE instance() const noexcept { return instance_; }

    // The loop of the calling thread; false when the thread already has one.
    bool AddMessageLoop(MessageLoop* loop);
    bool RemoveMessageLoop();
    // The loop of a thread (default: the calling one), or null.
    MessageLoop* GetMessageLoop(DWORD thread_id = ::GetCurrentThreadId()) const;

  private:
    HINSTANCE instance_ = nullptr;
    mutable std::mutex lock_;
    std::map<DWORD, MessageLoop*> loops_;
};

// The process's one module.
AppModule& Module();

// Adds the loop to the module for the current scope of this thread.
class ScopedMessageLoop {
  public:
    ScopedMessageLoop() { added_ = Module().AddMessageLoop(&loop_); }
    ~ScopedMessageLoop() {
        if (added_)
            Module().RemoveMessageLoop();
    }
    ScopedMessageLoop(const ScopedMessageLoop&) = delete;
    ScopedMessageLoop& operator=(const ScopedMessageLoop&) = delete;
    MessageLoop& loop() noexcept { return loop_; }
    bool added() const noexcept { return added_; }

  private:
    MessageLoop loop_;
    bool added_ = false;
};

} // namespace tk
