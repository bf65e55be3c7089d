// qvnt_service: the unsubscribe and tracking web service that campaign mail
// links to. It runs on a web server (docs/service.md), behind Caddy or with
// its own TLS, and keeps only tokens: never an address or a name.
#include "service/Options.h"
#include "service/WebService.h"

#include <csignal>
#include <cstdio>
#include <ctime>
#include <pthread.h>

using namespace qvnt::service;

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    TServiceOptions options;
    std::string error;
    bool help = false;
    if (!ParseServiceOptions(args, options, error, help)) {
        if (help) {
            std::fputs(kServiceUsage, stdout);
            return 0;
        }
        std::fprintf(stderr, "qvnt_service: %s\n\n%s", error.c_str(), kServiceUsage);
        return 2;
    }
    // The signals are taken by the main thread alone (sigtimedwait below):
    // blocked before any other thread starts, so every thread inherits it.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    try {
        TWebService service(options);
        if (!service.Start(error)) {
            std::fprintf(stderr, "qvnt_service: %s\n", error.c_str());
            return 1;
        }
        const std::string host = options.Host.find(':') != std::string::npos ? "[" + options.Host + "]" : options.Host;
        // The first line of standard output, for scripts and tests that
        // asked for port 0.
        std::printf("listening on %s://%s:%d/\n", options.TlsCert.empty() ? "http" : "https", host.c_str(),
                    service.Port());
        std::fflush(stdout);
        std::fprintf(stderr, "qvnt_service: started on %s:%d, data in %s\n", host.c_str(), service.Port(),
                     options.DataFolder.c_str());
        time_t lastSummary = std::time(nullptr);
        for (;;) {
            timespec wait{1, 0};
            const int sig = sigtimedwait(&stopSignals, nullptr, &wait);
            if (sig == SIGTERM || sig == SIGINT) break;
            if (std::time(nullptr) - lastSummary >= 60) {
                lastSummary = std::time(nullptr);
                const std::string summary = service.TakeSummary();
                if (!summary.empty()) std::fprintf(stderr, "qvnt_service: last minute: %s\n", summary.c_str());
            }
        }
        service.Stop();
        const std::string summary = service.TakeSummary();
        if (!summary.empty()) std::fprintf(stderr, "qvnt_service: last minute: %s\n", summary.c_str());
        std::fprintf(stderr, "qvnt_service: stopped\n");
    } catch (const std::exception &e) {
        std::fprintf(stderr, "qvnt_service: %s\n", e.what());
        return 1;
    }
    return 0;
}
