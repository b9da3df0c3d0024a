// The ordered, bounded work queue on its own: jobs delivered in order whatever order they end in,
// early parts in their place, no more jobs in flight than the window, one worker on the calling
// thread, and the first error stopping every worker and reaching the caller.
#include "OrderedWorkQueue.h"

#include <QtTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Work of a length that varies from job to job, so that jobs end out of order.
void busy(std::size_t index)
{
    volatile unsigned sink = 0;
    for (unsigned i = 0; i < (index * 7919) % 20000; ++i)
        sink = sink + i;
}

// A flag that a test waits on with a deadline, so that a fault fails the test instead of hanging it.
class Latch
{
public:
    void Set()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            set = true;
        }
        changed.notify_all();
    }
    bool Wait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return set; });
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool set = false;
};

} // namespace

class TestOrderedWorkQueue : public QObject
{
    Q_OBJECT

private slots:
    void deliveredInOrder_data();
    void deliveredInOrder();
    void earlyPartsKeepTheirPlace_data();
    void earlyPartsKeepTheirPlace();
    void inFlightBoundHeld_data();
    void inFlightBoundHeld();
    void jobErrorStopsEveryWorker();
    void deliveryErrorStopsEveryWorker();
    void oneWorkerPassesErrorsOn_data();
    void oneWorkerPassesErrorsOn();
};

void TestOrderedWorkQueue::deliveredInOrder_data()
{
    QTest::addColumn<int>("workers");
    QTest::addColumn<int>("window");
    QTest::addColumn<int>("count");

    QTest::newRow("one worker, on the calling thread") << 1 << 1 << 50;
    QTest::newRow("two workers, window of three") << 2 << 3 << 500;
    QTest::newRow("eight workers, window of 24") << 8 << 24 << 2000;
    QTest::newRow("a window smaller than the workers") << 8 << 2 << 300;
    QTest::newRow("more workers than jobs") << 16 << 48 << 5;
    QTest::newRow("no job") << 4 << 8 << 0;
}

void TestOrderedWorkQueue::deliveredInOrder()
{
    QFETCH(int, workers);
    QFETCH(int, window);
    QFETCH(int, count);

    OrderedWorkQueue queue(workers, static_cast<std::size_t>(window));
    // Each job's result in its slot of the ring: a slot reused too early shows as a wrong value.
    std::vector<std::size_t> ring(static_cast<std::size_t>(window));
    std::vector<std::size_t> delivered;
    std::atomic<bool> offThread{false};
    std::atomic<int> badWorker{-1};
    const std::thread::id caller = std::this_thread::get_id();
    queue.Run(
        static_cast<std::size_t>(count),
        [&](OrderedWorkQueue::Job &job) {
            if (std::this_thread::get_id() != caller)
                offThread = true;
            if (job.Worker() < 0 || job.Worker() >= std::min(workers, count))
                badWorker = job.Worker();
            busy(job.Index());
            ring[job.Index() % ring.size()] = job.Index() * 3 + 1;
        },
        [&](std::size_t index) {
            QCOMPARE(std::this_thread::get_id(), caller);
            delivered.push_back(ring[index % ring.size()] == index * 3 + 1 ? index : ~std::size_t(0));
        });

    std::vector<std::size_t> expected(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < expected.size(); ++i)
        expected[i] = i;
    QCOMPARE(delivered, expected);
    QCOMPARE(badWorker.load(), -1);
    QCOMPARE(offThread.load(), workers > 1 && count > 0);
}

void TestOrderedWorkQueue::earlyPartsKeepTheirPlace_data()
{
    QTest::addColumn<int>("workers");
    QTest::newRow("one worker") << 1;
    QTest::newRow("three workers") << 3;
    QTest::newRow("sixteen workers") << 16;
}

void TestOrderedWorkQueue::earlyPartsKeepTheirPlace()
{
    QFETCH(int, workers);

    // Every third job hands three parts over ahead of its end; together with the deliveries they
    // must come in one sequence: job by job, each job's parts before its end.
    constexpr std::size_t kJobs = 300;
    OrderedWorkQueue queue(workers, static_cast<std::size_t>(workers) * 2);
    std::vector<std::string> seen;
    queue.Run(
        kJobs,
        [&](OrderedWorkQueue::Job &job) {
            for (int part = 0; job.Index() % 3 == 0 && part < 3; ++part) {
                busy(job.Index() + static_cast<std::size_t>(part));
                job.HandOverEarly([&seen, text = std::to_string(job.Index()) + "." + std::to_string(part)] {
                    seen.push_back(text);
                });
            }
            busy(job.Index());
        },
        [&](std::size_t index) { seen.push_back(std::to_string(index) + ".end"); });

    std::vector<std::string> expected;
    for (std::size_t i = 0; i < kJobs; ++i) {
        for (int part = 0; i % 3 == 0 && part < 3; ++part)
            expected.push_back(std::to_string(i) + "." + std::to_string(part));
        expected.push_back(std::to_string(i) + ".end");
    }
    QCOMPARE(seen, expected);
}

void TestOrderedWorkQueue::inFlightBoundHeld_data()
{
    QTest::addColumn<int>("workers");
    QTest::addColumn<int>("window");

    QTest::newRow("eight workers, window of three") << 8 << 3;
    QTest::newRow("four workers, window of twelve") << 4 << 12;
    QTest::newRow("window of one") << 4 << 1;
}

