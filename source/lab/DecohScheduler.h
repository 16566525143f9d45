#pragma once

#include <cstdint>
#include <vector>

namespace lab::decoh
{

/** The background steps of one partition (response partitions to make), run at evenly spaced
    positions of the partition so that no audio block carries them all: with e steps, step k
    (1-based) runs when the position reaches k P / (e + 1). Steps not run by the next tick are
    completed there first. A step is a small code (here the response slot it serves).

    Allocation in prepare only. */
class StepScheduler
{
public:
    void prepare (int partitionSize, int capacity)
    {
        P = partitionSize;
        steps.assign ((size_t) capacity, 0);
        clear();
    }

    void clear() noexcept { count = done = 0; }

    /** Adds a step for the coming partition; false when the partition is full. */
    bool add (std::uint8_t code) noexcept
    {
        if (count >= (int) steps.size())
            return false;
        steps[(size_t) count++] = code;
        return true;
    }

    bool full() const noexcept { return count >= (int) steps.size(); }
    bool pending() const noexcept { return done < count; }

    /** Position in the partition at which the next pending step runs. */
    int nextTrigger() const noexcept { return trigger (done + 1); }

    /** Runs the steps due at `position`. */
    template <typename Run>
    void runDue (int position, Run&& run) noexcept
    {
        while (done < count && trigger (done + 1) <= position)
            run (steps[(size_t) done++]);
    }

    /** Runs every step left (at the tick). */
    template <typename Run>
    void runAll (Run&& run) noexcept
    {
        while (done < count)
            run (steps[(size_t) done++]);
    }

private:
    int trigger (int step) const noexcept { return (int) ((std::int64_t) step * P / (count + 1)); }

    int P = 512;
    std::vector<std::uint8_t> steps;
    int count = 0, done = 0;
};

} // namespace lab::decoh
