// A thread with a stack of its own size (1 MiB), so that many of them fit
// in a 32-bit address space too; joined when it goes.  started() is false
// when the system gave no thread.
#ifndef DEDO_HOST_BATCH_THREAD_H
#define DEDO_HOST_BATCH_THREAD_H

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <utility>

namespace dedo::host {

class Thread {
public:
    explicit Thread(std::function<void()> fn) : fn_(std::move(fn)) {
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, size_t(1) << 20);
        started_ = pthread_create(&id_, &attr, Run, this) == 0;
        pthread_attr_destroy(&attr);
    }
    ~Thread() {
        if (started_) pthread_join(id_, nullptr);
    }
    Thread(const Thread &) = delete;
    Thread &operator=(const Thread &) = delete;
    bool started() const { return started_; }

private:
    static void *Run(void *self) {
        static_cast<Thread *>(self)->fn_();
        return nullptr;
    }
    std::function<void()> fn_;
    pthread_t id_;
    bool started_ = false;
};

}  // namespace dedo::host

#endif
