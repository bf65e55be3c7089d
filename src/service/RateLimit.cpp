/*
 * Limits clients with token buckets that are topped up on use, from the time since the last use,
 * so no timer runs. Take and Exhausted both hold FLock while they use the reference Refilled
 * returns into the shared map.
 */
#include "service/RateLimit.h"

#include <algorithm>

namespace qvnt::service {

TRateLimit::TBucket &TRateLimit::Refilled(const std::string &address, std::chrono::steady_clock::time_point now) {
    // Sweeping comes before the lookup, so the bucket returned cannot be erased here.
    if (now - FLastSweep > std::chrono::minutes(1) || FBuckets.size() > 100000) {
        FLastSweep = now;
        // A bucket that is full again says nothing: drop it.
        for (auto it = FBuckets.begin(); it != FBuckets.end();) {
            const double secs = std::chrono::duration<double>(now - it->second.At).count();
            if (it->second.Tokens + secs * FPerSecond >= FBurst) it = FBuckets.erase(it);
            else ++it;
        }
    }
    auto [it, fresh] = FBuckets.try_emplace(address, TBucket{FBurst, now});
    TBucket &b = it->second;
    if (!fresh) {
        const double secs = std::chrono::duration<double>(now - b.At).count();
        // With 60 a minute and a burst of 5, 2 tokens after 10 seconds become min(5, 12) = 5.
        b.Tokens = std::min(FBurst, b.Tokens + secs * FPerSecond);
        b.At = now;
    }
    return b;
}

bool TRateLimit::Take(const std::string &address) {
    std::lock_guard lock(FLock);
    TBucket &b = Refilled(address, std::chrono::steady_clock::now());
    if (b.Tokens < 1) return false;
    b.Tokens -= 1;
    return true;
}

bool TRateLimit::Exhausted(const std::string &address) {
    std::lock_guard lock(FLock);
    return Refilled(address, std::chrono::steady_clock::now()).Tokens < 1;
}

} // namespace qvnt::service
