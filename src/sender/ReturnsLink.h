#pragma once
// Where the sender meets the return collection (tracking registration and
// the collection every 15 minutes). The collection lives in another library
// that is still being written; until it is linked in, main() installs
// nothing and tracked runs go out untracked with a log line, and the
// background collection does nothing.
#include <QString>
#include <functional>

namespace qvnt {

struct TQVNTSettings;

struct TReturnsLink {
    // The tracking service's base address from the settings; empty: none.
    std::function<QString(const TQVNTSettings &settings)> TrackBase;
    // One quick collection pass, which registers the install with the
    // service; false with the reason when the service did not answer.
    std::function<bool(const QString &base, const QString &secret, qint64 since, qint64 &lastId, QString &error)>
        QuickTrackPass;
    // The background collection of returns (bounces, unsubscribes, events).
    std::function<void()> InboundCheck;
};

void SetReturnsLink(TReturnsLink link);
const TReturnsLink &ReturnsLink();

} // namespace qvnt
