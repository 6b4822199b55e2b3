/*
 * Checks that answers remembered under a text key are found again whatever its letter case and are
 * gone after clearing; the steps share one memory, so their order matters.
 */
#include "merge/FieldWizard.h"

#include <gtest/gtest.h>

namespace trasolit {
namespace {

TEST(WizardMemoryTest, FindsAnswersByKeyIgnoringLetterCase) {
    WizardMemory memory;
    EXPECT_EQ(memory.Find("KOD, KOD_OB,"), nullptr);
    memory.Remember("KOD, KOD_OB,", {{1, "KOD", "KOD_OB", ""}});
    memory.Remember("Łąka, ŁĄKA_2,", {{2, "Łąka", "ŁĄKA_2", "NOWA"}});

    const FieldOperations* kod = memory.Find("kod, Kod_Ob,");
    ASSERT_NE(kod, nullptr);
    ASSERT_EQ(kod->size(), 1u);
    EXPECT_EQ((*kod)[0].Kind, 1);
    EXPECT_EQ((*kod)[0].SourceFieldName, "KOD_OB");

    // Ł and Ą change case here, so folding ASCII letters alone would miss this entry.
    const FieldOperations* laka = memory.Find("ŁĄKA, łąka_2,");
    ASSERT_NE(laka, nullptr);
    EXPECT_EQ((*laka)[0].NewFieldName, "NOWA");

    EXPECT_EQ(memory.Find("KOD, KOD_OB"), nullptr);  // the final comma is part of the key
    memory.Clear();
    EXPECT_TRUE(memory.Empty());
    // The same key was stored above, so null here shows the clearing worked.
    EXPECT_EQ(memory.Find("KOD, KOD_OB,"), nullptr);
}

}  // namespace
}  // namespace trasolit
