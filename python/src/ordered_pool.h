// Work on threads, results in input order, memory bounded: the caller
// submits jobs while fewer than `window` are in flight and takes results
// back oldest first.  The workers never touch Python; the caller takes
// results without the GIL and so may wait here while they work.  Where the
// system gives fewer threads than asked for, the pool works with those it
// got; none at all is an error (std::runtime_error).
#ifndef DEDO_PYTHON_ORDERED_POOL_H
#define DEDO_PYTHON_ORDERED_POOL_H

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace dedo::python {

template <typename Job, typename Result>
class OrderedPool {
public:
    // Up to `threads` threads, and a window of windowPerThread jobs for
    // each thread started.
    OrderedPool(unsigned threads, size_t windowPerThread, std::function<Result(Job &)> work) : work_(std::move(work)) {
        std::string why;
        for (unsigned i = 0; i < threads; i++) {
            try {
                threads_.emplace_back([this] { Run(); });
            } catch (const std::exception &e) {  // a limit on threads or processes, or no memory
                why = e.what();
                break;
            }
        }
        if (threads_.empty()) throw std::runtime_error("cannot start a thread to read on: " + why);
        window_ = std::max<size_t>(1, windowPerThread * threads_.size());
    }
    // Drops the jobs not started and waits for the ones running.
    ~OrderedPool() { Stop(); }
    OrderedPool(const OrderedPool &) = delete;
    OrderedPool &operator=(const OrderedPool &) = delete;

    size_t window() const { return window_; }
    bool stopped() const {
        std::lock_guard<std::mutex> lock(mu_);
        return stopping_;
    }
    size_t inFlight() const {
        std::lock_guard<std::mutex> lock(mu_);
        return slots_.size();
    }

    void Submit(Job job) {
        {
            std::lock_guard<std::mutex> lock(mu_);
            slots_.push_back(Slot{std::move(job), Result(), false});
        }
        wake_.notify_one();
    }

    // Waits up to `wait` for the oldest job's result; false when it is not
    // ready yet (so that the caller can look at signals between waits).
    bool TakeNext(Result &out, std::chrono::milliseconds wait) {
        std::unique_lock<std::mutex> lock(mu_);
        if (!done_.wait_for(lock, wait, [this] { return !slots_.empty() && slots_.front().done; })) return false;
        out = std::move(slots_.front().result);
        slots_.pop_front();
        base_++;
        return true;
    }

    void Stop() {
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (stopping_) return;
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread &t : threads_) t.join();
        threads_.clear();
    }

private:
    struct Slot {
        Job job;
        Result result;
        bool done;
    };

    void Run() {
        std::unique_lock<std::mutex> lock(mu_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || next_ < base_ + slots_.size(); });
            if (stopping_) return;
            const uint64_t seq = next_++;
            Job job = std::move(slots_[size_t(seq - base_)].job);
            lock.unlock();
            Result r = work_(job);
            lock.lock();
            // The slot is still there: only TakeNext removes one, once done.
            Slot &s = slots_[size_t(seq - base_)];
            s.result = std::move(r);
            s.done = true;
            done_.notify_all();
        }
    }

    size_t window_ = 1;
    std::function<Result(Job &)> work_;
    mutable std::mutex mu_;
    std::condition_variable wake_, done_;
    std::deque<Slot> slots_;  // submitted and not yet taken, oldest first
    uint64_t base_ = 0;       // sequence number of slots_.front()
    uint64_t next_ = 0;       // sequence number of the next job to start
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace dedo::python

#endif
