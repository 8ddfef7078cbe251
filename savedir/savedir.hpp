// Where received files go: the chosen save folder when it works, otherwise the host's
// default download folder, with a warning for the host window while the choice is lost.
//
// Host::activeDir and Host::saveDirInfo (declared in host.hpp) are defined with these.
// Functions marked "mu held" expect the host mutex. The write test of a folder (mkdir,
// create, delete: slow on a stalled stick or share) runs outside the mutex: before it is
// taken (testSaveDirChoice, testChosenSaveDir) or in the background, and the functions
// under the mutex use its last result.
#pragma once

#include <string>

#include "host/offer.hpp"

namespace kx {

class Host;

// Chooses `folder` as the save folder (mu held). Returns empty on success, else the
// sentence for the host window: "no folder" for an empty name, or the cannot-write text
// when the folder fails the write test (nothing changes then). A relative folder is
// stored as an absolute path; a missing one is created. The choice is saved at once and
// wins over the dir option for the rest of this run. The write test of the last 1.5 s is
// used: call testSaveDirChoice first, without the mutex, or the test runs under it.
std::string setSaveDir(Host& h, const std::string& folder);

// Runs the write test that setSaveDir(folder) will use. mu must not be held.
void testSaveDirChoice(Host& h, const std::string& folder);
// Tests the chosen folder unless its last test is fresh, so that what is asked for under
// the mutex next is up to date. mu must not be held.
void testChosenSaveDir(Host& h);

// Goes back to the default folder (mu held): forgets the choice and any warning, saves
// the settings and sends the host window a fresh config message.
void resetSaveDir(Host& h);

// The folder in use now; takes the host mutex itself (must not be held).
std::string SaveDir(Host& h);

// Restarts file `i` of a running receive in the default folder after writing to its
// chosen folder failed with `error` (mu held). Does nothing when the file has no receive
// state, is done, has no folder or is already in the default folder. Otherwise the chosen
// folder counts as unusable for 5 s (the host window is warned), the partial data is
// thrown away, the file's paths point into the default folder, its ranges are emptied
// and its generation raised so writes still running for the old place are refused; the
// offer is stored for the next settings save and its progress reported. Returns whether
// the file was moved.
bool moveToDefault(Host& h, Offer& offer, int i, const std::string& error);

// Whether two folder names mean the same folder, ignoring "." parts and trailing
// separators (no file system access).
bool sameFolder(const std::string& a, const std::string& b);

// The warning shown while the chosen folder cannot be used.
std::string saveDirWarning(const std::string& chosen, const std::string& fallback);

// How long a folder whose write failed during a receive is held back without a test.
inline constexpr std::int64_t kBrokenHoldMs = 5000;

}  // namespace kx
