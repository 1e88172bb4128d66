/*
 * crypt.h -- the two kinds of encrypted entry as the walker meets them:
 * traditional PKWARE encryption (the three-key state, the password check
 * against the 12-byte encryption header) and WinZip AES-256 (the salt and
 * verifier in front of the data, the authentication code behind it); and
 * in-place decryption of the input blocks, whichever the entry uses.
 *
 * The traditional cipher keeps out casual readers only; it is not a
 * protection against anyone who wants the data. AES is.
 */
#ifndef SFX_CRYPT_H
#define SFX_CRYPT_H

#include "../platform.h"
#include "../crypto/zip_aes.h"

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
/* 0 for an entry without AES; else the AE version its 0x9901 block gives
   (AES_VERSION_CRC or AES_VERSION_NO_CRC), whose real method then stands
   in LocalEntryHeader.method. */
extern int EntryAesVersion;
extern AesEntryRecord AesEntry;
extern const char AuthenticationFailedText[]; /* the report of CheckAuthenticationCode */

void InitKeys(const char *password);
void UpdateKeys(u8 c);
u8 KeyStreamByte(void);
int CheckPassword(const u8 *header); /* 0 when the check byte matches, -1 if not */
/* The traditional 12-byte header, or an AES entry's salt and verifier (the
   entry's code is then taken off InputRemaining too): 1 read and accepted;
   0 no password, or PASSWORD_TRIES passwords that did not match (the user
   asked again in between, unless silent). */
int ReadEncryptionHeader(void);
void DecryptBuffer(u8 *buffer, u32 count);
/* An AES entry, once decoded: takes what the decoder left of its data into
   the code, reads the stored code and ends the run when they differ. */
void CheckAuthenticationCode(void);
void ForgetKeys(void); /* wipes the keys once an entry is done with them */

#endif
