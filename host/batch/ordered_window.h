// Jobs 0..n-1 on threads, their results delivered in input order, with at
// most `window` jobs in flight (started and not yet delivered), so that
// memory stays bounded whatever n.  A thread takes the next job only when
// it is within the window of the next to be delivered; whichever thread
// finishes that one delivers it, and those after it that are done, while
// the others work on.  So no thread is woken per job (which costs more
// than a small document takes to read): a thread waits only when the
// window is full.  The calling thread only watches for a stop.
#ifndef DEDO_HOST_BATCH_ORDERED_WINDOW_H
#define DEDO_HOST_BATCH_ORDERED_WINDOW_H

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "batch/thread.h"

namespace dedo::host {

template <typename Result>
class OrderedWindow {
public:
    // work(i): job i, on a worker, without the window's lock.
    // deliver(result): in order, one at a time, on whichever thread has the
    //   turn; false ends the run after it (a record is delivered whole even
    //   when a stop comes meanwhile).
    // stopRequested(): looked at after each delivery and by the calling
    //   thread every quarter second; true ends the run.
    struct Hooks {
        std::function<Result(size_t)> work;
        std::function<bool(Result &)> deliver;
        std::function<bool()> stopRequested;
    };

    OrderedWindow(unsigned threads, size_t window, Hooks hooks)
        : threads_(threads), window_(std::max<size_t>(window, 1)), hooks_(std::move(hooks)), ring_(window_) {}

    // Runs jobs 0..n-1 until they are delivered or the run ends; false when
    // no thread could start (then nothing ran).  Where the system gives
    // fewer threads than asked for, those it gave do the work.
    bool Run(size_t n) {
        n_ = n;
        wakeAt_ = std::max<size_t>(1, threads_ / 2);
        std::vector<std::unique_ptr<Thread>> threads;
        for (unsigned t = 0; t < threads_; t++) {
            threads.push_back(std::make_unique<Thread>([this] { Work(); }));
            if (!threads.back()->started()) {
                threads.pop_back();
                if (threads.empty()) return false;
                break;
            }
        }
        std::unique_lock<std::mutex> lock(mu_);
        while (!stopping_ && delivered_ < n_) {
            end_.wait_for(lock, std::chrono::milliseconds(250));
            if (writing_) continue;
            // The turn, to end the run at a stop: the next result still, if
            // it is done, as when it had been delivered before the stop.
            writing_ = true;
            DeliverDone(lock);
            if (hooks_.stopRequested() && !stopping_) {
                stopping_ = true;
                room_.notify_all();
            }
            writing_ = false;
        }
        lock.unlock();
        threads.clear();  // joined here
        return true;
    }

    // After Run: the jobs delivered, and those started.
    size_t delivered() const { return delivered_; }
    size_t started() const { return next_; }
    // After Run: the result of a job started and not delivered, if it is
    // done (i from delivered() to started()).
    Result *Left(size_t i) {
        std::optional<Result> &slot = ring_[i % window_];
        return slot ? &*slot : nullptr;
    }

private:
    // With the lock and the turn: delivers the results done, in order,
    // until one is not done yet or the run ends.
    void DeliverDone(std::unique_lock<std::mutex> &lock) {
        while (!stopping_ && delivered_ < n_ && ring_[delivered_ % window_]) {
            Result r = std::move(*ring_[delivered_ % window_]);
            ring_[delivered_ % window_].reset();
            lock.unlock();
            const bool goOn = hooks_.deliver(r);
            lock.lock();
            delivered_++;
            // A full window wakes a waiting thread once a few slots are free,
            // and that one the next: the deliverer, which holds up
            // everything, makes few of the calls that wake threads.
            if (roomWaits_ > 0 && delivered_ + window_ - next_ >= wakeAt_) room_.notify_one();
            if (!goOn || hooks_.stopRequested()) stopping_ = true;
        }
        if (stopping_ || delivered_ == n_) {
            room_.notify_all();
            end_.notify_one();
        }
    }

    void Work() {
        std::unique_lock<std::mutex> lock(mu_);
        for (;;) {
            while (!stopping_ && next_ < n_ && next_ >= delivered_ + window_) {
                roomWaits_++;
                room_.wait(lock);
                roomWaits_--;
            }
            if (stopping_ || next_ >= n_) return;
            const size_t i = next_++;
            if (roomWaits_ > 0 && next_ < delivered_ + window_) room_.notify_one();
            lock.unlock();
            Result r = hooks_.work(i);
            lock.lock();
            ring_[i % window_] = std::move(r);
            // Not its turn, or another thread delivers: that one comes to
            // this result before it lets the turn go.
            if (writing_ || i != delivered_) continue;
            writing_ = true;
            DeliverDone(lock);
            writing_ = false;
        }
    }

    const unsigned threads_;
    const size_t window_;
    Hooks hooks_;
    std::vector<std::optional<Result>> ring_;
    std::mutex mu_;
    std::condition_variable room_, end_;
    size_t n_ = 0, next_ = 0, delivered_ = 0, wakeAt_ = 1;
    bool stopping_ = false, writing_ = false;
    unsigned roomWaits_ = 0;
};

}  // namespace dedo::host

#endif
