// SPDX-License-Identifier: MIT
#pragma once

#include <QThread>

#include <type_traits>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#define VELVORA_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VELVORA_THREAD_SANITIZER 1
#endif
#endif

// Work and data handed from one thread to another through Qt: its event
// queue, its thread pool, the end of a thread. Qt orders these hand-overs,
// but the Qt libraries are not built for ThreadSanitizer, which cannot see
// that ordering and takes every value written on one side and read on the
// other for a race. In a ThreadSanitizer build the hand-over is announced
// to it; in any other build all of this is nothing.
namespace Handoff {

#ifdef VELVORA_THREAD_SANITIZER
extern "C" void __tsan_acquire(void *address);
extern "C" void __tsan_release(void *address);

// What this thread wrote so far is visible to whoever acquires the same token.
inline void release(const void *token)
{
    __tsan_release(const_cast<void *>(token));
}
inline void acquire(const void *token)
{
    __tsan_acquire(const_cast<void *>(token));
}

// A function object that, wherever a copy of it lands (in a queued event, a
// thread-pool task), announces that what it holds was written first; calling
// it takes that in. What the call changes in it is announced in turn to
// whichever thread drops the last reference to the event and destroys it.
template <typename Function> class HandedOver
{
public:
    explicit HandedOver(Function function) : m_function(std::move(function)) { release(this); }
    HandedOver(const HandedOver &other) : m_function(other.m_function) { release(this); }
    HandedOver(HandedOver &&other) noexcept : m_function(std::move(other.m_function)) { release(this); }
    HandedOver &operator=(const HandedOver &) = delete;
    HandedOver &operator=(HandedOver &&) = delete;
    ~HandedOver() { acquire(this); }

    decltype(auto) operator()()
    {
        acquire(this);
        const Released released{this};
        return m_function();
    }

private:
    struct Released
    {
        const void *token;
        ~Released() { release(token); }
    };

    Function m_function;
};

template <typename Function> HandedOver<std::decay_t<Function>> handedOver(Function &&function)
{
    return HandedOver<std::decay_t<Function>>(std::forward<Function>(function));
}

// Everything the thread did is announced when it finishes...
inline void joinable(QThread &thread)
{
    QObject::connect(
        &thread, &QThread::finished, &thread, [&thread] { release(&thread); }, Qt::DirectConnection);
}
// ...and taken in by the owner once QThread::wait() has returned.
inline void joined(const QThread &thread)
{
    acquire(&thread);
}
#else
inline void release(const void *)
{}
inline void acquire(const void *)
{}
template <typename Function> std::decay_t<Function> handedOver(Function &&function)
{
    return std::forward<Function>(function);
}
inline void joinable(QThread &)
{}
inline void joined(const QThread &)
{}
#endif

} // namespace Handoff
