#include "platform/Clock.h"

#include <atomic>
#include <chrono>

namespace qvnt {

namespace {

class TSystemClock final : public IClock {
public:
    QDateTime NowUtc() const override { return QDateTime::currentDateTimeUtc(); }
    qint64 SteadyMs() const override {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }
};

const TSystemClock gSystemClock;
std::atomic<const IClock *> gClock{&gSystemClock};

} // namespace

const IClock &Clock() { return *gClock.load(std::memory_order_acquire); }

void SetClock(const IClock *clock) { gClock.store(clock ? clock : &gSystemClock, std::memory_order_release); }

QDateTime ClockNowUtc() { return Clock().NowUtc(); }
QDateTime ClockNowLocal() { return Clock().NowUtc().toLocalTime(); }
qint64 ClockSteadyMs() { return Clock().SteadyMs(); }

} // namespace qvnt
