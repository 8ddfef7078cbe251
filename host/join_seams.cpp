/*
 * Reports no open clip room, so admissionTestL skips room codes and tests at most the PIN.
 */
#include "host/join_seams.hpp"

#include "host/host.hpp"

namespace kx {

std::string roomCodeL(const Host&) { return {}; }
std::string normCode(const std::string& typed) { return typed; }
void roomPushL(Host&) {}
void roomJoined(Host&, const std::string&) {}

}  // namespace kx
