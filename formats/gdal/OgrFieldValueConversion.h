#pragma once

#include <QVariant>
#include <QtGlobal>

#include <optional>

namespace Quillmere::Formats::Common::Gdal {

// The values a typed OGR field takes from an attribute value, shared by the
// field writer and by the writers that plan the fields it writes into. A
// value the type cannot take gives nothing, so that a field keeps what it
// holds instead of receiving a made-up number (Qt's own conversion turns
// "abc" into 0, and 1e30 or NaN into the lowest 64-bit integer).
//
// An integer: integral values as they are (an unsigned one above the 64-bit
// range gives nothing), a boolean as 1 or 0, a finite number or numeric text
// rounded half away from zero when the 64-bit range holds it.
std::optional<qlonglong> integerFieldValue(const QVariant& value);
// A real: numbers, booleans and numeric text.
std::optional<double> realFieldValue(const QVariant& value);

} // namespace Quillmere::Formats::Common::Gdal
