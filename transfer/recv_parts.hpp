// The part files of receives: which ones a receive may call its own, the shared claim
// through which its upload requests open a single file's part file, and removing what
// nothing can resume any more (an ended offer, a replaced one, a restart from scratch).
// Functions ending in L expect the host mutex held and touch no disk; removal runs in the
// background.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "bundle/writer.hpp"
#include "host/offer.hpp"
#include "transfer/part_claim.hpp"

namespace kx {

class Host;

// The tag of the receive's part files: its own, or for a state stored before tags were
// random, the tag derived from the transfer id and file index.
std::string partTagOf(const Offer& offer, int fi, const Recv& r);

// A writer for bundle file `fi` with the receive's folder, entries and tag, not put into
// the table (for finishing or discarding what a receive left). `fresh`: its part files
// are created anew. No disk access until it writes.
std::shared_ptr<bundle::BundleWriter> derivedBundleWriter(Host& h, const Offer& offer, int fi, const Recv& r,
                                                          bool fresh);

// The claim through which the requests of single file `fi` open its part file, made on
// first use: it reopens the named part file when the receive counts bytes in it, and
// otherwise creates one that nobody else can have made. mu held.
std::shared_ptr<PartClaim> partClaimL(Host& h, const Offer& offer, int fi, Recv& r);

// Part files nothing will resume, to be removed off the host mutex.
struct Leftovers {
  std::vector<std::string> files;
  std::vector<std::shared_ptr<bundle::BundleWriter>> writers;  // discarded
};

// Adds what receive `r` of file `fi` may have on disk and is its own to `out`: a single
// file's part file (its tag is random, or the receive counts bytes in it), a bundle's
// writer (from the table, or derived). Forgets the claim and the table's writer. The
// caller resets the state (forgetBytesL), so that requests still running for it stop at
// their next record. mu held.
void collectPartsL(Host& h, const Offer& offer, int fi, Recv& r, Leftovers& out);

// Removes the files and discards the writers on a thread of their own.
void removeLater(Host& h, Leftovers leftovers);

// Forgets what receive `r` counts (ranges, empty mark) and raises its generation, so that
// requests still running for it are refused. Its claim stays: the part file it names is
// still the receive's own (emptied or about to be removed by the caller). mu held.
void forgetBytesL(Recv& r);

// For an offer that ended (declined, cancelled) or is being replaced: the part files of
// each of its files that no request writes any more are removed and their receive states
// emptied (a file still being written is released by its last request). Done files and
// files being finished are left alone. mu held.
void releaseReceivesL(Host& h, Offer& offer);

// Whether the offer was declined or cancelled: nothing may be written for it any more.
bool endedOffer(const Offer& offer);

}  // namespace kx
