// The signature set an operation reads or writes its records with.
#pragma once

#include <cstdint>

namespace parcelkit {

// The signatures of an archive's records: four slots of four bytes, all holding the code of
// the kind being written or read; "QXRL" in all four until a kind is chosen.
struct SignatureSet {
    uint8_t bytes[16] = {'Q', 'X', 'R', 'L', 'Q', 'X', 'R', 'L',
                         'Q', 'X', 'R', 'L', 'Q', 'X', 'R', 'L'};
};

} // namespace parcelkit
