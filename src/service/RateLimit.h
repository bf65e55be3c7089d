#pragma once
// A bucket per client address: `burst` at once, refilled at `perMinute`.
// Addresses that have been quiet for a while are forgotten, so a flood of
// made-up addresses cannot grow the table without end.
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace qvnt::service {

class TRateLimit {
public:
    TRateLimit(double perMinute, double burst) : FPerSecond(perMinute / 60.0), FBurst(burst) {}
    // True and one token taken, or false when the address has none left.
    bool Take(const std::string &address);
    // Whether the address would be refused now, without taking anything.
    bool Exhausted(const std::string &address);

private:
    struct TBucket {
        double Tokens;
        std::chrono::steady_clock::time_point At;
    };
    TBucket &Refilled(const std::string &address, std::chrono::steady_clock::time_point now);
    double FPerSecond, FBurst;
    std::mutex FLock;
    std::unordered_map<std::string, TBucket> FBuckets;
    std::chrono::steady_clock::time_point FLastSweep{};
};

} // namespace qvnt::service
