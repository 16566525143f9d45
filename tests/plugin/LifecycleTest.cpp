// The processor's life across the threads a host uses: the audio thread, the message thread that
// runs the timer, and host threads that restore, reset and destroy.

#include "MessageLoop.h"
#include "ProcessorFixture.h"
#include "plugin/MidiLearn.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

using namespace vesprel;
using namespace vesprel::test;

namespace
{
using Clock = std::chrono::steady_clock;

/** Waits until done() holds or timeoutMs passed; returns done(). */
template <typename Done>
bool waitFor (Done done, int timeoutMs)
{
    const auto end = Clock::now() + std::chrono::milliseconds (timeoutMs);
    while (! done())
    {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for (std::chrono::microseconds (200));
    }
    return true;
}

/** An audio thread as the wrappers run one: every block under the processor's callback lock. */
class AudioThread
{
public:
    explicit AudioThread (VesprelProcessor& p, int blockSize = 256)
        : processor (p),
          size (blockSize),
          thread ([this] { run(); })
    {
    }

    ~AudioThread() { stop(); }

    void stop()
    {
        running = false;
        if (thread.joinable())
            thread.join();
    }

    long blocks() const { return processed.load(); }
    long nonFiniteSamples() const { return nonFinite.load(); }

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (2, size);
        juce::MidiBuffer midi;
        double phase = 0.0;
        while (running)
        {
            for (int i = 0; i < size; ++i, phase += 0.05)
                for (int ch = 0; ch < 2; ++ch)
                    buffer.setSample (ch, i, 0.3f * (float) std::sin (phase));
            {
                const juce::ScopedLock lock (processor.getCallbackLock());
                processor.processBlock (buffer, midi);
            }
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < size; ++i)
                    if (! std::isfinite (buffer.getSample (ch, i)))
                        ++nonFinite;
            ++processed;
            std::this_thread::sleep_for (std::chrono::microseconds (500));
        }
    }

    VesprelProcessor& processor;
    const int size;
    std::atomic<bool> running { true };
    std::atomic<long> processed { 0 }, nonFinite { 0 };
    std::thread thread;
};

/** What a VST3 host does on a latency change (restartComponent): it waits until the audio thread
    has processed one more block. A time-out stands for the host hanging. */
struct RestartingHost : juce::AudioProcessorListener
{
    explicit RestartingHost (const AudioThread& a)
        : audio (a)
    {
    }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& d) override
    {
        if (! d.latencyChanged)
            return;
        ++restarts;
        const auto before = audio.blocks();
        if (! waitFor ([&] { return audio.blocks() > before; }, 5000))
            ++hangs;
    }

    const AudioThread& audio;
    std::atomic<int> restarts { 0 }, hangs { 0 };
};

juce::MemoryBlock shortLatencyState()
{
    auto source = makeProcessorInWrapper();
    setParameter (*source, "latence", 1.0f);
    juce::MemoryBlock state;
    source->getStateInformation (state);
    return state;
}
} // namespace

