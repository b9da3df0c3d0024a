/*
 * Workers and the calling thread coordinate through counters and flags under one mutex. A worker
 * claims nextJob, runs it unlocked and marks its slot in ended; Run waits for those slots in index
 * order, delivers, and advances delivered, which lets workers claim further jobs. Both sides wait
 * on the same condition variable for different things, so changes are announced with notify_all.
 */
#include "OrderedWorkQueue.h"

#include <algorithm>
#include <thread>

// Stops the workers and waits for them, however Run is left.
class OrderedWorkQueue::Joiner
{
public:
    Joiner(OrderedWorkQueue &queue, std::vector<std::thread> &pool) : queue(queue), pool(pool) {}
    ~Joiner()
    {
        {
            const std::lock_guard<std::mutex> lock(queue.mutex);
            queue.stop = true;
        }
        queue.changed.notify_all();
        for (std::thread &t : pool)
            t.join();
    }

private:
    OrderedWorkQueue &queue;
    std::vector<std::thread> &pool;
};

OrderedWorkQueue::OrderedWorkQueue(int workers, std::size_t window)
    : workers(std::max(workers, 1)), window(std::max<std::size_t>(window, 1))
{
}

void OrderedWorkQueue::Job::HandOverEarly(std::function<void()> take)
{
    queue.handOverEarly(index, std::move(take));
}

void OrderedWorkQueue::Run(std::size_t jobs, const Work &work, const Delivery &delivery)
{
    count = jobs;
    nextJob = 0;
    delivered = 0;
    stop = false;
    error = nullptr;
    early = nullptr;
    earlyPending = false;
    ended.assign(window, 0);
    if (jobs == 0)
        return;

    onCallingThread = workers == 1;
    if (onCallingThread) {
        for (std::size_t index = 0; index < jobs; ++index) {
            Job job(*this, index, 0);
            work(job);
            delivery(index);
        }
        return;
    }

    std::vector<std::thread> pool;
    // Declared after pool so that it is destroyed first: the threads are joined before the vector
    // goes, even when a delivery or the start of a thread throws.
    const Joiner joiner(*this, pool);
    const int threads = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(workers), jobs));
    for (int w = 0; w < threads; ++w)
        pool.emplace_back([this, &work, w] { workerLoop(work, w); });

    for (std::size_t index = 0; index < jobs; ++index) {
        std::unique_lock<std::mutex> lock(mutex);
        const std::size_t slot = index % window;
        for (;;) {
            changed.wait(lock, [&] { return stop || ended[slot] || earlyPending; });
            // A pending part is taken even if the job has ended meanwhile, so its last part still
            // precedes its delivery.
            if (stop || !earlyPending)
                break;
            // The job goes on with its next part meanwhile.
            std::function<void()> take = std::move(early);
            early = nullptr;
            lock.unlock();
            take();
            take = nullptr; // rare and large: not kept
            lock.lock();
            // Cleared only after take has returned, which keeps the job's next part waiting until
            // this one is done.
            earlyPending = false;
            changed.notify_all();
        }
        // Within this loop stop comes only from fail, which stores the exception under the same
        // lock, so error is set here.
        if (stop)
            std::rethrow_exception(error);
        ended[slot] = 0;
        lock.unlock();
        delivery(index);
        lock.lock();
        // With a window of 3, job 4 shares slot 1 with job 1 and can start only once delivered is
        // 2, after job 1's delivery has returned.
        delivered = index + 1;
        changed.notify_all();
    }
}

void OrderedWorkQueue::workerLoop(const Work &work, int worker)
{
    for (;;) {
        std::size_t index;
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return stop || nextJob >= count || nextJob < delivered + window; });
            if (stop || nextJob >= count)
                return;
            index = nextJob++;
        }
        Job job(*this, index, worker);
        try {
            work(job);
        } catch (const Stopped &) {
            // The queue had already stopped, so there is no new error to record.
            return;
        } catch (...) {
            fail(std::current_exception());
            return;
        }
        const std::lock_guard<std::mutex> lock(mutex);
        ended[index % window] = 1;
        changed.notify_all();
    }
}

// Only the job that is delivered next hands parts over; the others wait for their turn.
void OrderedWorkQueue::handOverEarly(std::size_t index, std::function<void()> take)
{
    if (onCallingThread) {
        take();
        return;
    }
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return stop || (delivered == index && !earlyPending); });
    if (stop)
        throw Stopped{};
    early = std::move(take);
    earlyPending = true;
    changed.notify_all();
}

void OrderedWorkQueue::fail(std::exception_ptr e)
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        // Later failures are dropped, so Run rethrows the first one.
        if (!error)
            error = std::move(e);
        stop = true;
    }
    changed.notify_all();
}
