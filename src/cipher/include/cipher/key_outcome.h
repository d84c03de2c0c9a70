#pragma once
// How preparing a key ended: the key schedule, the polynomial stage and the batch key all say it.

namespace vok::cipher {

enum class KeyOutcome {
    ready,      // tap tables built; the data phase may start
    too_short,  // the length test refused the password or a rekey text
    unusable,   // the rekeys of this password go round in a cycle: no key can be made from it
};

}  // namespace vok::cipher
