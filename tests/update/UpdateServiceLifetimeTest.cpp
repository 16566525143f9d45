// The process-wide update service across the framework's shutdown: a host that closes its last
// plug-in instance and later opens another one keeps the loaded library, so it must keep the same
// service (its result, the dismissed banner). The other tests keep the framework initialised for
// the whole run, so this one runs in a process of its own: this test binary started again.

#include "UpdateTestSupport.h"

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace vesprel::test
{
namespace
{

/** What the child does: the framework's shutdown when the last plug-in instance goes (what its
    last initialiser does; the test environment holds one for the whole run), then its start
    again for the next instance. */
TEST (UpdateServiceLifetimeChild, DISABLED_Run)
{
    UpdateChecker::instance().setDismissed ("9.0.0");

    juce::shutdownJuce_GUI();
    juce::initialiseJuce_GUI();

    auto& service = UpdateChecker::instance();
    EXPECT_EQ (service.dismissed(), "9.0.0");
    EXPECT_FALSE (service.isChecking());
}

TEST_F (UpdateTest, TheServiceOutlivesTheFrameworksShutdown)
{
    const auto self =
        juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString();
    std::vector<std::string> args { self, "--gtest_also_run_disabled_tests",
                                    "--gtest_filter=UpdateServiceLifetimeChild.DISABLED_Run" };
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back (a.data());
    argv.push_back (nullptr);

    pid_t child = -1;
    ASSERT_EQ (posix_spawn (&child, argv[0], nullptr, nullptr, argv.data(), environ),
               0); // with this test's user data folder
    int status = 0;
    ASSERT_EQ (::waitpid (child, &status, 0), child);
    ASSERT_TRUE (WIFEXITED (status)) << "the child died";
    EXPECT_EQ (WEXITSTATUS (status), 0) << "the service was made again after the shutdown";
}

} // namespace
} // namespace vesprel::test
