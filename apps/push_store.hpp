// Pushes in progress, kept in the settings ("pushes", by transfer id) from the moment a
// push starts until it reaches its end ("done", "declined", "failed" or "pin"). A push
// that a crash or a stop interrupted, or whose app went away, is thus still there: once
// its app is connected again it resumes under the same transfer id, so the app answers
// with what it already holds (or "done") instead of receiving the files a second time.
//
// Functions whose names end in L expect the host mutex held; none of them touches the
// disk (the settings writer does).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "bundle/local_file.hpp"
#include "host/json/json.hpp"

namespace kx {

class Host;

// Stored pushes kept at most; past it, the oldest is dropped.
inline constexpr std::size_t kMaxStoredPushes = 64;

struct StoredPush {
  std::string tid;
  std::string appId;
  std::vector<LocalFile> files;
};

// A push's stored form, and back. A record that is not one, or names no file, gives none.
json::Value storedPushToJson(const std::string& appId, const std::vector<LocalFile>& files, std::int64_t at);
std::optional<StoredPush> storedPushFromJson(const std::string& tid, const json::Value& v);

// Keeps the push until its end; returns the number of the settings snapshot that holds
// it (Host::whenSettingsWritten).
std::uint64_t storePushL(Host& h, const std::string& tid, const std::string& appId,
                         const std::vector<LocalFile>& files);
// Forgets it; false when it was not stored.
bool forgetPushL(Host& h, const std::string& tid);

// The stored pushes that are not running, not pausing after their app went away, and
// whose app is connected now.
std::vector<StoredPush> resumablePushesL(const Host& h);

// Drops every stored push that is not running (a host-wide cancel); returns their ids.
std::vector<std::string> cancelStoredPushesL(Host& h);

}  // namespace kx
