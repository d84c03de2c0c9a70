#pragma once
// The headers of this folder are the cipher's own and include this first. Any library that sees
// all of src/ can still name them by path, so the compiler refuses them where the build has not
// given VOK_CIPHER_INTERNALS (vok_cipher_internals: the cipher and its own tests). The rest of
// the program includes the headers of include/cipher/.
#ifndef VOK_CIPHER_INTERNALS
#error "internal to the cipher: include the headers of cipher/ (src/cipher/include) instead"
#endif
