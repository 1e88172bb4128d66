/* crypt.cpp -- placeholder until traditional decryption lands. */
#include "crypt.h"

ZipCryptKeysRecord ZipCryptKeys;
int entryHasDescriptor;

void DecryptBuffer(u8 *buffer, u32 count)
{
    (void)buffer;
    (void)count;
}
