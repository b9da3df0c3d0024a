#pragma once
// Runs numbered jobs on a pool of worker threads and delivers them to the calling thread in the
// jobs' order. At most `window` jobs are started and not yet delivered at any time, so what they
// hold stays bounded however many jobs there are. A caller may keep a job's output in slot
// Index() % window of a ring of its own: no other job touches that slot until the job's delivery
// has returned.
//
// A job may hand a part of its output over before it ends (HandOverEarly) once every earlier job
// has been delivered, so that a job that grows far past its share need not be held whole.
//
// One worker runs the jobs on the calling thread itself and starts no thread.
//
// The first exception, from a job, an early part or a delivery, stops the queue: no job starts
// after it, a job waiting to hand a part over ends, and Run passes the exception on once every
// worker has ended.
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <vector>

class OrderedWorkQueue
{
public:
    // Thrown out of HandOverEarly when the queue has stopped; a job that catches every exception
    // must let this one through.
    struct Stopped
    {
    };

    class Job
    {
    public:
        std::size_t Index() const { return index; }
        // The worker that runs the job, 0 .. workers - 1: for what a worker keeps from job to job.
        int Worker() const { return worker; }

        // Has take run on the calling thread as the job's next part, after every earlier job's
        // delivery and the job's earlier parts. Waits for the job's turn and for its previous
        // part to be taken, not for this one: the job goes on meanwhile, so take must own what
        // it hands over. Throws Stopped when the queue stops while it waits.
        void HandOverEarly(std::function<void()> take);

    private:
        friend class OrderedWorkQueue;
        Job(OrderedWorkQueue &queue, std::size_t index, int worker) : queue(queue), index(index), worker(worker) {}

        OrderedWorkQueue &queue;
        std::size_t index;
        int worker;
    };

    using Work = std::function<void(Job &)>;
    using Delivery = std::function<void(std::size_t index)>;

    // workers and window below 1 count as 1.
    OrderedWorkQueue(int workers, std::size_t window);

    // Runs work for jobs 0 .. count - 1 on the workers (never more workers than jobs), and
    // delivery for each job in order on the calling thread once the job has ended.
    void Run(std::size_t count, const Work &work, const Delivery &delivery);

    int Workers() const { return workers; }
    std::size_t Window() const { return window; }

private:
    class Joiner;

    void workerLoop(const Work &work, int worker);
    void handOverEarly(std::size_t index, std::function<void()> take);
    void fail(std::exception_ptr e);

    const int workers;
    const std::size_t window;

    // What Run shares with the workers, under mutex.
    std::mutex mutex;
    std::condition_variable changed;
    bool onCallingThread = false;
    bool stop = false;
    std::exception_ptr error;
    std::size_t count = 0;
    std::size_t nextJob = 0;
    std::size_t delivered = 0;
    std::vector<char> ended; // by Index() % window: the job has ended and awaits its delivery
    std::function<void()> early;
    bool earlyPending = false;
};