void TestOrderedWorkQueue::inFlightBoundHeld()
{
    QFETCH(int, workers);
    QFETCH(int, window);

    // Jobs are quick and the first delivery waits until the workers have started all they may:
    // without the bound they would run far ahead.
    OrderedWorkQueue queue(workers, static_cast<std::size_t>(window));
    std::mutex mutex;
    std::condition_variable changed;
    int inFlight = 0; // started and not yet delivered
    int most = 0;
    bool filled = true;
    queue.Run(
        200,
        [&](OrderedWorkQueue::Job &) {
            {
                const std::lock_guard<std::mutex> lock(mutex);
                most = std::max(most, ++inFlight);
            }
            changed.notify_all();
        },
        [&](std::size_t index) {
            std::unique_lock<std::mutex> lock(mutex);
            if (index == 0)
                filled = changed.wait_for(lock, std::chrono::seconds(20), [&] { return inFlight >= window; });
            --inFlight;
        });

    QVERIFY2(filled, "the workers did not start as many jobs as the window holds");
    QCOMPARE(most, window);
}

void TestOrderedWorkQueue::jobErrorStopsEveryWorker()
{
    // Job 0 runs on until job 2 has been stopped; job 1 fails while job 2 waits for its turn to
    // hand a part over. The failure must end job 2's wait, start no further job, and reach the
    // caller; nothing is delivered after it.
    OrderedWorkQueue queue(3, 8);
    Latch job2Waits;
    Latch job2Stopped;
    std::mutex mutex;
    std::vector<std::size_t> started;
    std::vector<std::size_t> delivered;
    bool job0Released = false;
    bool partTaken = false;
    QString message;
    try {
        queue.Run(
            100,
            [&](OrderedWorkQueue::Job &job) {
                {
                    const std::lock_guard<std::mutex> lock(mutex);
                    started.push_back(job.Index());
                }
                switch (job.Index()) {
                case 0:
                    job0Released = job2Stopped.Wait();
                    return;
                case 1:
                    if (job2Waits.Wait())
                        throw std::runtime_error("job 1 failed");
                    return;
                case 2:
                    try {
                        job2Waits.Set();
                        job.HandOverEarly([&] { partTaken = true; });
                    } catch (const OrderedWorkQueue::Stopped &) {
                        job2Stopped.Set();
                        throw;
                    }
                    return;
                default:
                    return;
                }
            },
            [&](std::size_t index) { delivered.push_back(index); });
    } catch (const std::runtime_error &e) {
        message = QString::fromUtf8(e.what());
    }

    QCOMPARE(message, "job 1 failed");
    QVERIFY2(job0Released, "the waiting job was not stopped");
    QVERIFY(!partTaken);
    QVERIFY(delivered.empty());
    std::sort(started.begin(), started.end());
    QCOMPARE(started, (std::vector<std::size_t>{0, 1, 2}));
}

void TestOrderedWorkQueue::deliveryErrorStopsEveryWorker()
{
    // The first delivery fails while job 1 waits for its turn to hand a part over: the wait ends,
    // the workers end, and the delivery's error reaches the caller.
    OrderedWorkQueue queue(2, 4);
    Latch job1Waits;
    std::atomic<bool> job1Stopped{false};
    std::atomic<bool> partTaken{false};
    std::atomic<std::size_t> highest{0};
    QString message;
    try {
        queue.Run(
            1000,
            [&](OrderedWorkQueue::Job &job) {
                for (std::size_t seen = highest; seen < job.Index() && !highest.compare_exchange_weak(seen, job.Index());)
                    ;
                if (job.Index() != 1)
                    return;
                try {
                    job1Waits.Set();
                    job.HandOverEarly([&] { partTaken = true; });
                } catch (const OrderedWorkQueue::Stopped &) {
                    job1Stopped = true;
                    throw;
                }
            },
            [&](std::size_t) {
                if (job1Waits.Wait())
                    throw std::runtime_error("could not deliver");
            });
    } catch (const std::runtime_error &e) {
        message = QString::fromUtf8(e.what());
    }

    QCOMPARE(message, "could not deliver");
    QVERIFY2(job1Stopped, "the waiting job was not stopped");
    QVERIFY(!partTaken);
    // Nothing was delivered, so no job past the window started.
    QVERIFY2(highest < 4, qPrintable(QString::number(highest)));
}

void TestOrderedWorkQueue::oneWorkerPassesErrorsOn_data()
{
    QTest::addColumn<bool>("inPart");
    QTest::newRow("from the job") << false;
    QTest::newRow("from an early part") << true;
}

void TestOrderedWorkQueue::oneWorkerPassesErrorsOn()
{
    QFETCH(bool, inPart);

    // On the calling thread an error ends the run at once.
    OrderedWorkQueue queue(1, 1);
    std::vector<std::size_t> ran;
    std::vector<std::size_t> delivered;
    QString message;
    try {
        queue.Run(
            10,
            [&](OrderedWorkQueue::Job &job) {
                ran.push_back(job.Index());
                if (job.Index() != 3)
                    return;
                if (inPart)
                    job.HandOverEarly([] { throw std::runtime_error("part of job 3 failed"); });
                else
                    throw std::runtime_error("job 3 failed");
            },
            [&](std::size_t index) { delivered.push_back(index); });
    } catch (const std::runtime_error &e) {
        message = QString::fromUtf8(e.what());
    }
    QCOMPARE(message, inPart ? "part of job 3 failed" : "job 3 failed");
    QCOMPARE(ran, (std::vector<std::size_t>{0, 1, 2, 3}));
    QCOMPARE(delivered, (std::vector<std::size_t>{0, 1, 2}));
}

QTEST_GUILESS_MAIN(TestOrderedWorkQueue)
#include "tst_orderedworkqueue.moc"
