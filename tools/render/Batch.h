#pragma once

#include "Renderer.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace vesprel::render
{

/** Renders jobs on a number of threads, each job with a processor of its own. A job that fails
    (or throws) is reported and the others go on. The caller watches from its own thread. */
class Batch
{
public:
    Batch (std::vector<RenderJob> jobs, std::vector<ParameterSetting> settings, std::optional<double> tailSeconds,
           int blockSize, int threads);
    ~Batch(); // waits for the running jobs

    /** A job being rendered now. */
    struct Running
    {
        size_t index = 0;
        double fraction = 0.0;     // estimate, see Progress
        double audioSeconds = 0.0; // processed so far
        double wallSeconds = 0.0;  // since the processing started (0 while the processor is prepared)
    };
    std::vector<Running> running() const;

    /** Waits up to timeoutMs for a job to end; the jobs that ended since the last call, in the
        order they ended. */
    std::vector<size_t> takeFinished (int timeoutMs);

    bool allFinished() const;

    /** Ends the running jobs as failures (their temporary files removed) and skips the rest. */
    void stopAll() noexcept { stopping.store (true); }
    size_t size() const noexcept { return jobs.size(); }
    const RenderJob& job (size_t i) const { return jobs[i]; }
    const RenderResult& result (size_t i) const { return states[i].result; }
    double wallSeconds (size_t i) const { return states[i].wallSeconds; }

private:
    void work();

    struct State
    {
        std::atomic<int> phase { 0 }; // 0 waiting, 1 running, 2 finished
        std::atomic<double> fraction { 0.0 }, audioSeconds { 0.0 };
        std::atomic<double> startedAt { 0.0 }, processingSince { 0.0 };
        RenderResult result; // written by the worker before phase becomes 2
        double wallSeconds = 0.0;
    };

    const std::vector<RenderJob> jobs;
    const std::vector<ParameterSetting> settings;
    const std::optional<double> tailSeconds;
    const int blockSize;

    std::unique_ptr<State[]> states;
    std::atomic<size_t> next { 0 };
    std::atomic<bool> stopping { false };
    mutable std::mutex mutex;
    std::condition_variable finishedChanged;
    std::vector<size_t> finishedQueue;
    size_t finishedCount = 0;
    std::vector<std::thread> workers;
};

} // namespace vesprel::render
