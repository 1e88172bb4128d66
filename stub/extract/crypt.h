/*
 * crypt.h -- traditional PKWARE encryption: the three-key state, the
 * password check against the 12-byte encryption header, and in-place
 * decryption of the input blocks.
 *
 * This cipher keeps out casual readers only; it is not a protection against
 * anyone who wants the data.
 */
#ifndef SFX_CRYPT_H
#define SFX_CRYPT_H

#include "../platform.h"

enum {
    ENCRYPTION_HEADER_SIZE = 12, /* in front of every encrypted entry's data */
    PASSWORD_MAX = 254,          /* characters of PasswordText: the dialog takes no more */
    PASSWORD_TRIES = 3,          /* passwords checked against one entry before it fails */
};

struct ZipCryptKeysRecord {
    u32 key0;
    u32 key1;
    u32 key2;
};
extern ZipCryptKeysRecord ZipCryptKeys;
extern int entryHasDescriptor; /* bit 3 of the current entry: picks the check byte */

void InitKeys(const char *password);
void UpdateKeys(u8 c);
u8 KeyStreamByte(void);
int CheckPassword(const u8 *header); /* 0 when the check byte matches, -1 if not */
/* 1 read and accepted; 0 no password, or PASSWORD_TRIES passwords that
   did not match (the user asked again in between, unless silent). */
int ReadEncryptionHeader(void);
void DecryptBuffer(u8 *buffer, u32 count);
void ForgetKeys(void); /* wipes the keys once an entry is done with them */

#endif
