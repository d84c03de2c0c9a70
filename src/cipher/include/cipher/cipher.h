#pragma once
// Everything the program needs of the cipher: the key of a file and of a batch, the kernels and
// the reference transform.

#include "cipher/batch_key.h"     // IWYU pragma: export
#include "cipher/file_key.h"      // IWYU pragma: export
#include "cipher/key_outcome.h"   // IWYU pragma: export
#include "cipher/keyed_kernel.h"  // IWYU pragma: export
