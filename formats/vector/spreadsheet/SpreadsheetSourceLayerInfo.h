#pragma once

#include <QString>

namespace Quillmere::Formats::Vector::Spreadsheet {

// One layer of a workbook's virtual dataset: the sheets that carry
// coordinates, numbered in workbook order with the sheets left out skipped.
struct SpreadsheetSourceLayerInfo
{
    // 0-based position in the virtual dataset (not the sheet's position in
    // the workbook).
    int index = 0;
    // The layer's name, unique within the workbook ignoring case.
    QString name;
};

} // namespace Quillmere::Formats::Vector::Spreadsheet
