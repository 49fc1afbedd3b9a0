// vantrell-plcsim: a simulated Modbus PLC for tests and demos.

#include "Options.h"
#include "Simulator.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void RequestStop(int)
{
    stopRequested = 1;
}

// The stop signals are blocked except while the loop waits, so one that
// arrives between two waits is not lost.
void CatchStopSignals()
{
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    struct sigaction action {};
    action.sa_handler = RequestStop;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

// A simulated PLC serves the program that started it: when that program
// ends, killed or not, the simulator is sent SIGTERM and ends too. A parent
// that is already gone (the simulator was handed to another one) ends it at
// once.
void EndWithParent()
{
    const pid_t parent = getppid();
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent)
        raise(SIGTERM);
}

} // namespace

int main(int argc, char **argv)
{
    using namespace plcsim;
    CatchStopSignals();
    EndWithParent();

    // The generated help needs the application object; no Qt event loop runs.
    QCoreApplication application(argc, argv);
    Options options;
    std::string error;
    if (!ParseOptions(QCoreApplication::arguments(), options, error)) {
        PrintError(error + "\nTry 'vantrell-plcsim --help'.");
        return 2;
    }
    if (options.help || options.version) {
        std::fputs((options.help ? HelpText() : VersionText()).c_str(), stdout);
        return 0;
    }
    try {
        Simulator simulator(options, stopRequested);
        return simulator.run();
    } catch (const std::exception &failure) {
        PrintError(failure.what());
        return 1;
    }
}
