// The activity tracker behind the tray: bytes moved, transfers in motion, the progress
// reported to the host window and the rate. Host::noteActivity, trackTotals, Activity and
// CancelAll (host.hpp) are thin wrappers over the functions here, which work on the
// record alone with the clock passed in, so the time rules can be checked without waiting.
#pragma once

#include <cstdint>
#include <string>

#include "host/host.hpp"
#include "host/json/json.hpp"

namespace kx {

// A transfer counts as active this long after it last moved bytes; the rate is 0 once
// the newest sample is this old.
inline constexpr std::int64_t kActiveWindowMs = 4000;
// Samples older than this (beyond the last two) no longer count for the rate.
inline constexpr std::int64_t kRateWindowMs = 3000;
// Transfers idle for longer than this are forgotten.
inline constexpr std::int64_t kForgetAfterMs = 60000;

// n bytes of transfer `tid` moved at `now` (ms): counted, the transfer marked active,
// and a rate sample taken.
void noteActivityAt(ActivityRecord& act, const std::string& tid, std::int64_t n, std::int64_t now);

// Progress of a transfer from one message to the host window: "recv" (upload progress)
// and "push" (push progress) messages with a non-empty string "tid" and a number "total"
// whose integer part is above 0 set or clear its (done, total) entry; anything else is
// ignored.
void trackTotalsOf(ActivityRecord& act, const json::Value& message);

// The tray's report at `now`. Forgets transfers idle for more than a minute, and the
// progress totals when no transfer is active (the percent is then -1).
ActivityReport activityAt(ActivityRecord& act, std::int64_t now);

// Parts of the host-wide cancel that belong to other subsystems (mu held).
// Sets the cancelled flag of every push to an app in progress; returns how many were not
// already cancelled.
int cancelPushesL(Host& h);
// Ends every relay stream between two browsers.
void stopRelaysL(Host& h);

}  // namespace kx
