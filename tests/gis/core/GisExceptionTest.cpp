/*
 * Pins the exact message that GisException builds from an error code and its arguments, and checks
 * that the code can be read back. One test covers the plain numbered texts, the other a text with
 * a further detail appended.
 */
#include "gis/core/GisException.h"

#include <gtest/gtest.h>

namespace gis {
namespace {

TEST(GisException, FormatsTheNumberedTexts) {
    struct Case {
        GisException error;
        const char* text;
    };
    const Case cases[] = {
        {GisException(GisError::FieldNotExist, "KOD"),
         "0051 Field \"KOD\" does not exist or is marked as deleted"},
        {GisException(GisError::FieldExists, "Kod"), "0050 Field \"Kod\" already exist"},
        {GisException(GisError::WrongFloat, "12,x"), "0070 Wrong float value \"12,x\""},
        {GisException(GisError::LayerExists, "Drogi"), "0080 Layer \"Drogi\" already exist"},
        {GisException(GisError::FileWrite, "/d/a.shp", 13),
         "0032 Error during writing file \"/d/a.shp\" (code 13)"},
        {GisException(GisError::FileStructure, "/d/a.mif", 17),
         "0090 File structure error in file \"/d/a.mif\" as line 17"},
        {GisException(GisError::FormatLimit, "/d/a.shp~tmp"),
         "0035 File \"/d/a.shp~tmp\" would exceed a limit of its format"},
        {GisException(GisError::WrongFieldType), "0011 Wrong or incompatible field type"},
        {GisException(GisError::LayerNotSaved, "/d/a.shp"),
         "0086 Layer \"/d/a.shp\" can not be saved. Layer is read only or is opened by another "
         "application"},
    };
    // STREQ compares the characters; EXPECT_EQ on two C strings would compare pointers.
    for (const auto& c : cases)
        EXPECT_STREQ(c.error.what(), c.text);
    EXPECT_EQ(cases[0].error.Code(), GisError::FieldNotExist);
}

TEST(GisException, DetailFollowsTheNumberedText) {
    // The third argument is the separator placed between the numbered text and the detail, which
    // keeps its own number 0070.
    const GisException e = GisException::WithDetail(GisError::LayerCorrupted, "Drogi", "; ",
                                                    "0070 Wrong float value \"x\"");
    EXPECT_STREQ(e.what(),
                 "0084 Layer \"Drogi\" has wrong format or was corrupted; 0070 Wrong float value "
                 "\"x\"");
    // The code stays that of the outer error, whatever number the detail carries.
    EXPECT_EQ(e.Code(), GisError::LayerCorrupted);
    // Placeholder characters inside the inserted text are not expanded again.
    EXPECT_STREQ(GisException(GisError::FieldExists, "%s%d").what(),
                 "0050 Field \"%s%d\" already exist");
}

}  // namespace
}  // namespace gis
