#include "platform/Clock.h"

#include <QTimeZone>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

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

namespace {

constexpr qint64 kZoneLookMs = 60000;

std::mutex gZoneLock;
bool gZoneLooked = false;
bool gZoneHadTz = false;
std::string gZoneTz;
qint64 gZoneLookedAt = 0;

// tzset() re-reads TZ and, when it is unset, stats the zone file; done only
// when TZ changed or the last look is a minute old. The steady clock is the
// real one here: a test clock that stands still must not stop the looks.
void LookAtZoneIfDue() {
    using namespace std::chrono;
    const qint64 now = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    const char *tz = std::getenv("TZ");
    std::lock_guard<std::mutex> g(gZoneLock);
    const bool same = gZoneLooked && gZoneHadTz == (tz != nullptr) && (!tz || gZoneTz == tz);
    if (same && now - gZoneLookedAt < kZoneLookMs) return;
    tzset();
    gZoneLooked = true;
    gZoneHadTz = tz != nullptr;
    gZoneTz = tz ? tz : "";
    gZoneLookedAt = now;
}

} // namespace

QDateTime LocalFieldsOfUtcMs(qint64 utcMs) {
    LookAtZoneIfDue();
    qint64 secs = utcMs / 1000;
    int ms = int(utcMs % 1000);
    if (ms < 0) {
        ms += 1000;
        --secs;
    }
    const time_t t = time_t(secs);
    struct tm tm {};
    if (!localtime_r(&t, &tm)) return QDateTime::fromMSecsSinceEpoch(utcMs, Qt::LocalTime);
    return QDateTime(QDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday), QTime(tm.tm_hour, tm.tm_min, qMin(tm.tm_sec, 59), ms),
                     QTimeZone::utc());
}

QDateTime ClockNowLocalFields() { return LocalFieldsOfUtcMs(Clock().NowUtc().toMSecsSinceEpoch()); }

} // namespace qvnt
