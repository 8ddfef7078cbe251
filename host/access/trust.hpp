// Trust is given to a device id together with its key. The trusted list ("trusted") keeps
// its form; beside it the settings keep the key each trusted id had ("trustedKeys"). An
// id trusted by an older settings file, without a key, takes the first key that joins
// with it and keeps it from then on. All expect the host mutex held.
#pragma once

#include <string>

namespace kx {

class Host;
struct Dev;

bool isTrustedL(const Host& h, const std::string& id);

// The key stored with a trusted id, or nullptr (not trusted, or no key stored yet).
const std::string* trustedKeyL(const Host& h, const std::string& id);

// Whether offers from this device record are accepted without asking: its id is trusted
// and the key it joined with is the key that was trusted.
bool trustedSenderL(const Host& h, const Dev& device);

// Stores `pub` (not empty) as the key of a trusted id that has none yet, and saves.
void rememberTrustedKeyL(Host& h, const std::string& id, const std::string& pub);

// The host window's "trust" message: removes every copy of `id` from the trusted list
// with its key, and with `on` appends it again with the key it has joined with in this
// run, else the key it was trusted with before (none when neither: then its next join
// brings one). Saves the settings.
void setTrustL(Host& h, const std::string& id, bool on);

}  // namespace kx
