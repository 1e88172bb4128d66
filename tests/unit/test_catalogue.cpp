/*
 * test_catalogue.cpp -- the compressed message catalogue and the password
 * template: they decode through the program's own engine to the layout that
 * the rest of the program reads, and output that runs into the guard bytes
 * is reported as a damaged header.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "extract/stream.h"
#include "extract_fixture.h"
#include "host_control.h"
#include "inflate/inflate.h"
#include "startup/abort.h"
#include "startup/catalogue.h"
#include "startup/state.h"

namespace
{

using extract_test::Bytes;
using extract_test::RawDeflate;

Bytes RawInflate(const u8 *data, size_t size)
{
    z_stream z{};
    inflateInit2(&z, -15);
    Bytes out(65536);
    z.next_in = const_cast<Bytef *>(data);
    z.avail_in = (uInt)size;
    z.next_out = out.data();
    z.avail_out = (uInt)out.size();
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

uint32_t U32(const u8 *p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
}
uint16_t U16(const u8 *p)
{
    return (uint16_t)(p[0] | p[1] << 8);
}

/* Decodes with the program's engine into a catalogue of its own, keeping
   whatever catalogue and buffers other tests of this program use. */
class CatalogueTest : public ::testing::Test
{
  protected:
    u8 *savedCatalogue = nullptr, *savedWindow = nullptr;
    Bytes window = Bytes(SLIDE_WINDOW_ALLOC);

    void SetUp() override
    {
        HostReset();
        BuildCrcTable();
        savedCatalogue = MessageCatalogue;
        savedWindow = SlideWindow;
        MessageCatalogue = nullptr;
        SlideWindow = window.data();
        HostScriptMessageBoxes({});
    }
    void TearDown() override
    {
        if (MessageCatalogue)
            GlobalFree(MessageCatalogue);
        MessageCatalogue = savedCatalogue;
        SlideWindow = savedWindow;
        AbortPoint.level = ABORT_LEVEL_NONE;
    }

    /* 0 when the decoding returned, else the unwind's code. */
    template <typename Work> int Guarded(Work work)
    {
        int code = ARM_STARTUP_ABORT_POINT();
        if (code == 0)
            work();
        AbortPoint.level = ABORT_LEVEL_NONE;
        return code;
    }
};

TEST_F(CatalogueTest, DecodesTextsAtTheirNumbers)
{
    ASSERT_EQ(Guarded([] { DecodeCatalogue(); }), 0);
    ASSERT_NE(MessageCatalogue, nullptr);
    struct {
        int id;
        const char *text;
    } cases[] = {
        {MSG_INCOMPLETE,
         "This is an incomplete self-extractor;\nplease re-create the file and try again."},
        {MSG_KEYWORD_NOAUTO, "NOAUTO"},
        {MSG_KEYWORD_AUTO, "AUTO"},
        {MSG_BAD_CRC, "ZIP damaged: file %s: Bad CRC %08lx (should be %08lx).  Possible cause: "
                      "file transfer error."},
        {MSG_CANT_MAKE_FOLDER, "Could not create \"%s\" - unzip operation cancelled."},
        {MSG_READ_ERROR, "Error reading %s.  Possible cause: bad disk or file transfer error."},
        {MSG_DAMAGED, "Zip file is damaged, truncated, or has been changed since it was created.  "
                      " If you downloaded this file, try downloading again."},
        {MSG_NAME_TOO_LONG, "Zip contains filenames longer than are allowed by\nWindows. Ombrex "
                            "Self-Extractor cannot process this\nZip file."},
        {MSG_THIS_FILE, "this self-extractor file"},
        {3, ""},
    };
    EXPECT_EQ(CatalogueText(0), (const char *)MessageCatalogue);
    for (const auto &c : cases)
        EXPECT_STREQ(CatalogueText(c.id), c.text) << c.id;
    EXPECT_EQ(std::string(CatalogueText(MSG_ARCHIVER_NOT_FOUND))
                  .rfind("Ombrex not found on your system.\n\n", 0),
              0u);
    EXPECT_NE(std::string(CatalogueText(MSG_ABOUT)).find("Ombrex Self-Extractor"),
              std::string::npos);
    for (int id = 0; id + 1 < MSG_COUNT; id++) /* each entry right after the last terminator */
        EXPECT_EQ(CatalogueOffsets[id + 1],
                  CatalogueOffsets[id] + (i32)strlen(CatalogueText(id)) + 1)
            << id;
}

