#pragma once

#include "../plugin/ProcessorFixture.h"
#include "../update/LocalHttpServer.h"
#include "../update/UpdateTestSupport.h"

#include "editor/BootLog.h"
#include "editor/NativeBridge.h"

namespace vesprel::test
{

/** Records what the bridge would have opened instead of opening it. */
struct RecordingLauncher
{
    juce::StringArray urls;
    juce::Array<juce::File> files;
    bool accept = true;

    LinkLauncher launcher()
    {
        return { [this] (const juce::String& url)
                 {
            urls.add (url);
            return accept;
                },
                 [this] (const juce::File& file)
                 {
            files.add (file);
            return accept;
        } };
    }
};

/** A fresh user data folder, a processor built as a VST3 wrapper builds it, and an update
    service of its own that looks at a local server (which answers nothing useful unless a test
    says so). */
class EditorTest : public UpdateTest
{
protected:
    void SetUp() override
    {
        makeTimerShutdownListFirst();
        UpdateTest::SetUp();
        processor = makeProcessorInWrapper();
        checker = std::make_unique<UpdateChecker> (localEndpoint (server.address ("/latest.json")));
    }

    void TearDown() override
    {
        checker.reset();
        processor.reset();
        UpdateTest::TearDown();
    }

    /** The framework's timer thread signs up, when the first timer starts, with a shutdown list
        kept in a function-local static. Started before the update tests' static message-manager
        keeper is made, that list is destroyed after the keeper at exit; otherwise the keeper's
        final shutdown would reach a list that no longer exists. */
    static void makeTimerShutdownListFirst()
    {
        struct Idle final : public juce::Timer
        {
            void timerCallback() override {}
        } idle;
        idle.startTimer (60000);
        idle.stopTimer();
    }

    /** The log's lines without their time stamps. */
    static juce::StringArray logTexts()
    {
        juce::StringArray lines;
        lines.addLines (bootLogFile().loadFileAsString());
        lines.removeEmptyStrings();
        for (auto& line : lines)
            line = line.substring (21);
        return lines;
    }

    static juce::String lastLogText()
    {
        const auto lines = logTexts();
        return lines.isEmpty() ? juce::String() : lines[lines.size() - 1];
    }

    static juce::Array<juce::var> args (const char* json)
    {
        const auto parsed = juce::JSON::parse (juce::String (json));
        return parsed.isArray() ? *parsed.getArray() : juce::Array<juce::var>();
    }

    LocalHttpServer server { [this] (const std::string&)
                             { return LocalHttpServer::Reply::document (serverDocument); } };
    std::string serverDocument = "{}";
    std::unique_ptr<VesprelProcessor> processor;
    std::unique_ptr<UpdateChecker> checker;
    RecordingLauncher links;
};

} // namespace vesprel::test