TEST (Lifecycle, TheHostHearsOfALatencyChangeWithNoLockHeldThatTheAudioThreadNeeds)
{
    struct Case
    {
        const char* what;
        void (*change) (VesprelProcessor&);
    };
    const Case cases[] = {
        { "the latency mode switched, applied by the timer",
          [] (VesprelProcessor& p) { setParameter (p, "latence", 1.0f); p.timerCallback(); } },
        { "a short-latency state restored while playing",
          [] (VesprelProcessor& p)
          {
              const auto state = shortLatencyState();
              p.setStateInformation (state.getData(), (int) state.getSize());
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto p = makeProcessorInWrapper();
        p->prepareToPlay (48000.0, 256);
        const int normal = p->getLatencySamples();

        AudioThread audio (*p);
        ASSERT_TRUE (waitFor ([&] { return audio.blocks() > 2; }, 5000));
        RestartingHost host (audio);
        p->addListener (&host);

        c.change (*p);

        p->removeListener (&host);
        audio.stop();
        EXPECT_TRUE (p->isShortLatencyPrepared());
        EXPECT_NE (p->getLatencySamples(), normal);
        EXPECT_GE (host.restarts.load(), 1);
        EXPECT_EQ (host.hangs.load(), 0) << "the audio thread could not run while the host was told";
        EXPECT_EQ (audio.nonFiniteSamples(), 0);
    }
}

TEST (Lifecycle, DestroyingOnAHostThreadWaitsForTheTimersRepreparation)
{
    // The timer runs on this (the message) thread; the host destroys the instance on its own
    // thread while the tick is re-preparing for a latency-mode change.
    auto owned = makeProcessorInWrapper();
    auto* p = owned.get();
    p->prepareToPlay (48000.0, 512);

    std::atomic<bool> tickReachedTheHost { false }, destroyed { false }, destroyedDuringTheTick { false };

    struct HostInsideTheTick : juce::AudioProcessorListener
    {
        std::atomic<bool>* reached;
        std::atomic<bool>* destroyed;
        std::atomic<bool>* destroyedDuringTheTick;
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& d) override
        {
            if (! d.latencyChanged || reached->exchange (true))
                return;
            // Still inside the tick: the destruction that has now begun must not finish before it.
            if (waitFor ([this] { return destroyed->load(); }, 400))
                *destroyedDuringTheTick = true;
        }
    } host;
    host.reached = &tickReachedTheHost;
    host.destroyed = &destroyed;
    host.destroyedDuringTheTick = &destroyedDuringTheTick;
    p->addListener (&host);

    std::thread hostThread (
        [&]
        {
        if (! waitFor ([&] { return tickReachedTheHost.load(); }, 15000))
            return;
        owned.reset();
        destroyed = true;
    });

    setParameter (*p, "latence", 1.0f);
    const bool finished = runMessagesUntil ([&] { return destroyed.load(); }, 20000);
    hostThread.join();

    EXPECT_TRUE (tickReachedTheHost.load()) << "the timer never re-prepared";
    EXPECT_TRUE (finished);
    EXPECT_FALSE (destroyedDuringTheTick.load()) << "the instance was gone while its timer still ran";
    runMessagesFor (100); // whatever the destruction left for the message thread
}

TEST (Lifecycle, DestroyingOnAnotherThreadLeavesNoTickBehind)
{
    // Instances created and destroyed on a host thread while the message thread runs timers.
    std::atomic<int> done { 0 };
    std::thread hostThread (
        [&]
        {
        for (int i = 0; i < 6; ++i)
        {
            auto p = makeProcessorInWrapper (juce::AudioProcessor::wrapperType_LV2);
            p->prepareToPlay (44100.0, 64);
            setParameter (*p, "latence", (i % 2) == 0 ? 1.0f : 0.0f);
            std::this_thread::sleep_for (std::chrono::milliseconds (20 + 15 * i));
            p.reset();
            ++done;
        }
    });
    EXPECT_TRUE (runMessagesUntil ([&] { return done.load() == 6; }, 60000));
    hostThread.join();
    runMessagesFor (200);
}

TEST (Lifecycle, DestroyingOnAHostThreadInAWrapperParksTheMessageThreadUntilTheEnd)
{
    // The framework's own timers (the parameter tree's among them) run on the message thread. While
    // a wrapper's instance is destroyed on a host thread, the message thread must run nothing,
    // here seen from the MIDI device source the processor owns, freed among its members.
    struct Observer
    {
        std::atomic<long> ticks { 0 };
        std::atomic<long> ticksWhileFreeing { -1 };
    };

    struct TickCounter : juce::Timer
    {
        explicit TickCounter (Observer& o)
            : observer (o)
        {
        }
        void timerCallback() override { ++observer.ticks; }
        Observer& observer;
    };

    struct WatchingSource final : MidiDeviceSource
    {
        explicit WatchingSource (Observer& o)
            : observer (o)
        {
        }
        ~WatchingSource() override
        {
            const long before = observer.ticks.load();
            std::this_thread::sleep_for (std::chrono::milliseconds (150));
            observer.ticksWhileFreeing = observer.ticks.load() - before;
        }
        juce::Array<juce::MidiDeviceInfo> availableInputs() override { return {}; }
        std::unique_ptr<OpenMidiInput> open (const juce::String&, juce::MidiInputCallback&) override { return {}; }
        Observer& observer;
    };

    for (const auto type : { juce::AudioProcessor::wrapperType_VST3, juce::AudioProcessor::wrapperType_LV2 })
    {
        SCOPED_TRACE (juce::AudioProcessor::getWrapperTypeDescription (type));
        juceEnvironment();
        Observer observer;
        juce::AudioProcessor::setTypeOfNextNewPlugin (type);
        auto owned = std::make_unique<VesprelProcessor> (std::make_unique<WatchingSource> (observer));
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        owned->prepareToPlay (48000.0, 256);

        TickCounter counter (observer);
        counter.startTimer (1);
        ASSERT_TRUE (runMessagesUntil ([&] { return observer.ticks.load() > 5; }, 5000)) << "the timer never ran";

        std::atomic<bool> destroyed { false };
        std::thread hostThread (
            [&]
            {
            owned.reset();
            destroyed = true;
        });
        const bool finished = runMessagesUntil ([&] { return destroyed.load(); }, 20000);
        hostThread.join();
        counter.stopTimer();
        runMessagesFor (50);

        EXPECT_TRUE (finished);
        EXPECT_EQ (observer.ticksWhileFreeing.load(), 0)
            << "the message thread ran while the instance's members were being freed";
    }
}

TEST (Lifecycle, ResetWaitsForAReprepareInProgress)
{
    // A re-preparation holds the callback lock, then prepareLock; a reset from a host thread
    // must wait for it rather than clear buffers being rebuilt.
    auto p = makeProcessorInWrapper();
    p->prepareToPlay (48000.0, 256);

    std::atomic<bool> resetReturned { false };
    std::thread resetter;
    {
        const juce::ScopedLock heldByAPreparation (p->getCallbackLock());
        resetter = std::thread (
            [&]
            {
            p->reset();
            resetReturned = true;
        });
        EXPECT_FALSE (waitFor ([&] { return resetReturned.load(); }, 300)) << "reset ran during a preparation";
    }
    EXPECT_TRUE (waitFor ([&] { return resetReturned.load(); }, 5000));
    resetter.join();
}

TEST (Lifecycle, ResetRacingRepreparationsAndTheAudioThreadStaysSound)
{
    auto p = makeProcessorInWrapper();
    p->prepareToPlay (48000.0, 256);
    AudioThread audio (*p);

    std::atomic<bool> running { true };
    std::atomic<long> resets { 0 };
    std::thread hostThread (
        [&]
        {
        while (running)
        {
            p->reset(); // as a VST3 host's setProcessing (false) does
            ++resets;
            std::this_thread::sleep_for (std::chrono::microseconds (300));
        }
    });

    for (int i = 0; i < 12; ++i)
    {
        setParameter (*p, "latence", (i % 2) == 0 ? 1.0f : 0.0f);
        p->timerCallback();
    }
    running = false;
    hostThread.join();
    audio.stop();

    EXPECT_GT (resets.load(), 0);
    EXPECT_GT (audio.blocks(), 0);
    EXPECT_EQ (audio.nonFiniteSamples(), 0);
    EXPECT_FALSE (p->isShortLatencyPrepared());
    EXPECT_EQ (p->getLatencySamples(), p->getEngine().declaredLatency());
}

namespace
{
/** Lets another thread re-prepare in another latency mode, and announce, between this
    announcement's read of the prepared latency and its write to the host. */
void prepareInShortLatency (VesprelProcessor& p)
{
    setParameter (p, "latence", 1.0f);
    p.prepareToPlay (48000.0, 512);
}

class OvertakenAnnouncer : public VesprelProcessor
{
public:
    using VesprelProcessor::VesprelProcessor;

    mutable std::atomic<bool> overtakeNext { false };

protected:
    int preparedLatencyToAnnounce() const override
    {
        const int read = VesprelProcessor::preparedLatencyToAnnounce();
        if (overtakeNext.exchange (false))
        {
            auto* self = const_cast<OvertakenAnnouncer*> (this);
            std::thread other (prepareInShortLatency, std::ref (*self));
            other.join();
        }
        return read;
    }
};
} // namespace

TEST (Lifecycle, TwoAnnouncementsAtOnceLeaveTheHostWithTheLatestPreparedLatency)
{
    auto shortReference = makeProcessorInWrapper();
    setParameter (*shortReference, "latence", 1.0f);
    shortReference->prepareToPlay (48000.0, 512);
    const int shortLatency = shortReference->getLatencySamples();

    juceEnvironment();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_VST3);
    OvertakenAnnouncer p;
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);

    p.overtakeNext = true;
    p.prepareToPlay (48000.0, 512); // reads the normal mode's latency, announces it last

    ASSERT_NE (p.getLatencySamples(), 0);
    EXPECT_EQ (p.getLatencySamples(), shortLatency) << "the host was left with the older preparation's latency";
}
