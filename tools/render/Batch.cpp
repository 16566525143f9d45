/*
 * Runs a fixed list of render jobs on worker threads that the constructor starts and the
 * destructor joins. Workers claim job indices from an atomic counter. They publish progress
 * through per-job atomics, which running() reads without a lock. When a job ends, its result is
 * stored under the mutex, its index is queued, and takeFinished() is woken. stopAll() sets a flag
 * that is passed to renderJob and that makes workers fail the jobs not yet started.
 */
#include "Batch.h"

namespace vesprel::render
{

namespace
{
double now()
{
    return juce::Time::getMillisecondCounterHiRes() / 1000.0;
}
}

Batch::Batch (std::vector<RenderJob> j, std::vector<ParameterSetting> s, std::optional<double> tail, int block,
              int threads)
    : jobs (std::move (j)),
      settings (std::move (s)),
      tailSeconds (tail),
      blockSize (block),
      states (new State[jobs.size()])
{
    // At least one thread is started and never more than there are jobs. A request for 8 threads
    // with 3 jobs starts 3; with 0 jobs, one thread starts and returns at once.
    const auto count = std::clamp<size_t> ((size_t) std::max (threads, 1), 1, std::max<size_t> (jobs.size(), 1));
    for (size_t t = 0; t < count; ++t)
        workers.emplace_back ([this] { work(); });
}

Batch::~Batch()
{
    for (auto& w : workers)
        w.join();
}

void Batch::work()
{
    for (;;)
    {
        const size_t i = next.fetch_add (1);
        if (i >= jobs.size())
            return;

        // phase goes from 0 to 1 here and from 1 to 2 under the mutex; running() lists only jobs
        // in phase 1.
        auto& state = states[i];
        state.startedAt.store (now());
        state.phase.store (1);

        RenderResult result;
        if (stopping.load())
            result.error = "interrupted, nothing written: " + jobs[i].output.getFullPathName();
        else
            try
            {
                result = renderJob (
                    jobs[i], settings, tailSeconds, blockSize,
                    [&state] (double fraction, double audioSeconds)
                    {
                    // processingSince is set on the first progress report, so the time running()
                    // reports leaves out what came before it.
                    if (state.processingSince.load() == 0.0)
                        state.processingSince.store (now());
                    state.fraction.store (fraction);
                    state.audioSeconds.store (audioSeconds);
                    },
                    &stopping);
            }
            catch (const std::exception& e)
            {
                result.ok = false;
                result.error = "render failed (" + juce::String (e.what()) + "): " + jobs[i].input.getFullPathName();
            }

        {
            const std::lock_guard<std::mutex> lock (mutex);
            state.result = result;
            state.wallSeconds = now() - state.startedAt.load();
            state.phase.store (2);
            finishedQueue.push_back (i);
            // Failed jobs are counted too, so allFinished() turns true once every index has been
            // claimed and has ended.
            ++finishedCount;
        }
        finishedChanged.notify_all();
    }
}

std::vector<Batch::Running> Batch::running() const
{
    std::vector<Running> list;
    const double t = now();
    for (size_t i = 0; i < jobs.size(); ++i)
        if (states[i].phase.load() == 1)
        {
            const double since = states[i].processingSince.load();
            list.push_back (
                { i, states[i].fraction.load(), states[i].audioSeconds.load(), since > 0.0 ? t - since : 0.0 });
        }
    return list;
}

std::vector<size_t> Batch::takeFinished (int timeoutMs)
{
    std::unique_lock<std::mutex> lock (mutex);
    // Returns as soon as the queue is not empty, or after timeoutMs with an empty list. The swap
    // hands over the whole queue and leaves it empty.
    finishedChanged.wait_for (lock, std::chrono::milliseconds (timeoutMs), [this] { return ! finishedQueue.empty(); });
    std::vector<size_t> taken;
    taken.swap (finishedQueue);
    return taken;
}

bool Batch::allFinished() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return finishedCount == jobs.size();
}

} // namespace vesprel::render
