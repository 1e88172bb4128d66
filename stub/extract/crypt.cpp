/*
 * crypt.cpp -- the traditional PKWARE encryption: three keys driven by the
 * plain bytes, a check of the password against the 12-byte encryption header
 * in front of an encrypted entry's data, and in-place decryption of the
 * input blocks as the InputCursor reads them. An AES entry takes the other
 * branch at each of these steps (crypto/zip_aes.h), and its code is checked
 * once its data is through.
 *
 * Both CRC registers use the shared CrcTable without the inversions of the
 * entry CRC. The keys follow from the password, so they are wiped as soon as
 * an entry is done with them (ForgetKeys), and the header copy is wiped
 * before CheckPassword returns.
 */
#include "crypt.h"
#include "names.h"
#include "stream.h"
#include "../startup/abort.h"
#include "../startup/state.h"
#include "../ui/ui.h"

/* The published start values of the three keys. */
enum : u32 {
    KEY0_START = 0x12345678,
    KEY1_START = 0x23456789,
    KEY2_START = 0x34567890,
    KEY1_MULTIPLIER = 134775813,
};

ZipCryptKeysRecord ZipCryptKeys;
int entryHasDescriptor;
int EntryAesVersion;
AesEntryRecord AesEntry;

/* Plain text: the message catalogue has no entry for it. (A wrong password
   that passed the verifier, one in 65,536, fails here too.) */
const char AuthenticationFailedText[] =
    "ZIP damaged or tampered with: %s fails its authentication code.";

static u32 CrcStep(u32 reg, u8 byte)
{
    return CrcTable[(reg ^ byte) & 0xFF] ^ (reg >> 8);
}

void UpdateKeys(u8 c)
{
    ZipCryptKeys.key0 = CrcStep(ZipCryptKeys.key0, c);
    ZipCryptKeys.key1 = (ZipCryptKeys.key1 + (ZipCryptKeys.key0 & 0xFF)) * KEY1_MULTIPLIER + 1;
    ZipCryptKeys.key2 = CrcStep(ZipCryptKeys.key2, (u8)(ZipCryptKeys.key1 >> 24));
}

u8 KeyStreamByte(void)
{
    u32 t = (ZipCryptKeys.key2 | 2) & 0xFFFF;
    return (u8)((t * (t ^ 1)) >> 8);
}

void InitKeys(const char *password)
{
    ZipCryptKeys.key0 = KEY0_START;
    ZipCryptKeys.key1 = KEY1_START;
    ZipCryptKeys.key2 = KEY2_START;
    for (const u8 *p = (const u8 *)password; *p; p++)
        UpdateKeys(*p);
}

void ForgetKeys(void)
{
    MemFill(&ZipCryptKeys, 0, sizeof ZipCryptKeys);
    MemFill(&AesEntry, 0, sizeof AesEntry);
}

void DecryptBuffer(u8 *buffer, u32 count)
{
    if (EntryAesVersion) {
        CryptAesData(&AesEntry, buffer, count, 0);
        return;
    }
    for (u32 i = 0; i < count; i++) {
        u8 plain = (u8)(buffer[i] ^ KeyStreamByte());
        buffer[i] = plain;
        UpdateKeys(plain);
    }
}

/* The byte the last plain header byte must equal: the high byte of the DOS
   time when the entry has a data descriptor (its CRC was not known when the
   header was written), else the high byte of the CRC-32. */
static u8 PasswordCheckByte(void)
{
    if (entryHasDescriptor)
        return (u8)(LocalEntryHeader.modTime >> 8);
    return (u8)(LocalEntryHeader.crc32 >> 24);
}

int CheckPassword(const u8 *header)
{
    u8 plain[ENCRYPTION_HEADER_SIZE];
    InitKeys(PasswordText);
    MemCopy(plain, header, ENCRYPTION_HEADER_SIZE);
    DecryptBuffer(plain, ENCRYPTION_HEADER_SIZE);
    int matches = plain[ENCRYPTION_HEADER_SIZE - 1] == PasswordCheckByte();
    MemFill(plain, 0, sizeof plain);
    return matches ? 0 : -1;
}

/* The salt and verifier in front of an AES entry's data. Its 10-byte code
   behind the data is kept out of InputRemaining until the data is through. */
/* 1 when PasswordText opens the AES entry whose salt and verifier are at
   `header`; its keys are then ready for the data. */
static int AesPasswordFits(const u8 *header)
{
    u8 verifier[AES_VERIFIER_SIZE];
    StartAesEntry(&AesEntry, (const u8 *)PasswordText, (u32)lstrlenA(PasswordText), header,
                  verifier);
    return MemCompare(verifier, header + AES_SALT_SIZE, AES_VERIFIER_SIZE) == 0;
}

/* The stored code comes through the InputCursor, undecrypted, so that in a
   spanned set a disk may end inside it as inside the data. */
void CheckAuthenticationCode(void)
{
    u8 computed[AES_CODE_SIZE], stored[AES_CODE_SIZE];
    /* Bytes behind the end of a deflate stream are data too. */
    while (RefillInput() != 0) {
    }
    FinishAesEntry(&AesEntry, computed);
    InputRemaining = AES_CODE_SIZE;
    PasswordNeeded = 0;
    for (int i = 0; i < AES_CODE_SIZE; i++) {
        u16 cell;
        if (!NextInputByte(&cell))
            ReadError(READ_ERROR_DATA);
        stored[i] = (u8)cell;
    }
    PasswordNeeded = 1;
    if (MemCompare(computed, stored, AES_CODE_SIZE) != 0)
        FailWithSubject(SFX_EXIT_PASSWORD, AuthenticationFailedText, DisplayName(CurrentFileName));
}

int ReadEncryptionHeader(void)
{
    enum { AES_HEADER_SIZE = AES_SALT_SIZE + AES_VERIFIER_SIZE };
    static_assert((int)AES_HEADER_SIZE >= (int)ENCRYPTION_HEADER_SIZE,
                  "the buffer holds either header");
    u8 header[AES_HEADER_SIZE];
    if (!PasswordText)
        return 0;
    u32 size = EntryAesVersion ? (u32)AES_HEADER_SIZE : (u32)ENCRYPTION_HEADER_SIZE;
    u32 overhead = EntryAesVersion ? (u32)AES_OVERHEAD : (u32)ENCRYPTION_HEADER_SIZE;
    /* An entry too short to hold its header (and an AES entry its code) is
       damaged: say so rather than read into the next record or let the
       count wrap. */
    if (InputRemaining < overhead || _lread(ArchiveFile, header, size) != size)
        ReadError(READ_ERROR_ENCRYPTION_HEADER);
    InputRemaining -= overhead;
    /* A typing slip should not end the run: the same header is checked
       against each new password, up to PASSWORD_TRIES in all. */
    for (int tries = 1; !(EntryAesVersion ? AesPasswordFits(header) : CheckPassword(header) == 0);
         tries++)
        if (tries >= PASSWORD_TRIES || !AskPasswordAgain())
            return 0;
    return 1;
}
