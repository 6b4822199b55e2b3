/*
 * Readies the layer's source column and builds the text that goes into it. PrepareSourceField has
 * to bring the column to kSourceFieldWidth, because SourceFieldValue cuts its text to that same
 * width.
 */
#include "merge/SourceField.h"

#include "gis/vector/GisFieldInfo.h"
#include "gis/vector/GisLayerVector.h"

namespace trasolit {

namespace {

bool IsContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

void PrepareSourceField(gis::GisLayerVector& layer) {
    const int index = layer.FindField(kSourceFieldName);
    if (index < 0) {
        layer.AddField(std::string(kSourceFieldName), gis::gisFieldTypeString, kSourceFieldWidth,
                       0);
        return;
    }
    gis::GisFieldInfo* field = layer.FieldInfo(index);
    if (field->FieldType != gis::gisFieldTypeString)
        layer.MakeTextField(index);
    field->Width = kSourceFieldWidth;
    field->Decimal = 0;
}

std::string SourceFieldValue(const std::vector<std::string>& sources) {
    std::string text;
    for (const std::string& source : sources) {
        if (!text.empty())
            text += ';';
        text += source;
    }
    // Cut at a character boundary: the first kSourceFieldWidth - 1 characters are kept.
    size_t characters = 0;
    // Marks where character 254 begins and is used only once a 255th turns up: 254 characters stay
    // whole, 255 become the first 253 and the ellipsis, again 254. Continuation bytes are not
    // counted, so no character is split.
    size_t cut = std::string::npos;
    for (size_t i = 0; i < text.size(); ++i) {
        if (IsContinuationByte(text[i]))
            continue;
        if (characters == static_cast<size_t>(kSourceFieldWidth - 1))
            cut = i;
        if (++characters > static_cast<size_t>(kSourceFieldWidth)) {
            text.resize(cut);
            text += "…";
            break;
        }
    }
    return text;
}

}  // namespace trasolit
