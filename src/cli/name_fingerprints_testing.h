// A switch for tests of the checks that rest on name fingerprints
// (name_fingerprints.h), defined in the library beside them: a test makes
// different names share fingerprints often, so that the confirmation by the
// names, which real lists almost never reach, is taken. Left untouched, it
// changes nothing; production code does not include this.
#pragma once

namespace cli {

// Keeps only the low `bits` bits (1 to 64) of every fingerprint made from
// now on; 64, the default, keeps them whole.
void keepFingerprintBits(int bits);

}  // namespace cli
