/*
 * Limits how often each source, keyed by IPv6 address and scope, is admitted, using one next-free
 * time per source in a table bounded by kMaxSources.
 */
#include "kestmesh/scan_wired/probe_guard.hpp"

#include <algorithm>
#include <cstring>

namespace KEST::MESH::SDK::ScanWired {

namespace {

// A source may run up to kBurst-1 intervals ahead of now, so it gets kBurst admissions back to
// back and then one per kIntervalNs.
constexpr std::int64_t kToleranceNs = static_cast<std::int64_t>(ProbeGuard::kBurst - 1) * ProbeGuard::kIntervalNs;

}  // namespace

void ProbeGuard::Forget(std::int64_t nowNs)
{
    // An entry whose next-free time has passed would be admitted exactly as a new source would, so
    // dropping it changes no decision.
    sources_.erase(std::remove_if(sources_.begin(), sources_.end(),
                                  [nowNs](const Source& s) { return s.nextFreeNs <= nowNs; }),
                   sources_.end());
}

bool ProbeGuard::Admit(const in6_addr& address, std::uint32_t scope, std::int64_t nowNs)
{
    auto it = std::find_if(sources_.begin(), sources_.end(), [&](const Source& s) {
        return s.scope == scope && std::memcmp(&s.address, &address, sizeof(in6_addr)) == 0;
    });
    if (it == sources_.end()) {
        // A new source has its whole allowance: room is made before it is
        // remembered, never by refusing it.
        if (sources_.size() >= kMaxSources) Forget(nowNs);
        if (sources_.size() >= kMaxSources) {
            // Still full: drop the entry that is closest to being free again.
            sources_.erase(std::min_element(sources_.begin(), sources_.end(), [](const Source& a, const Source& b) {
                return a.nextFreeNs < b.nextFreeNs;
            }));
        }
        if (sources_.capacity() == 0) sources_.reserve(kMaxSources);
        sources_.push_back(Source{address, scope, nowNs + kIntervalNs});
        return true;
    }
    const std::int64_t next = std::max(it->nextFreeNs, nowNs);
    if (next - nowNs > kToleranceNs) return false;
    it->nextFreeNs = next + kIntervalNs;
    return true;
}

}  // namespace KEST::MESH::SDK::ScanWired