TEST_F(CatalogueTest, MainTemplateFollowsTheTexts)
{
    ASSERT_EQ(Guarded([] { DecodeCatalogue(); }), 0);
    EXPECT_EQ((u32)CatalogueOffsets[MSG_MAIN_TEMPLATE], CatalogueTextLength);
    EXPECT_LE(CatalogueTextLength + MAIN_TEMPLATE_COPY_SIZE, (u32)CATALOGUE_BLOCK_SIZE);
    const u8 *t = (const u8 *)CatalogueText(MSG_MAIN_TEMPLATE);
    EXPECT_EQ(U32(t), 0x90C800C4u); /* style */
    EXPECT_EQ(U32(t + 4), 0u);      /* extended style */
    EXPECT_EQ(U16(t + 8), 14);      /* items */
    EXPECT_EQ(U16(t + 10), 94);
    EXPECT_EQ(U16(t + 12), 23);
    EXPECT_EQ(U16(t + 14), 230);
    EXPECT_EQ(U16(t + 16), 114);
    EXPECT_EQ(U16(t + 24), 8); /* no menu, default class, empty caption, then the points */
    std::u16string face;
    for (const u8 *p = t + 26; U16(p); p += 2)
        face += (char16_t)U16(p);
    EXPECT_EQ(face, u"MS Sans Serif");
    /* 642 bytes of template, 8 zero bytes, then the block's zero fill. */
    for (u32 i = CatalogueTextLength + 642 - 2; i < CATALOGUE_GUARD_INDEX; i++)
        ASSERT_EQ(MessageCatalogue[i], 0) << i;
}

TEST_F(CatalogueTest, PasswordTemplateDecodesToItsSize)
{
    Bytes t = RawInflate(PasswordTemplateCompressed, PasswordTemplateCompressedSize);
    ASSERT_EQ(t.size(), (size_t)PasswordTemplateSize);
    EXPECT_EQ(PasswordTemplateSize, 742u);
    EXPECT_LE(PasswordTemplateSize, (u32)DIALOGS_BLOCK_SIZE);
    EXPECT_EQ(U32(t.data()), 0x90C800C4u);
    EXPECT_EQ(U16(t.data() + 8), 4);
    EXPECT_EQ(U16(t.data() + 10), 71);
    EXPECT_EQ(U16(t.data() + 14), 186);
    for (size_t i = 406; i < 414; i++)
        EXPECT_EQ(t[i], 0);
    EXPECT_EQ(crc32(0, PasswordTemplateCompressed, PasswordTemplateCompressedSize),
              PasswordTemplateCompressedCrc);
    /* The overwrite question follows on a 4-byte boundary: its frame, six
       items, the product caption. */
    EXPECT_EQ(OverwriteTemplateOffset, 416u);
    const u8 *o = t.data() + OverwriteTemplateOffset;
    EXPECT_EQ(U32(o), 0x90C800C4u);
    EXPECT_EQ(U16(o + 8), 6);
    std::u16string caption;
    for (const u8 *p = o + 22; U16(p); p += 2)
        caption += (char16_t)U16(p);
    EXPECT_EQ(caption, u"Ombrex Self-Extractor");
}

TEST_F(CatalogueTest, StoredBlocksHoldNoZipSignature)
{
    const std::string sigs[] = {"PK\3\4", "PK\1\2", "PK\5\6", "PK00", "PK\7\10"};
    std::string catalogue((const char *)CatalogueCompressed, CatalogueCompressedSize);
    std::string password((const char *)PasswordTemplateCompressed, PasswordTemplateCompressedSize);
    for (const auto &sig : sigs) {
        EXPECT_EQ(catalogue.find(sig), std::string::npos);
        EXPECT_EQ(password.find(sig), std::string::npos);
    }
}

/* Decoded sizes around the guard: up to 5617 bytes fit; one byte more
   overwrites the first guard and is a damaged header. */
TEST_F(CatalogueTest, OutputIntoTheGuardIsHeaderCorrupt)
{
    struct {
        size_t size;
        int code;
    } cases[] = {{4000, 0}, {CATALOGUE_GUARD_INDEX, 0}, {CATALOGUE_GUARD_INDEX + 1, 2}};
    for (const auto &c : cases) {
        HostReset();
        HostScriptMessageBoxes({});
        Bytes stream = RawDeflate(Bytes(c.size, 'A'));
        int code = Guarded([&] { DecodeCatalogueStream(stream.data(), (u32)stream.size()); });
        EXPECT_EQ(code, c.code) << c.size;
        if (c.code) {
            ASSERT_EQ(HostMessageBoxLog().size(), 1u);
            EXPECT_EQ(HostMessageBoxLog()[0].text, HeaderCorruptText);
            EXPECT_EQ(HostMessageBoxLog()[0].caption, "Ombrex Self-Extractor");
            EXPECT_EQ(HostMessageBoxLog()[0].type, (UINT)MB_ICONERROR);
        } else {
            EXPECT_EQ(HostMessageBoxLog().size(), 0u);
            GlobalFree(MessageCatalogue);
            MessageCatalogue = nullptr;
        }
    }
}

} // namespace
