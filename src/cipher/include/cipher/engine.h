#pragma once
// Everything the program needs of the cipher: the key of a batch and the kernels.

#include "cipher/batch_key.h"     // IWYU pragma: export
#include "cipher/key_outcome.h"   // IWYU pragma: export
#include "cipher/keyed_kernel.h"  // IWYU pragma: export
